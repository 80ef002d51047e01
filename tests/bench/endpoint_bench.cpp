// The host side of the endpoint benchmark (endpoint_bench.py), one process per measured run:
//
//   endpoint_bench push HOST PORT STREAM VIDEO.h264 AUDIO.aac
//       publishes both files with CRtmpPush as fast as the server takes them, in time order
//       (25 fps video, 1024-sample AAC frames), and ends the publish;
//   endpoint_bench pull URL SECONDS
//       plays URL with CRtmpPull until SECONDS of stream time have been handed to the callback.
//
// Each prints one line of what it moved; exit code 0 on success.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "examples/media_file_reader.h"
#include "flowrelay/rtmp_pull.h"
#include "flowrelay/rtmp_push.h"
#include "share/sps/aac_config.h"

namespace {

// The largest 720p access unit is far below this; the reader's buffer counts in the peak memory.
const size_t kReaderBuffer = 1 << 20;
const long kFps = 25;

int Push(char* host, long port, char* stream, const char* videoPath, const char* audioPath) {
  AccessUnitReader video(kReaderBuffer);
  AdtsReader audio;
  const uint8_t* unit = nullptr;
  const uint8_t* frame = nullptr;
  size_t unitSize = 0, frameSize = 0;
  bool key = false;
  if (!video.Open(videoPath) || !video.Next(&unit, &unitSize, &key) || !audio.Open(audioPath) ||
      !audio.Next(&frame, &frameSize)) {
    fprintf(stderr, "cannot read %s or %s\n", videoPath, audioPath);
    return 2;
  }
  std::vector<uint8_t> videoConfig = ParameterSets(unit, unitSize);
  uint8_t audioConfig[2];
  AAC_AdtsToConfig(frame, audioConfig);
  int sampleRate = 0;
  short channels = 0;
  if (videoConfig.empty() || !AAC_ParseAdts(frame, &sampleRate, &channels)) {
    fprintf(stderr, "no parameter sets or no known AAC rate\n");
    return 2;
  }

  CRtmpPush push;
  char app[] = "live";
  if (push.BeginPush(host, port, app, stream, audioConfig, 2, videoConfig.data(),
                     static_cast<long>(videoConfig.size())) != 0) {
    fprintf(stderr, "BeginPush failed\n");
    return 1;
  }
  long long bytes = 0, videoFrames = 0, audioFrames = 0, failed = 0;
  while (unit || frame) {
    const long long videoDue = videoFrames * 1000 / kFps;
    const long long audioDue = audioFrames * 1024000 / sampleRate;
    if (unit && (!frame || videoDue <= audioDue)) {
      failed += push.SendVideo(const_cast<uint8_t*>(unit), static_cast<long>(unitSize), static_cast<long>(videoDue),
                               key ? 1 : 0) != 0;
      bytes += static_cast<long long>(unitSize);
      ++videoFrames;
      if (!video.Next(&unit, &unitSize, &key)) unit = nullptr;
    } else {
      failed += push.SendAudio(const_cast<uint8_t*>(frame), static_cast<long>(frameSize), 0) != 0;
      bytes += static_cast<long long>(frameSize);
      ++audioFrames;
      if (!audio.Next(&frame, &frameSize)) frame = nullptr;
    }
  }
  push.EndPush();
  printf("pushed %lld video and %lld audio frames, %lld bytes, %lld failed sends\n", videoFrames, audioFrames, bytes,
         failed);
  return failed || video.Failed() || audio.Failed() ? 1 : 0;
}

struct Played {
  std::atomic<long long> bytes{0};
  std::atomic<long> frames{0};
  std::atomic<long> firstTs{-1};
  std::atomic<long> lastTs{-1};
};

void OnMedia(char, unsigned char*, long size, long timestamp, int, void* user) {
  Played* p = static_cast<Played*>(user);
  p->bytes += size;
  ++p->frames;
  long none = -1;
  p->firstTs.compare_exchange_strong(none, timestamp);
  p->lastTs = timestamp;
}

int Pull(char* url, long seconds) {
  CRtmpPull pull;
  Played played;
  if (pull.StartPull(url, OnMedia, &played) != 0) {
    fprintf(stderr, "StartPull failed\n");
    return 1;
  }
  // Until the stream time wanted has come, or nothing has come for a while (the reader has ended).
  using Clock = std::chrono::steady_clock;
  long seen = -1;
  Clock::time_point progress = Clock::now();
  while (played.lastTs - played.firstTs < seconds * 1000 && Clock::now() - progress < std::chrono::seconds(2)) {
    if (played.frames != seen) {
      seen = played.frames;
      progress = Clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pull.StopPull();
  const long streamMs = played.lastTs - played.firstTs;
  printf("played %ld frames, %lld bytes, %ld ms of stream\n", played.frames.load(), played.bytes.load(), streamMs);
  return streamMs >= seconds * 1000 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "push") return Push(argv[2], atol(argv[3]), argv[4], argv[5], argv[6]);
  if (argc == 4 && std::string(argv[1]) == "pull") return Pull(argv[2], atol(argv[3]));
  fprintf(stderr, "usage: %s push HOST PORT STREAM VIDEO.h264 AUDIO.aac | pull URL SECONDS\n", argv[0]);
  return 2;
}
