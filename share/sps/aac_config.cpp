/*
 * Packs and unpacks the bit fields of two AAC headers, so that either can be derived from the
 * other. AAC_WriteAdtsHeader does the ADTS packing, and the routes from a config reach it through
 * AAC_MakeAdtsHeader. AAC_GetConfigInfo builds a temporary header just so that AAC_ParseAdts can
 * read the rate and channels. Callers supply 2 bytes for a config and 7 for a header.
 */
#include "share/sps/aac_config.h"

namespace {

const int kSampleRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                              16000, 12000, 11025, 8000,  7350,  0,     0,     0};

}  // namespace

void AAC_WriteAdtsHeader(int profile, int rateIndex, int channelConfig, int frameLength, int mpegId,
                         int bufferFullness, BYTE* out) {
  const unsigned p = static_cast<unsigned>(profile) & 3;
  const unsigned index = static_cast<unsigned>(rateIndex) & 15;
  const unsigned channels = static_cast<unsigned>(channelConfig);
  const unsigned length = static_cast<unsigned>(frameLength);
  const unsigned fullness = static_cast<unsigned>(bufferFullness) & 0x7FF;
  out[0] = 0xFF;
  out[1] = static_cast<BYTE>(0xF1 | (static_cast<unsigned>(mpegId) & 1) << 3);
  out[2] = static_cast<BYTE>(p << 6 | index << 2 | ((channels >> 2) & 1));
  // The 13-bit length is spread over three bytes, 2 bits here, then 8, then 3, so a frame must
  // stay below 8192 bytes.
  out[3] = static_cast<BYTE>((channels & 3) << 6 | ((length >> 11) & 3));
  out[4] = static_cast<BYTE>((length >> 3) & 0xFF);
  out[5] = static_cast<BYTE>((length & 7) << 5 | fullness >> 6);
  out[6] = static_cast<BYTE>((fullness & 0x3F) << 2);
}

void AAC_MakeAdtsHeader(const BYTE* config, int frameLength, BYTE* out) {
  const unsigned c = static_cast<unsigned>(config[0]) << 8 | config[1];
  // ADTS stores the object type less one. Config bytes 0x12 0x10 hold type 2, so profile 1, with
  // rate index 4 for 44100 Hz and 2 channels.
  const int profile = static_cast<int>((c >> 11) - 1);
  AAC_WriteAdtsHeader(profile, static_cast<int>((c >> 7) & 15), static_cast<int>((c >> 3) & 15), frameLength, 0,
                      0x7FF, out);
}

int AAC_ParseAdts(const BYTE* header, int* sampleRate, short* channels) {
  const int channelConfig = (header[2] & 1) << 2 | header[3] >> 6;
  // More than two channels are refused before either output is written.
  if (channelConfig > 2) return 0;
  *sampleRate = kSampleRates[(header[2] >> 2) & 15];
  *channels = static_cast<short>(channelConfig);
  return 1;
}

int AAC_GetConfigInfo(const BYTE* config, int /*length*/, int* sampleRate, short* channels) {
  BYTE header[7];
  AAC_MakeAdtsHeader(config, 7, header);
  return AAC_ParseAdts(header, sampleRate, channels);
}

BYTE* AAC_AdtsToConfig(const BYTE* header, BYTE* out) {
  const unsigned word = static_cast<unsigned>(header[2]) << 8 | header[3];
  // Header bytes 0x50 0x80 give type 2, index 4 and 2 channels; bit 9, between the last two
  // fields, is skipped.
  return AAC_MakeConfig(static_cast<int>((word >> 14) + 1), static_cast<int>((word >> 10) & 15),
                        static_cast<int>((word >> 6) & 7), out);
}

BYTE* AAC_MakeConfig(int objectType, int rateIndex, int channels, BYTE* out) {
  // The fields are 5, 4 and 4 bits wide and are not masked, so a larger value would spill into its
  // neighbour.
  const unsigned value = static_cast<unsigned>(objectType) << 11 | static_cast<unsigned>(rateIndex) << 7 |
                         static_cast<unsigned>(channels) << 3;
  out[0] = static_cast<BYTE>(value >> 8);
  out[1] = static_cast<BYTE>(value);
  return out;
}

BYTE* AAC_ConfigToAdts(const BYTE* config, int frameLength, BYTE* out) {
  AAC_MakeAdtsHeader(config, frameLength, out);
  return out + 7;
}

int AAC_GetRateIndex(int sampleRate) {
  for (int i = 0; i < 16; ++i) {
    if (kSampleRates[i] == sampleRate) return i;
  }
  return -1;
}

BYTE* AAC_MakeLcConfig(int sampleRate, WORD channels, BYTE* out) {
  const unsigned index = static_cast<unsigned>(AAC_GetRateIndex(sampleRate)) & 15;
  const unsigned c = channels & 15u;
  // 0x10 is object type 2 in the top five bits; 44100 Hz stereo gives 0x12 0x10.
  out[0] = static_cast<BYTE>(0x10 | index >> 1);
  out[1] = static_cast<BYTE>((index & 1) << 7 | c << 3);
  return out;
}
