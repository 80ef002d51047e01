/*
 * Turns a codec code and its configuration bytes into a complete media type. Both builders start
 * the type afresh, allocate its format block, fill a header in a local variable and copy it into
 * the block. They differ in when they touch the type: the audio builder resets it first, so a
 * refused codec or configuration leaves it empty. The video builder checks its input first, so a
 * refused configuration leaves the caller's type as it was.
 */
#include "share/media_type_builders.h"

#include <cstdint>
#include <cstring>

#include "share/sps/aac_config.h"
#include "share/sps/h264_sps.h"

namespace {

// The host's convention: 25 frames per second, in 100-ns units.
const REFERENCE_TIME kFrameTime = 400000;

// Offsets of the fields that a PCM configuration (a WAVEFORMATEX) holds.
const int kPcmChannelsAt = 2;
const int kPcmRateAt = 4;
const int kPcmBitsAt = 14;

// Copying through memcpy lets p stand at any address, since the configuration bytes need not be
// aligned for T.
template <typename T>
T ReadLittle(const BYTE* p) {
  T v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

void StartType(CMediaType* type, const GUID& major, const GUID& subtype, const GUID& format) {
  type->ResetFormatBuffer();
  type->InitMediaType();
  type->SetType(&major);
  type->SetSubtype(&subtype);
  type->SetFormatType(&format);
  type->bFixedSizeSamples = TRUE;
  type->bTemporalCompression = FALSE;
}

// A failed build leaves the empty type, not GUIDs over a half-written format block.
HRESULT FailType(CMediaType* type) {
  type->ResetFormatBuffer();
  type->InitMediaType();
  return E_FAIL;
}

}  // namespace

HRESULT MakeAudioMediaType(CMediaType* type, int codec, const BYTE* config, int configLength) {
  const bool aac = codec == AUDIO_CODEC_AAC;
  StartType(type, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx);
  // AAC gets two bytes more, for the start of its configuration, which is copied right behind the
  // WAVEFORMATEX.
  const ULONG size = sizeof(WAVEFORMATEX) + (aac ? 2 : 0);
  BYTE* block = type->AllocFormatBuffer(size);
  if (!block) return FailType(type);
  std::memset(block, 0, size);

  WAVEFORMATEX wave = {};
  switch (codec) {
    case AUDIO_CODEC_AAC: {
      int SampleRate = 0;
      short Channel = 0;
      if (!config || !AAC_GetConfigInfo(config, configLength, &SampleRate, &Channel)) return FailType(type);
      wave.nChannels = static_cast<WORD>(Channel);
      wave.nSamplesPerSec = static_cast<DWORD>(SampleRate);
      wave.wBitsPerSample = 16;
      std::memcpy(block + sizeof(WAVEFORMATEX), config, 2);
      break;
    }
    case AUDIO_CODEC_8K_A:
    case AUDIO_CODEC_8K_B:
    case AUDIO_CODEC_16K:
      wave.nChannels = 1;
      wave.nSamplesPerSec = codec == AUDIO_CODEC_16K ? 16000 : 8000;
      wave.wBitsPerSample = 16;
      break;
    case AUDIO_CODEC_PCM:
      if (!config) return FailType(type);
      wave.nChannels = ReadLittle<WORD>(config + kPcmChannelsAt);
      wave.nSamplesPerSec = ReadLittle<DWORD>(config + kPcmRateAt);
      wave.wBitsPerSample = ReadLittle<WORD>(config + kPcmBitsAt);
      break;
    default:
      return FailType(type);
  }
  // Codes without a case have returned above, so the tag is one of the five audio codes.
  wave.wFormatTag = static_cast<WORD>(codec);
  // Two channels of 16 bits give a block of 4 bytes, and at 44100 Hz 176400 bytes per second. That
  // figure also becomes lSampleSize, so a sample is sized for one second of sound.
  wave.nBlockAlign = static_cast<WORD>(static_cast<DWORD>(wave.wBitsPerSample) * wave.nChannels / 8);
  wave.nAvgBytesPerSec = wave.nBlockAlign * wave.nSamplesPerSec;
  wave.cbSize = 0;
  std::memcpy(block, &wave, sizeof(wave));
  type->lSampleSize = wave.nAvgBytesPerSec;
  return S_OK;
}

HRESULT MakeVideoMediaType(CMediaType* type, int codec, const BYTE* config, int configLength) {
  if (codec != VIDEO_CODEC_H264 || !config || configLength < 3) return E_FAIL;
  // The third byte decides: 1 ends a three-byte start code, and anything else is taken as a
  // four-byte one. The parser gets the bytes behind it.
  const int startCode = config[2] == 1 ? 3 : 4;
  if (configLength < startCode) return E_FAIL;
  int nWidth = 0;
  int nHeight = 0;
  if (!H264_GetPictureSize(config + startCode, configLength - startCode, &nWidth, &nHeight)) return E_FAIL;
  // YV12 takes 12 bits per pixel and rows are rounded up to 4 bytes: a width of 350 is 525 bytes
  // and gives a stride of 528. With 288 rows the image is 152064 bytes.
  const uint64_t stride = (static_cast<uint64_t>(nWidth) * 12 + 31) / 32 * 4;
  const uint64_t imageSize = stride * static_cast<uint64_t>(nHeight < 0 ? -static_cast<int64_t>(nHeight) : nHeight);
  if (imageSize > 0xFFFFFFFFu) return E_FAIL;

  StartType(type, MEDIATYPE_Video, MEDIASUBTYPE_YV12, FORMAT_VideoInfo);
  const ULONG size = sizeof(VIDEOINFOHEADER) + static_cast<ULONG>(configLength);
  BYTE* block = type->AllocFormatBuffer(size);
  if (!block) return FailType(type);

  VIDEOINFOHEADER info = {};
  info.AvgTimePerFrame = kFrameTime;
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = nWidth;
  info.bmiHeader.biHeight = nHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 12;
  info.bmiHeader.biCompression = MAKEFOURCC('Y', 'V', '1', '2');
  info.bmiHeader.biSizeImage = static_cast<DWORD>(imageSize);
  std::memcpy(block, &info, sizeof(info));
  // The whole configuration is kept, start codes included, directly behind the header.
  std::memcpy(block + sizeof(info), config, static_cast<size_t>(configLength));
  type->lSampleSize = info.bmiHeader.biSizeImage;
  return S_OK;
}
