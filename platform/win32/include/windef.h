// Linux stand-in: the geometry records of the Windows headers (included by windows.h).
#pragma once

#include "windows.h"

typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT, *PRECT, *LPRECT;

static_assert(sizeof(RECT) == 16, "RECT is four LONGs");
