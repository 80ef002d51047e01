// AAC ADTS header and AudioSpecificConfig conversions on arbitrary header bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "share/sps/aac_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The functions read a whole 7-byte header or 2-byte configuration, whatever the caller has.
  if (size < 7) return 0;
  const std::vector<BYTE> header(data, data + 7);
  int rate = -1;
  short channels = -1;
  const int parsed = AAC_ParseAdts(header.data(), &rate, &channels);
  if (parsed != 0 && parsed != 1) std::abort();
  if (parsed == 1 && (channels < 0 || channels > 2 || rate < 0 || rate > 96000)) std::abort();

  // The configuration made of a header describes the same stream as the header itself.
  BYTE config[2];
  if (AAC_AdtsToConfig(header.data(), config) != config) std::abort();
  int configRate = -1;
  short configChannels = -1;
  const std::vector<BYTE> configCopy(config, config + 2);
  const int fromConfig = AAC_GetConfigInfo(configCopy.data(), 2, &configRate, &configChannels);
  if (fromConfig != parsed) std::abort();
  if (parsed == 1 && (configRate != rate || configChannels != channels)) std::abort();

  // And the header made again of that configuration gives it back.
  int frameLength = 0;
  std::memcpy(&frameLength, data + 3, sizeof(frameLength));
  BYTE remade[7];
  if (AAC_ConfigToAdts(config, frameLength, remade) != remade + 7) std::abort();
  BYTE again[2];
  AAC_AdtsToConfig(remade, again);
  if (std::memcmp(again, config, 2) != 0) std::abort();
  return 0;
}
