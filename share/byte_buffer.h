// Growth of a malloc'd byte buffer in steps of 128 KiB.
#pragma once

#include <windows.h>

// Makes room for needed bytes behind the used ones: 0 when the capacity holds them already;
// otherwise the capacity grows by what is missing, rounded up to a multiple of 131072, the
// buffer is reallocated (keeping its contents) and the result is 1. -1 when the sizes do not fit
// 32 bits or the memory is not there; the buffer and capacity are then left as they were.
int Buf_Reserve(BYTE** buffer, unsigned* capacity, unsigned used, unsigned needed);
// Buf_Reserve with nothing used.
int Buf_Grow(BYTE** buffer, unsigned* capacity, unsigned needed);
