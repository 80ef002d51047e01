// Linux stand-in: the DirectShow video format block (88 bytes, the bitmap header at 48).
#pragma once

#include "windows.h"
#include "strmif.h"

#ifndef MAKEFOURCC
// The first character lands in the lowest byte, so the code reads in order in little-endian
// memory: ('Y', 'U', 'Y', '2') gives 0x32595559. The cast to BYTE comes first to keep a negative
// char from sign-extending over its neighbours.
#define MAKEFOURCC(c0, c1, c2, c3)                                                              \
  (static_cast<DWORD>(static_cast<BYTE>(c0)) | (static_cast<DWORD>(static_cast<BYTE>(c1)) << 8) | \
   (static_cast<DWORD>(static_cast<BYTE>(c2)) << 16) | (static_cast<DWORD>(static_cast<BYTE>(c3)) << 24))
#endif

typedef struct tagVIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER;

// Two 16-byte rectangles, two DWORDs, an 8-byte time and the 40-byte bitmap header add up to 88
// with no padding.
static_assert(sizeof(VIDEOINFOHEADER) == 88, "VIDEOINFOHEADER is 88 bytes");
static_assert(offsetof(VIDEOINFOHEADER, dwBitRate) == 32, "dwBitRate at 32");
static_assert(offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == 40, "AvgTimePerFrame at 40");
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48, "bmiHeader at 48");
