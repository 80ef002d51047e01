// The player's delivery path on arbitrary messages, from memory: each message goes through the
// demultiplexer to the host's callback as the reader thread hands it on, and the configurations
// are captured after it as the start captures them. Records of a kind byte (its two low bits: 0
// audio, 1 video, 2 data, 3 a command), a 16-bit little-endian length and the body. Every
// callback gets whole Annex-B units or one whole ADTS frame, and a captured configuration holds
// an SPS and a PPS behind their start codes within the player's buffers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "flowrelay/rtmp_pull.h"
#include "flowrelay/rtmp_pull_work.h"
#include "tag_records.h"

namespace {

const unsigned char kStartCode[4] = {0, 0, 0, 1};

// Every byte handed over is read, so that a delivery past its end is caught.
unsigned Sum(const unsigned char* data, long size) {
  unsigned sum = 0;
  for (long i = 0; i < size; i++) sum += data[i];
  return sum;
}

void CheckDelivery(char type, unsigned char* data, long size, long, int keyframe, void* sum) {
  if (size < 0 || (size > 0 && data == nullptr)) std::abort();
  if (type == 1) {
    if (keyframe != 0 && keyframe != 1) std::abort();
    if (size > 0 && (size < 5 || std::memcmp(data, kStartCode, 4) != 0)) std::abort();
  } else if (type == 0) {
    if (keyframe != 1 || size < 8 || data[0] != 0xFF || data[1] != 0xF9) std::abort();
    if (((data[3] & 3) << 11 | data[4] << 3 | data[5] >> 5) != size) std::abort();
  } else {
    std::abort();
  }
  *static_cast<unsigned*>(sum) += Sum(data, size);
}

void CheckConfigurations(CRtmpPull& pull, bool got_video) {
  unsigned char video[1024];
  long video_len = -1;
  pull.GetVideoInfo(video, &video_len);
  if (got_video && video_len == 0) std::abort();
  if (video_len != 0 && (video_len < 10 || video_len > 1024 || std::memcmp(video, kStartCode, 4) != 0)) std::abort();
  unsigned char audio[128];
  long audio_len = -1;
  pull.GetAudioInfo(audio, &audio_len);
  if (audio_len < 0 || audio_len > 128) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The player prints what it drops; the fuzzer reports on standard error.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char kTypes[4] = {8, 9, 18, 20};
  CRtmpPull pull;
  unsigned sum = 0;
  CRtmpPullWork::BeginStart(&pull, &CheckDelivery, &sum);
  if (!CRtmpPullWork::MakeCodec(&pull)) return 0;
  int n = 0;
  bool reading = true;
  ForEachTagRecord(data, size, [&](int kind, std::vector<char>& body) {
    // The reader ends on the message that Deliver refuses; the rest would never be read.
    if (!reading) return;
    reading = CRtmpPullWork::Deliver(&pull, kTypes[kind & 3], n++ * 40, body.empty() ? nullptr : body.data(),
                                     static_cast<int>(body.size()));
    CheckConfigurations(pull, CRtmpPullWork::CaptureConfigurations(&pull, 0));
  });
  return 0;
}
