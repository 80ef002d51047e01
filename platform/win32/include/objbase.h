// Linux stand-in: COM task memory, the allocator whose blocks cross module boundaries.
#pragma once

#include "windows.h"
#include "unknwn.h"

// A zero-byte request still gives a valid block; frees take null.
LPVOID CoTaskMemAlloc(SIZE_T size);
// Null grows from nothing; a zero size frees the block and gives null.
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size);
void CoTaskMemFree(LPVOID block);
