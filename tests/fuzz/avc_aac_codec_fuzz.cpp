// FLV audio and video tag bodies through one demultiplexer, as a player meets them one after
// another: records of a kind byte (bit 0 video), a 16-bit little-endian length and the body.
// Every unit lies inside its own body and the kept configuration stays self-consistent.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "flowrelay/media/avc_aac_codec.h"
#include "flowrelay/media/error.h"
#include "tag_records.h"

namespace {

void CheckSample(const FrCodecSample& sample, const std::vector<char>& body) {
  if (sample.unit_count < 0 || sample.unit_count > FR_CODEC_MAX_SAMPLE_UNITS) std::abort();
  for (int i = 0; i < sample.unit_count; i++) {
    const FrCodecSampleUnit& u = sample.units[i];
    if (u.length < 0 || u.data < body.data() || u.data + u.length > body.data() + body.size()) std::abort();
  }
}

void CheckCodec(FrAvcAacCodec& codec) {
  if (codec.has_avc_config() != (codec.avc_config_length > 0)) std::abort();
  if (codec.sps_length > 0 && codec.sps_data == nullptr) std::abort();
  if (codec.pps_length > 0 && codec.pps_data == nullptr) std::abort();
  if (codec.nalu_format < 0 || codec.nalu_format > 2) std::abort();
  if (codec.picture_width < 0 || codec.picture_height < 0) std::abort();
  if (codec.aac_rate_index > 15 || codec.aac_channel_config > 15) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FrAvcAacCodec codec;
  FrCodecSample sample;
  ForEachTagRecord(data, size, [&](int kind, std::vector<char>& body) {
    sample.reset_fields();
    char* p = body.empty() ? nullptr : body.data();
    const int n = static_cast<int>(body.size());
    if (kind & 1) {
      codec.demux_video(p, n, &sample);
    } else if (codec.demux_audio(p, n, &sample) == ERROR_CODEC_AUDIO_MP3) {
      codec.demux_mp3(p, n, &sample);
    }
    CheckSample(sample, body);
    CheckCodec(codec);
  });
  return 0;
}
