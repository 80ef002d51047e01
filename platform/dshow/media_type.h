#pragma once

// The media-type helpers of the DirectShow base classes, over the platform's own records.
#include <windows.h>
#include <objbase.h>
#include <mmreg.h>
#include <strmif.h>
#include <amvideo.h>
#include <uuids.h>

// An AM_MEDIA_TYPE that owns its format block (CoTaskMem) and its pUnk reference.
class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();
  CMediaType(const CMediaType& other);
  CMediaType& operator=(const CMediaType& other);
  ~CMediaType();

  // Replaces this type by a deep copy of rt; E_OUTOFMEMORY leaves it empty.
  HRESULT Set(const AM_MEDIA_TYPE& rt);

  const GUID* Type() const { return &majortype; }
  const GUID* Subtype() const { return &subtype; }
  const GUID* FormatType() const { return &formattype; }
  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }

  void SetType(const GUID* type) { majortype = *type; }
  void SetSubtype(const GUID* type) { subtype = *type; }
  void SetFormatType(const GUID* type) { formattype = *type; }

  // A block of exactly length bytes, kept when the size is unchanged; null on failure, with
  // the old block kept.
  BYTE* AllocFormatBuffer(ULONG length);
  // Frees the format block.
  void ResetFormatBuffer();
  // All fields zero but fixed-size samples and a sample size of 1; owns nothing afterwards
  // (whatever it held is not freed).
  void InitMediaType();
};

// Deep copy into target, which is overwritten without being freed; the format block is a new
// CoTaskMemAlloc block and pUnk gains a reference. E_OUTOFMEMORY leaves no format in target.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
// Frees the format block and drops the pUnk reference, leaving the record without either.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// FreeMediaType, then CoTaskMemFree of the record itself.
void DeleteMediaType(AM_MEDIA_TYPE* pmt);
