// Linux stand-in: the wave format record, byte-packed as on Windows (18 bytes).
#pragma once

#include "windows.h"

#pragma pack(push, 1)
// Without the byte packing, the DWORD members would round the size up to 20 and the size check
// below would fail.
typedef struct tWAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  // For PCM this is nSamplesPerSec * nBlockAlign: 44100 Hz in 16-bit stereo gives 44100 * 4 =
  // 176400.
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
} WAVEFORMATEX, *PWAVEFORMATEX, *LPWAVEFORMATEX;
#pragma pack(pop)

#define WAVE_FORMAT_PCM 1

static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");
static_assert(offsetof(WAVEFORMATEX, nAvgBytesPerSec) == 8, "nAvgBytesPerSec at 8");
static_assert(offsetof(WAVEFORMATEX, wBitsPerSample) == 14, "wBitsPerSample at 14");
static_assert(offsetof(WAVEFORMATEX, cbSize) == 16, "cbSize at 16");
