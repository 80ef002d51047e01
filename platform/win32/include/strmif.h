// Linux stand-in: the DirectShow media type record. Its fields up to formattype sit where the
// 32-bit Windows build has them; the two pointers widen with the platform.
#pragma once

#include "windows.h"
#include "unknwn.h"

typedef LONGLONG REFERENCE_TIME;

typedef struct _AMMediaType {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;
} AM_MEDIA_TYPE;

static_assert(offsetof(AM_MEDIA_TYPE, bFixedSizeSamples) == 32, "bFixedSizeSamples at 32");
static_assert(offsetof(AM_MEDIA_TYPE, lSampleSize) == 40, "lSampleSize at 40");
static_assert(offsetof(AM_MEDIA_TYPE, formattype) == 44, "formattype at 44");
static_assert(sizeof(void*) != 4 || sizeof(AM_MEDIA_TYPE) == 72, "AM_MEDIA_TYPE is 72 bytes on 32-bit");
