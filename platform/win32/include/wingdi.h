// Linux stand-in: the bitmap header of the Windows headers (included by windows.h).
#pragma once

#include "windows.h"

typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  // For uncompressed RGB, a positive height means that rows are stored bottom-up and a negative
  // one top-down, so take the absolute value before computing sizes.
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  // May be 0 for BI_RGB images; the size then follows from the dimensions.
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER, *PBITMAPINFOHEADER, *LPBITMAPINFOHEADER;

#define BI_RGB 0L

static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");
static_assert(offsetof(BITMAPINFOHEADER, biCompression) == 16, "biCompression at 16");
static_assert(offsetof(BITMAPINFOHEADER, biClrImportant) == 36, "biClrImportant at 36");
