// The example host program: it publishes an H.264/AAC stream read from two files with CRtmpPush,
// in real time, and at the same time plays the stream back from the same server with CRtmpPull,
// printing a progress line and then what went out and what came back. scripts/example runs it
// beside a private nginx.
//
//   push_pull_example HOST PORT VIDEO.h264 AUDIO.aac [FPS]
//
// Exit code 0 when every frame sent came back unchanged.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "examples/media_file_reader.h"
#include "flowrelay/rtmp_pull.h"
#include "flowrelay/rtmp_push.h"
#include "share/sps/aac_config.h"
#include "share/sps/annexb.h"
#include "share/sps/h264_sps.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kApp[] = "live";
const char kStream[] = "example";
// The first frame goes out this long after StartPull was called: by then the player has asked for
// the stream, so the server hands it every frame from the first on, and StartPull, which waits
// 200 ms for the video configuration after its play request, sees it well in time.
const auto kFirstFrameDelay = std::chrono::milliseconds(100);
const auto kSettle = std::chrono::milliseconds(700);
const auto kProgressEvery = std::chrono::milliseconds(250);

uint32_t Hash(uint32_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}
const uint32_t kHashSeed = 2166136261u;

// What the player must give back for an access unit: its NAL units other than parameter sets,
// SEI and delimiters, each behind 00 00 00 01.
uint32_t PlayedVideoHash(const uint8_t* unit, size_t size) {
  static const uint8_t kStartCode[4] = {0, 0, 0, 1};
  uint32_t h = kHashSeed;
  int code = 0;
  const uint8_t* end = unit + size;
  const uint8_t* at = H264_FindStartCode(unit, static_cast<int>(size), &code);
  while (at) {
    const uint8_t* nal = at + code;
    int nextCode = 0;
    const uint8_t* next = H264_FindStartCode(nal, static_cast<int>(end - nal), &nextCode);
    const uint8_t* stop = next ? next : end;
    const int type = nal < stop ? nal[0] & 0x1F : 0;
    if (type != 0 && type != 6 && type != 7 && type != 8 && type != 9) {
      h = Hash(Hash(h, kStartCode, 4), nal, static_cast<size_t>(stop - nal));
    }
    at = next;
    code = nextCode;
  }
  return h;
}

struct Side {
  std::atomic<long> video{0}, audio{0}, keys{0};
  std::atomic<long long> videoBytes{0}, audioBytes{0};
  std::atomic<long> firstVideoTs{-1}, lastVideoTs{-1}, firstAudioTs{-1}, lastAudioTs{-1};

  void Count(bool isVideo, size_t bytes, long ts, bool key) {
    (isVideo ? video : audio)++;
    (isVideo ? videoBytes : audioBytes) += static_cast<long long>(bytes);
    if (key && isVideo) keys++;
    std::atomic<long>& first = isVideo ? firstVideoTs : firstAudioTs;
    long none = -1;
    first.compare_exchange_strong(none, ts);
    (isVideo ? lastVideoTs : lastAudioTs) = ts;
  }
};

struct Session {
  Side sent, received;
  // Written by one thread each, compared once both have ended.
  std::vector<uint32_t> sentVideo, sentAudio, receivedVideo, receivedAudio;
  std::atomic<bool> publishing{true};
  long beginResult = -1;
  long failedSends = 0;
};

void OnMedia(char type, unsigned char* data, long size, long timestamp, int keyframe, void* user) {
  Session* s = static_cast<Session*>(user);
  const bool video = type == 1;
  if (video) {
    s->receivedVideo.push_back(Hash(kHashSeed, data, static_cast<size_t>(size)));
  } else {
    s->receivedAudio.push_back(size >= 7 ? Hash(kHashSeed, data + 7, static_cast<size_t>(size - 7)) : 0);
  }
  s->received.Count(video, static_cast<size_t>(size), timestamp, keyframe != 0);
}

std::string Bytes(long long n) {
  char text[32];
  if (n >= 1 << 20) {
    snprintf(text, sizeof(text), "%.2f MB", n / 1048576.0);
  } else {
    snprintf(text, sizeof(text), "%.1f KB", n / 1024.0);
  }
  return text;
}

// The progress line is rewritten in place, or printed once a second where the output is not a
// terminal (QX_EXAMPLE_PROGRESS=lines).
struct Progress {
  bool lines = false;
  double printed = -1;

  void Print(double seconds, const Session& s, bool last = false) {
    if (lines && !last && seconds - printed < 1.0) return;
    printed = seconds;
    printf("%s%6.1f s  sent %5ld video %5ld audio %10s  |  received %5ld video %5ld audio %10s  |  last %6ld ms%s",
           lines ? "" : "\r", seconds, s.sent.video.load(), s.sent.audio.load(),
           Bytes(s.sent.videoBytes + s.sent.audioBytes).c_str(), s.received.video.load(), s.received.audio.load(),
           Bytes(s.received.videoBytes + s.received.audioBytes).c_str(), s.received.lastVideoTs.load(),
           lines ? "\n" : "");
    fflush(stdout);
  }
};

void PrintSide(const char* name, const Side& side) {
  printf("%-9s %ld video frames (%ld key), %s, time stamps %ld to %ld ms; %ld audio frames, %s, %ld to %ld ms\n",
         name, side.video.load(), side.keys.load(), Bytes(side.videoBytes).c_str(), side.firstVideoTs.load(),
         side.lastVideoTs.load(), side.audio.load(), Bytes(side.audioBytes).c_str(), side.firstAudioTs.load(),
         side.lastAudioTs.load());
}

// Equal frames from the first on.
size_t EqualRun(const std::vector<uint32_t>& sent, const std::vector<uint32_t>& received) {
  size_t n = 0;
  while (n < sent.size() && n < received.size() && sent[n] == received[n]) ++n;
  return n;
}

bool PictureSize(const uint8_t* config, long length, int* width, int* height) {
  BYTE* sps = nullptr;
  int spsLength = 0;
  return H264_GetSpsPps(config, static_cast<int>(length), &sps, &spsLength, nullptr, nullptr) &&
         H264_GetPictureSize(sps, spsLength, width, height);
}

// The publishing side, on a thread of its own: both files in time order, each frame when due.
struct Publisher {
  CRtmpPush* push;
  Session* session;
  AccessUnitReader* video;
  AdtsReader* audio;
  const uint8_t* unit;  // the next access unit and ADTS frame; null at the end of their file
  size_t unitSize;
  bool key;
  const uint8_t* frame;
  size_t frameSize;
  int fps;
  int sampleRate;
  char* host;
  long port;
  std::vector<uint8_t> videoConfig;
  uint8_t audioConfig[2];
  Clock::time_point start;  // when the first frame is due

  void Run() {
    char app[sizeof(kApp)], stream[sizeof(kStream)];
    snprintf(app, sizeof(app), "%s", kApp);
    snprintf(stream, sizeof(stream), "%s", kStream);
    Session* s = session;
    s->beginResult = push->BeginPush(host, port, app, stream, audioConfig, 2, videoConfig.data(),
                                     static_cast<long>(videoConfig.size()));
    long vi = 0, ai = 0;
    while (s->beginResult == 0 && (unit || frame)) {
      const long videoDue = vi * 1000 / fps;
      const long audioDue = static_cast<long>(ai * 1024000LL / sampleRate);
      const bool sendVideo = unit && (!frame || videoDue <= audioDue);
      std::this_thread::sleep_until(start + std::chrono::milliseconds(sendVideo ? videoDue : audioDue));
      long result;
      if (sendVideo) {
        s->sentVideo.push_back(PlayedVideoHash(unit, unitSize));
        result = push->SendVideo(const_cast<uint8_t*>(unit), static_cast<long>(unitSize), videoDue, key ? 1 : 0);
        s->sent.Count(true, unitSize, videoDue, key);
        ++vi;
        if (!video->Next(&unit, &unitSize, &key)) unit = nullptr;
      } else {
        // The publisher stamps the n-th frame n x 1024000 / rate ms, rounded, whatever it is given.
        const long stamp = static_cast<long>(((ai + 1) * 2048000LL + sampleRate) / (2LL * sampleRate));
        s->sentAudio.push_back(Hash(kHashSeed, frame + 7, frameSize - 7));
        result = push->SendAudio(const_cast<uint8_t*>(frame), static_cast<long>(frameSize), stamp);
        s->sent.Count(false, frameSize, stamp, true);
        ++ai;
        if (!audio->Next(&frame, &frameSize)) frame = nullptr;
      }
      if (result != 0) ++s->failedSends;
    }
    s->publishing = false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: %s HOST PORT VIDEO.h264 AUDIO.aac [FPS]\n", argv[0]);
    return 2;
  }
  char* host = argv[1];
  const long port = atol(argv[2]);
  const int fps = argc > 5 ? atoi(argv[5]) : 25;

  AccessUnitReader video;
  AdtsReader audio;
  const uint8_t* unit = nullptr;
  const uint8_t* frame = nullptr;
  size_t unitSize = 0, frameSize = 0;
  bool key = false;
  if (!video.Open(argv[3]) || !video.Next(&unit, &unitSize, &key)) {
    fprintf(stderr, "%s: no H.264 access unit\n", argv[3]);
    return 2;
  }
  if (!audio.Open(argv[4]) || !audio.Next(&frame, &frameSize)) {
    fprintf(stderr, "%s: no ADTS frame\n", argv[4]);
    return 2;
  }
  std::vector<uint8_t> videoConfig = ParameterSets(unit, unitSize);
  int width = 0, height = 0, sampleRate = 0;
  short channels = 0;
  uint8_t audioConfig[2];
  AAC_AdtsToConfig(frame, audioConfig);
  if (videoConfig.empty() || !PictureSize(videoConfig.data(), static_cast<long>(videoConfig.size()), &width, &height) ||
      !AAC_ParseAdts(frame, &sampleRate, &channels) || fps <= 0) {
    fprintf(stderr, "the first access unit needs an SPS and a PPS, and the AAC a known rate\n");
    return 2;
  }

  const std::string url = "rtmp://" + std::string(host) + ":" + std::to_string(port) + "/" + kApp + "/" + kStream;
  printf("publishing %s: H.264 %dx%d at %d fps (%s), AAC %d Hz, %d channels (%s)\n", url.c_str(), width, height, fps,
         argv[3], sampleRate, channels, argv[4]);

  CRtmpPush push;
  CRtmpPull pull;
  Session s;
  const Clock::time_point start = Clock::now();
  Publisher pub{&push, &s, &video, &audio, unit, unitSize, key, frame, frameSize, fps, sampleRate, host, port,
                videoConfig, {audioConfig[0], audioConfig[1]}, start + kFirstFrameDelay};
  std::thread publisher(&Publisher::Run, &pub);
  std::vector<char> urlText(url.begin(), url.end());
  urlText.push_back('\0');
  const long started = pull.StartPull(urlText.data(), OnMedia, &s);
  const long startMs = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  unsigned char info[1024];
  long infoLength = 0;
  int playedWidth = 0, playedHeight = 0;
  if (started == 0) {
    pull.GetVideoInfo(info, &infoLength);
    PictureSize(info, infoLength, &playedWidth, &playedHeight);
    printf("playing  %s: StartPull 0 after %ld ms; parameter sets %ld bytes (%dx%d)", url.c_str(), startMs,
           infoLength, playedWidth, playedHeight);
    pull.GetAudioInfo(info, &infoLength);
    int playedRate = 0;
    short playedChannels = 0;
    if (infoLength >= 2 && AAC_GetConfigInfo(info, static_cast<int>(infoLength), &playedRate, &playedChannels)) {
      printf(", AudioSpecificConfig %02X %02X (%d Hz, %d channels)", info[0], info[1], playedRate, playedChannels);
    }
    printf("\n");
  } else {
    printf("playing  %s: StartPull failed (%ld) after %ld ms\n", url.c_str(), started, startMs);
  }

  auto seconds = [&start] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  Progress progress;
  const char* mode = getenv("QX_EXAMPLE_PROGRESS");
  progress.lines = mode && std::string(mode) == "lines";
  while (s.publishing) {
    progress.Print(seconds(), s);
    std::this_thread::sleep_for(kProgressEvery);
  }
  publisher.join();
  // Frames still in flight: wait until nothing more arrives.
  if (started == 0) {
    long seen = -1;
    Clock::time_point quietSince = Clock::now();
    for (int i = 0; i < 40 && Clock::now() - quietSince < kSettle; ++i) {
      const long now = s.received.video + s.received.audio;
      if (now != seen) {
        seen = now;
        quietSince = Clock::now();
      }
      progress.Print(seconds(), s);
      std::this_thread::sleep_for(kProgressEvery / 2);
    }
  }
  pull.StopPull();
  push.EndPush();
  progress.Print(seconds(), s, true);
  if (!progress.lines) printf("\n");

  if (s.beginResult != 0) printf("BeginPush failed (%ld)\n", s.beginResult);
  if (s.failedSends) printf("%ld sends failed\n", s.failedSends);
  PrintSide("sent:", s.sent);
  PrintSide("received:", s.received);
  const size_t videoEqual = EqualRun(s.sentVideo, s.receivedVideo);
  const size_t audioEqual = EqualRun(s.sentAudio, s.receivedAudio);
  printf("%-9s %zu of %zu video and %zu of %zu audio frames came back unchanged, in order; picture %dx%d\n", "",
         videoEqual, s.sentVideo.size(), audioEqual, s.sentAudio.size(), playedWidth, playedHeight);
  const bool ok = s.beginResult == 0 && started == 0 && !s.failedSends && videoEqual == s.sentVideo.size() &&
                  audioEqual == s.sentAudio.size() && s.receivedVideo.size() == videoEqual &&
                  s.receivedAudio.size() == audioEqual;
  return ok ? 0 : 1;
}
