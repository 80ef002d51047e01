/*
 * Checks the DirectShow media type declarations and helpers in two parts. The first compares GUID
 * values, structure sizes and field offsets with fixed numbers, since these records are exchanged
 * as raw memory. The second follows ownership through CMediaType and the free functions: who holds
 * the format block, and how many references pUnk has. CountedUnknown makes those references
 * countable, and ExpectEmpty defines the initial state.
 */
#include "platform/dshow/media_type.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The registry form of a GUID, upper case.
std::string Text(const GUID& g) {
  // 32 hex digits, 4 hyphens and the terminator need 37 bytes.
  char s[40];
  std::snprintf(s, sizeof(s), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(g.Data1),
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return s;
}

TEST(DirectShowRecords, GuidsHaveTheirDocumentedValues) {
  EXPECT_EQ(Text(MEDIATYPE_Audio), "73647561-0000-0010-8000-00AA00389B71");
  EXPECT_EQ(Text(MEDIATYPE_Video), "73646976-0000-0010-8000-00AA00389B71");
  EXPECT_EQ(Text(MEDIASUBTYPE_PCM), "00000001-0000-0010-8000-00AA00389B71");
  EXPECT_EQ(Text(MEDIASUBTYPE_YV12), "32315659-0000-0010-8000-00AA00389B71");
  EXPECT_EQ(Text(FORMAT_WaveFormatEx), "05589F81-C356-11CE-BF01-00AA0055595A");
  EXPECT_EQ(Text(FORMAT_VideoInfo), "05589F80-C356-11CE-BF01-00AA0055595A");
  // The GUID record is little-endian in its first three fields.
  const BYTE* raw = reinterpret_cast<const BYTE*>(&MEDIATYPE_Audio);
  // Data1 is 0x73647561, stored as 61 75 64 73, which reads "auds".
  EXPECT_EQ(std::memcmp(raw, "auds", 4), 0);
  // The first character lands in the lowest byte: 'Y' is 0x59 and '2' is 0x32. The result is also
  // the first field of MEDIASUBTYPE_YV12 above.
  EXPECT_EQ(MAKEFOURCC('Y', 'V', '1', '2'), 0x32315659u);
}

// WAVEFORMATEX shows why packing matters: its members add up to 18 bytes, and natural alignment
// would round that to 20.
TEST(DirectShowRecords, LayoutsAreTheWindowsOnes) {
  // With 8-byte pointers, pUnk moves from 60 to 64 to be aligned, and pbFormat from 76 to 80 after
  // the 4-byte cbFormat, giving 88 bytes in all.
  const size_t ptr = sizeof(void*);
  struct Field {
    const char* name;
    size_t offset;
    size_t expect;
  };
  const Field fields[] = {
      {"sizeof WAVEFORMATEX", sizeof(WAVEFORMATEX), 18},
      {"nChannels", offsetof(WAVEFORMATEX, nChannels), 2},
      {"nSamplesPerSec", offsetof(WAVEFORMATEX, nSamplesPerSec), 4},
      {"nAvgBytesPerSec", offsetof(WAVEFORMATEX, nAvgBytesPerSec), 8},
      {"nBlockAlign", offsetof(WAVEFORMATEX, nBlockAlign), 12},
      {"wBitsPerSample", offsetof(WAVEFORMATEX, wBitsPerSample), 14},
      {"cbSize", offsetof(WAVEFORMATEX, cbSize), 16},
      {"sizeof BITMAPINFOHEADER", sizeof(BITMAPINFOHEADER), 40},
      {"biWidth", offsetof(BITMAPINFOHEADER, biWidth), 4},
      {"biPlanes", offsetof(BITMAPINFOHEADER, biPlanes), 12},
      {"biBitCount", offsetof(BITMAPINFOHEADER, biBitCount), 14},
      {"biCompression", offsetof(BITMAPINFOHEADER, biCompression), 16},
      {"biSizeImage", offsetof(BITMAPINFOHEADER, biSizeImage), 20},
      {"sizeof VIDEOINFOHEADER", sizeof(VIDEOINFOHEADER), 88},
      {"rcTarget", offsetof(VIDEOINFOHEADER, rcTarget), 16},
      {"dwBitRate", offsetof(VIDEOINFOHEADER, dwBitRate), 32},
      {"AvgTimePerFrame", offsetof(VIDEOINFOHEADER, AvgTimePerFrame), 40},
      {"bmiHeader", offsetof(VIDEOINFOHEADER, bmiHeader), 48},
      {"subtype", offsetof(AM_MEDIA_TYPE, subtype), 16},
      {"bFixedSizeSamples", offsetof(AM_MEDIA_TYPE, bFixedSizeSamples), 32},
      {"bTemporalCompression", offsetof(AM_MEDIA_TYPE, bTemporalCompression), 36},
      {"lSampleSize", offsetof(AM_MEDIA_TYPE, lSampleSize), 40},
      {"formattype", offsetof(AM_MEDIA_TYPE, formattype), 44},
      // The pointer members widen with the platform; the first values are the 32-bit Windows ones.
      {"pUnk", offsetof(AM_MEDIA_TYPE, pUnk), ptr == 4 ? 60u : 64u},
      {"cbFormat", offsetof(AM_MEDIA_TYPE, cbFormat), ptr == 4 ? 64u : 72u},
      {"pbFormat", offsetof(AM_MEDIA_TYPE, pbFormat), ptr == 4 ? 68u : 80u},
      {"sizeof AM_MEDIA_TYPE", sizeof(AM_MEDIA_TYPE), ptr == 4 ? 72u : 88u},
  };
  for (const Field& f : fields) EXPECT_EQ(f.offset, f.expect) << f.name;
}

// Starts with one reference, the test's own, and never deletes itself, so it can live on the stack
// and its count can be read after the last release.
class CountedUnknown : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOTIMPL;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++count); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--count); }
  int count = 1;
};

// Compares the raw bytes, so with 8-byte pointers the padding before pUnk and pbFormat must be
// zero too. The two fields set here are the ones that do not start at zero.
void ExpectEmpty(const AM_MEDIA_TYPE& mt) {
  AM_MEDIA_TYPE empty;
  std::memset(&empty, 0, sizeof(empty));
  empty.bFixedSizeSamples = TRUE;
  empty.lSampleSize = 1;
  EXPECT_EQ(std::memcmp(&mt, &empty, sizeof(mt)), 0);
}

TEST(MediaType, StartsAsInitMediaTypeLeavesIt) {
  CMediaType mt;
  ExpectEmpty(mt);
  mt.SetType(&MEDIATYPE_Video);
  mt.lSampleSize = 99;
  BYTE* block = mt.AllocFormatBuffer(10);
  ASSERT_NE(block, nullptr);
  // Released before InitMediaType, so the final check does not depend on what that call does with
  // a block still held.
  mt.ResetFormatBuffer();
  EXPECT_EQ(mt.Format(), nullptr);
  EXPECT_EQ(mt.FormatLength(), 0u);
  mt.InitMediaType();
  ExpectEmpty(mt);
}

// Asking for 16 bytes twice must return the same pointer, while 32 must give a block of the new
// length. Whether the old contents carry over is not checked.
TEST(MediaType, FormatBufferIsKeptAtTheSameSizeAndReplacedOtherwise) {
  CMediaType mt;
  BYTE* first = mt.AllocFormatBuffer(16);
  ASSERT_NE(first, nullptr);
  std::memset(first, 0x11, 16);
  EXPECT_EQ(mt.AllocFormatBuffer(16), first);
  BYTE* second = mt.AllocFormatBuffer(32);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(mt.FormatLength(), 32u);
  EXPECT_EQ(mt.Format(), second);
}

TEST(MediaType, CopyIsDeepAndTakesAReference) {
  // Declared before the media types, so it is destroyed after them and their destructors can still
  // call Release on it.
  CountedUnknown unknown;
  CMediaType source;
  source.SetType(&MEDIATYPE_Audio);
  source.SetSubtype(&MEDIASUBTYPE_PCM);
  source.SetFormatType(&FORMAT_WaveFormatEx);
  source.lSampleSize = 176400;
  BYTE* block = source.AllocFormatBuffer(20);
  for (int i = 0; i < 20; ++i) block[i] = static_cast<BYTE>(i);
  source.pUnk = &unknown;
  // Assigning pUnk directly counts nothing, so the reference that source gives up on destruction
  // is taken by hand. The count is now 2.
  unknown.AddRef();

  AM_MEDIA_TYPE copy;
  // Filled with junk to show that CopyMediaType treats its target as uninitialised: it must
  // neither keep nor release what was there.
  std::memset(&copy, 0xEE, sizeof(copy));
  ASSERT_EQ(CopyMediaType(&copy, &source), S_OK);
  EXPECT_EQ(unknown.count, 3);
  EXPECT_NE(copy.pbFormat, source.pbFormat);
  EXPECT_EQ(copy.cbFormat, 20u);
  EXPECT_EQ(std::memcmp(copy.pbFormat, block, 20), 0);
  // Covers everything before pUnk. With 8-byte pointers that includes 4 padding bytes, which match
  // only if the copy carries them over from source.
  EXPECT_EQ(std::memcmp(&copy, &source, offsetof(AM_MEDIA_TYPE, pUnk)), 0);
  // Frees the block and the reference but not the record, which is on the stack here. The count
  // goes from 3 back to 2.
  FreeMediaType(copy);
  EXPECT_EQ(copy.pbFormat, nullptr);
  EXPECT_EQ(copy.cbFormat, 0u);
  EXPECT_EQ(copy.pUnk, nullptr);
  EXPECT_EQ(unknown.count, 2);

  CMediaType assigned;
  assigned = source;
  EXPECT_EQ(unknown.count, 3);
  EXPECT_NE(assigned.Format(), source.Format());
  CMediaType constructed(assigned);
  EXPECT_EQ(std::memcmp(constructed.Format(), block, 20), 0);
  EXPECT_EQ(unknown.count, 4);

  // DeleteMediaType also frees the record itself, so it has to come from CoTaskMemAlloc. The copy
  // raises the count to 5 and the deletion returns it to 4.
  AM_MEDIA_TYPE* heap = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  ASSERT_NE(heap, nullptr);
  ASSERT_EQ(CopyMediaType(heap, &source), S_OK);
  DeleteMediaType(heap);
  EXPECT_EQ(unknown.count, 4);
}

// With cbFormat 0 there is nothing to duplicate. Passing the pointer on would leave two records
// naming one block, and freeing the copy would then free memory it does not own.
TEST(MediaType, CopyOfAnUncountedBlockHandsNoPointerOn) {
  BYTE stray[4] = {};
  AM_MEDIA_TYPE source = {};
  source.pbFormat = stray;
  AM_MEDIA_TYPE copy;
  std::memset(&copy, 0xEE, sizeof(copy));
  ASSERT_EQ(CopyMediaType(&copy, &source), S_OK);
  EXPECT_EQ(copy.pbFormat, nullptr);
  EXPECT_EQ(copy.cbFormat, 0u);
}

TEST(MediaType, DestructionDropsTheReference) {
  CountedUnknown unknown;
  {
    CMediaType mt;
    mt.AllocFormatBuffer(8);
    mt.pUnk = &unknown;
    unknown.AddRef();
  }
  // Read after the inner scope has destroyed mt: the count went from 1 to 2 and back.
  EXPECT_EQ(unknown.count, 1);
}

}  // namespace
