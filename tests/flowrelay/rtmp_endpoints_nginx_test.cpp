// The exported publisher and player from flowrelay's exports against nginx, in both builds: a
// push that nginx records decodes to the source's frames on the timestamps the publisher
// promises (also across the 24-bit timestamp), a refused publish fails, a stream that ffmpeg
// publishes plays back, and 200 push-and-pull cycles leave no thread, handle or block behind.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "flowrelay/nginx_media.h"
#include "flowrelay/rtmp_pull.h"
#include "flowrelay/rtmp_push.h"
#include "peers/process_census.h"
#include "peers/tcp_relay.h"
#include "peers/tool_runner.h"

namespace {

using nginx_media::Env;
using nginx_media::FrameHashes;
using nginx_media::Media;
using nginx_media::Probe;
using nginx_media::Recording;

unsigned char* U(std::string& s) { return reinterpret_cast<unsigned char*>(&s[0]); }
long L(const std::string& s) { return static_cast<long>(s.size()); }
char* C(const char* text) { return const_cast<char*>(text); }

const std::string kSc = std::string("\0\0\0\1", 4);

// The NAL units of Annex-B data, without their start codes.
std::vector<std::string> Units(const std::string& annexb) {
  std::vector<std::string> out;
  size_t at = annexb.find(std::string("\0\0\1", 3));
  while (at != std::string::npos) {
    const size_t begin = at + 3;
    size_t next = annexb.find(std::string("\0\0\1", 3), begin);
    size_t end = next == std::string::npos ? annexb.size() : next;
    if (next != std::string::npos && end > begin && annexb[end - 1] == '\0') end--;
    out.push_back(annexb.substr(begin, end - begin));
    at = next;
  }
  return out;
}

// The publisher's configurations: SPS and PPS of the first access unit behind 4-byte start
// codes, and the AudioSpecificConfig of the first ADTS header.
std::string VideoConfig(const Media& media) {
  std::string sps, pps;
  for (const std::string& u : Units(media.access_units[0])) {
    if (nginx_media::NalType(u) == 7) sps = u;
    if (nginx_media::NalType(u) == 8) pps = u;
  }
  return kSc + sps + kSc + pps;
}

std::string AudioConfig(const Media& media) {
  const auto* p = reinterpret_cast<const unsigned char*>(media.audio_frames[0].data());
  const int object = ((p[2] >> 6) & 3) + 1;
  const int index = (p[2] >> 2) & 15;
  const int channels = (p[2] & 1) << 2 | p[3] >> 6;
  const int value = object << 11 | index << 7 | channels << 3;
  return std::string{static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

long Begin(CRtmpPush& push, const char* app, const std::string& stream, std::string audio, std::string video) {
  std::string name = stream;
  return push.BeginPush(C("127.0.0.1"), std::atol(Env("QX_RTMP_PORT").c_str()), C(app), &name[0],
                        audio.empty() ? nullptr : U(audio), L(audio), U(video), L(video));
}

std::string Url(const std::string& app_and_stream) {
  return "rtmp://127.0.0.1:" + Env("QX_RTMP_PORT") + "/" + app_and_stream;
}

// Packets of a recording once nginx has written at least count of them, within 5 s.
std::vector<nginx_media::Packet> RecordedPackets(const std::string& stream, size_t count) {
  std::vector<nginx_media::Packet> packets;
  for (int i = 0; i < 50 && packets.size() < count; i++) {
    Sleep(100);
    packets = Probe(Recording(stream));
  }
  return packets;
}

TEST(PublishNginx, EveryFrameIsRecordedOnItsPromisedTimestampAndDecodesToTheSource) {
  const Media media = nginx_media::Make("push", 2);
  ASSERT_GT(media.access_units.size(), 40u);
  CRtmpPush push;
  ASSERT_EQ(Begin(push, "record", "push", AudioConfig(media), VideoConfig(media)), 0);

  // In time order; every other audio frame goes raw, without its ADTS header.
  std::vector<int64_t> video_stamps, audio_stamps;
  int last_audio = 0;
  size_t v = 0, a = 0;
  while (v < media.access_units.size() || a < media.audio_frames.size()) {
    const long video_ms = static_cast<long>(v) * 40;
    const long audio_ms = static_cast<long>(a * 1024 * 1000 / 44100);
    if (a >= media.audio_frames.size() || (v < media.access_units.size() && video_ms <= audio_ms)) {
      std::string au = media.access_units[v];
      ASSERT_EQ(push.SendVideo(U(au), L(au), video_ms, media.key[v] ? 1 : 0), 0);
      video_stamps.push_back(last_audio != 0 ? last_audio : video_ms);
      v++;
    } else {
      std::string frame = a % 2 == 1 ? media.audio_frames[a].substr(7) : media.audio_frames[a];
      ASSERT_EQ(push.SendAudio(U(frame), L(frame), 12345), 0);
      // The n-th frame since the start, counted from 1.
      last_audio = static_cast<int>(std::floor((a + 1) * (1024000.0 / 44100) + 0.5));
      audio_stamps.push_back(last_audio);
      a++;
    }
  }
  EXPECT_EQ(push.EndPush(), 0);

  std::vector<int64_t> recorded_video, recorded_audio;
  for (const auto& p : RecordedPackets("push", video_stamps.size() + audio_stamps.size())) {
    (p.video ? recorded_video : recorded_audio).push_back(p.dts);
  }
  EXPECT_EQ(recorded_video, video_stamps);
  EXPECT_EQ(recorded_audio, audio_stamps);
  const std::vector<std::string> pictures = FrameHashes(media.video_path, "v");
  EXPECT_EQ(pictures.size(), media.access_units.size());
  EXPECT_EQ(FrameHashes(Recording("push"), "v"), pictures);
  EXPECT_EQ(FrameHashes(Recording("push"), "a"), FrameHashes(media.audio_path, "a"));
}

TEST(PublishNginx, AVideoOnlyPushAcrossTheTwentyFourBitTimestampArrivesIntact) {
  const Media media = nginx_media::Make("push", 2);
  CRtmpPush push;
  ASSERT_EQ(Begin(push, "record", "wrap", "", VideoConfig(media)), 0);
  const long first = 0xFFFFFF - 400;
  std::vector<int64_t> stamps;
  for (size_t i = 0; i < media.access_units.size(); i++) {
    std::string au = media.access_units[i];
    const long ts = first + static_cast<long>(i) * 40;
    ASSERT_EQ(push.SendVideo(U(au), L(au), ts, media.key[i] ? 1 : 0), 0);
    stamps.push_back(ts);
  }
  EXPECT_EQ(push.EndPush(), 0);

  std::vector<int64_t> recorded;
  for (const auto& p : RecordedPackets("wrap", stamps.size())) recorded.push_back(p.dts);
  EXPECT_EQ(recorded, stamps);
  EXPECT_EQ(FrameHashes(Recording("wrap"), "v"), FrameHashes(media.video_path, "v"));
}

// nginx refuses a second publisher of one name with an error-level status and keeps its socket
// open; the status arrives a moment after the publish.
TEST(PublishNginx, ASecondPublisherOfTheSameNameLearnsOfTheRefusalAtItsNextFrame) {
  const Media media = nginx_media::Make("push", 2);
  CRtmpPush first, second;
  ASSERT_EQ(Begin(first, "live", "taken", AudioConfig(media), VideoConfig(media)), 0);
  std::string au = media.access_units[0];
  ASSERT_EQ(first.SendVideo(U(au), L(au), 0, 1), 0);
  ASSERT_EQ(Begin(second, "live", "taken", AudioConfig(media), VideoConfig(media)), 0);
  long refused = 0;
  for (int i = 0; i < 100 && refused == 0; i++) {
    refused = second.SendVideo(U(au), L(au), i * 40, 1);
    EXPECT_EQ(first.SendVideo(U(au), L(au), i * 40, 1), 0);
    Sleep(20);
  }
  EXPECT_EQ(refused, -1);
  // It stays refused until the host ends it.
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(second.SendVideo(U(au), L(au), 4000 + i * 40, 1), -1);
  }
  EXPECT_EQ(second.EndPush(), 0);
  EXPECT_EQ(first.EndPush(), 0);
}

// A relay in front of nginx stops reading until the push has failed: the frame whose send timed
// out inside its message and every later one fail, so that nginx never reads a chunk stream cut
// in the middle, and the connection is shut down, so that nginx lets the name go and the host's
// next publish of it is accepted.
TEST(PublishNginx, AFailedSendEndsThePushAndTheNameCanBePublishedAgain) {
  const Media media = nginx_media::Make("push", 2);
  TcpRelay relay(std::atoi(Env("QX_RTMP_PORT").c_str()));
  CRtmpPush cut;
  std::string audio = AudioConfig(media);
  std::string video = VideoConfig(media);
  ASSERT_EQ(cut.BeginPush(C("127.0.0.1"), relay.port(), C("live"), C("cut"), U(audio), L(audio), U(video), L(video)),
            0);
  relay.Hold();
  // Under nginx's limit of 1 MiB a message.
  std::string big = kSc + "\x65" + std::string(800000, '\x5A');
  long ret = 0;
  for (int i = 0; i < 100 && (ret = cut.SendVideo(U(big), L(big), i * 40, 1)) == 0; i++) {
  }
  ASSERT_EQ(ret, -1);
  relay.Release();
  std::string au = media.access_units[0];
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(cut.SendVideo(U(au), L(au), 8000 + i * 40, 1), -1);
  }

  // nginx takes the new publisher once it has read the old one's end.
  CRtmpPush again;
  bool accepted = false;
  for (int attempt = 0; attempt < 50 && !accepted; attempt++) {
    ASSERT_EQ(Begin(again, "live", "cut", audio, video), 0);
    accepted = true;
    for (int i = 0; i < 10 && accepted; i++) {
      accepted = again.SendVideo(U(au), L(au), i * 40, 1) == 0;
      Sleep(20);
    }
    again.EndPush();
  }
  EXPECT_TRUE(accepted);
  EXPECT_EQ(cut.EndPush(), 0);
  EXPECT_EQ(nginx_media::ReadFile(Env("QX_RTMP_LOG")).find("too big"), std::string::npos);
}

// What the player's callback received.
class Received {
 public:
  struct Frame {
    char type;
    std::string data;
    long timestamp;
    int keyframe;
  };
  static void Callback(char type, unsigned char* data, long size, long timestamp, int keyframe, void* user) {
    Received* self = static_cast<Received*>(user);
    std::lock_guard<std::mutex> hold(self->lock_);
    self->frames_.push_back({type, std::string(reinterpret_cast<char*>(data), static_cast<size_t>(size)), timestamp,
                             keyframe});
    self->changed_.notify_all();
  }
  bool WaitFor(size_t n, int ms) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return frames_.size() >= n; });
  }
  std::vector<Frame> Frames() {
    std::lock_guard<std::mutex> hold(lock_);
    return frames_;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    frames_.clear();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Frame> frames_;
};

// StartPull, again while the stream is not there yet; every try gives up within half a second.
// A try that failed may still have delivered frames (the video configuration can come during the
// audio wait that follows a timed-out video wait): they are forgotten.
long StartPlaying(CRtmpPull& pull, const std::string& url, Received* received, int tries) {
  std::string u = url;
  long ret = -1;
  for (int i = 0; i < tries && ret != 0; i++) {
    received->Clear();
    ret = pull.StartPull(&u[0], &Received::Callback, received);
  }
  return ret;
}

TEST(PlayNginx, AStreamThatFfmpegPublishesPlaysBackAsTheSourcesFrames) {
  const std::string flv = tools::WorkDir() + "/play.flv";
  const tools::Result made = tools::Run(
      {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f",
       "lavfi", "-i", "sine=frequency=330:sample_rate=44100", "-t", "3", "-c:v", "libx264", "-preset", "veryfast",
       "-bf", "0", "-g", "5", "-pix_fmt", "yuv420p", "-ac", "2", "-c:a", "aac", "-b:a", "64k", "-f", "flv", flv});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::vector<std::string> source = FrameHashes(flv, "v");
  ASSERT_EQ(source.size(), 75u);

  const int threads = SettledThreads();
  const int publisher = tools::Start({"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-i", flv, "-c", "copy", "-f",
                                      "flv", Url("live/play")});
  ASSERT_GT(publisher, 0);
  CRtmpPull pull;
  Received received;
  ASSERT_EQ(StartPlaying(pull, Url("live/play"), &received, 10), 0);
  EXPECT_EQ(TakeProcessCensus().threads, threads + 1);
  unsigned char info[1024];
  long info_len = 0;
  pull.GetVideoInfo(info, &info_len);
  const std::string config(reinterpret_cast<char*>(info), static_cast<size_t>(info_len));
  const std::vector<std::string> sets = Units(config);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(config, kSc + sets[0] + kSc + sets[1]);
  EXPECT_EQ(nginx_media::NalType(sets[0]), 7);
  EXPECT_EQ(nginx_media::NalType(sets[1]), 8);

  const tools::Result published = tools::Wait(publisher);
  EXPECT_EQ(published.status, 0) << published.err;
  // The reader ends by itself half a second after the last message.
  const auto ended = std::chrono::steady_clock::now();
  const int now = ThreadsSettling(threads, 3000);
  const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ended);
  EXPECT_EQ(now, threads);
  EXPECT_GE(idle.count(), 300);
  EXPECT_LT(idle.count(), 2500);

  // Access units without parameter sets, SEI or delimiters, and ADTS frames.
  std::string pulled = config;
  int videos = 0, audios = 0;
  for (const Received::Frame& f : received.Frames()) {
    if (f.type == 1) {
      // ffmpeg ends its stream with an end-of-sequence tag, which holds no unit.
      if (f.data.empty()) continue;
      videos++;
      bool idr = false;
      for (const std::string& u : Units(f.data)) {
        const int type = nginx_media::NalType(u);
        EXPECT_TRUE(type != 6 && type != 7 && type != 8 && type != 9) << type;
        idr = idr || type == 5;
      }
      EXPECT_EQ(f.keyframe, idr ? 1 : 0);
      EXPECT_EQ(f.data.compare(0, 4, kSc), 0);
      if (videos > 1 || f.keyframe) pulled += f.data;
    } else {
      audios++;
      ASSERT_GE(f.data.size(), 7u);
      const auto* p = reinterpret_cast<const unsigned char*>(f.data.data());
      EXPECT_EQ(p[0], 0xFF);
      EXPECT_EQ(p[1], 0xF9);
      EXPECT_EQ(static_cast<size_t>((p[3] & 3) << 11 | p[4] << 3 | p[5] >> 5), f.data.size());
      EXPECT_EQ(f.keyframe, 1);
    }
  }
  EXPECT_GT(videos, 50);
  EXPECT_GT(audios, 90);
  EXPECT_EQ(pull.StopPull(), 0);

  // The pulled pictures are a run of the source's.
  const std::string path = tools::WorkDir() + "/pulled.h264";
  nginx_media::WriteFile(path, pulled);
  const std::vector<std::string> got = FrameHashes(path, "v");
  ASSERT_GT(got.size(), 50u);
  const auto at = std::find(source.begin(), source.end(), got[0]);
  ASSERT_NE(at, source.end());
  ASSERT_LE(got.size(), static_cast<size_t>(source.end() - at));
  std::string positions;
  for (const std::string& h : got) {
    positions += std::to_string(std::find(source.begin(), source.end(), h) - source.begin()) + " ";
  }
  EXPECT_TRUE(std::equal(got.begin(), got.end(), at)) << "source frames pulled: " << positions;
}

// nginx set to chunks of 1 MiB sends each 350 KB key frame as one chunk, larger than the
// player's receive buffer.
TEST(PlayNginx, ChunksOf1MiBCarryKeyFramesOf350KB) {
  const std::string flv = tools::WorkDir() + "/large_frames.flv";
  const tools::Result made =
      tools::Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                  "nullsrc=size=640x480:rate=10,geq=lum='random(1)*255':cb=128:cr=128", "-t", "3", "-c:v", "libx264",
                  "-preset", "veryfast", "-qp", "12", "-g", "1", "-bf", "0", "-pix_fmt", "yuv420p", "-f", "flv", flv});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::vector<std::string> source = FrameHashes(flv, "v");
  ASSERT_EQ(source.size(), 30u);
  for (const nginx_media::Packet& p : Probe(flv)) EXPECT_GT(p.size, 340000);

  const std::string url = "rtmp://127.0.0.1:" + Env("QX_RTMP_BIG_CHUNK_PORT") + "/live/large";
  const int publisher = tools::Start({"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-i", flv, "-c", "copy", "-f",
                                      "flv", url});
  ASSERT_GT(publisher, 0);
  CRtmpPull pull;
  Received received;
  ASSERT_EQ(StartPlaying(pull, url, &received, 10), 0);
  unsigned char info[1024];
  long info_len = 0;
  pull.GetVideoInfo(info, &info_len);
  std::string pulled(reinterpret_cast<char*>(info), static_cast<size_t>(info_len));
  const tools::Result published = tools::Wait(publisher);
  EXPECT_EQ(published.status, 0) << published.err;
  EXPECT_TRUE(received.WaitFor(10, 3000));
  EXPECT_EQ(pull.StopPull(), 0);

  int pictures = 0;
  for (const Received::Frame& f : received.Frames()) {
    if (f.type != 1 || f.data.empty()) continue;
    pictures++;
    EXPECT_EQ(f.keyframe, 1);
    pulled += f.data;
  }
  EXPECT_GE(pictures, 10);
  const std::string path = tools::WorkDir() + "/large_frames.h264";
  nginx_media::WriteFile(path, pulled);
  const std::vector<std::string> got = FrameHashes(path, "v");
  ASSERT_GE(got.size(), 10u);
  EXPECT_NE(std::search(source.begin(), source.end(), got.begin(), got.end()), source.end());
}

// One cycle: a publisher on its own thread sends key frames and audio until the player has
// played a few of them and stopped.
void PushAndPullCycle(const Media& media, int n) {
  const std::string stream = "cycle" + std::to_string(n);
  std::atomic<bool> stop{false};
  std::thread publisher([&] {
    CRtmpPush push;
    if (Begin(push, "live", stream, AudioConfig(media), VideoConfig(media)) != 0) return;
    std::string au = media.access_units[0];
    for (int i = 0; i < 1000 && !stop; i++) {
      std::string frame = media.audio_frames[static_cast<size_t>(i) % media.audio_frames.size()];
      push.SendVideo(U(au), L(au), i * 20, 1);
      push.SendAudio(U(frame), L(frame), 0);
      Sleep(10);
    }
    push.EndPush();
  });
  {
    CRtmpPull pull;
    Received received;
    EXPECT_EQ(StartPlaying(pull, Url("live/" + stream), &received, 5), 0) << n;
    EXPECT_TRUE(received.WaitFor(3, 3000)) << n;
    EXPECT_EQ(pull.StopPull(), 0);
  }
  stop = true;
  publisher.join();
}

TEST(CyclesNginx, TwoHundredPushAndPullCyclesLeaveNoThreadHandleOrBlock) {
  const Media media = nginx_media::Make("push", 2);
  // The first cycles set up what lives as long as the process (Winsock, the log objects).
  for (int i = 0; i < 3; i++) PushAndPullCycle(media, i);
  const int threads = SettledThreads();
  const ProcessCensus before = TakeProcessCensus();
  for (int i = 3; i < 203 && !HasFailure(); i++) PushAndPullCycle(media, i);
  EXPECT_EQ(ThreadsSettling(threads, 1000), threads);
  const ProcessCensus after = TakeProcessCensus();
  EXPECT_EQ(after.handles, before.handles);
  // A leak of one block per cycle would add 200.
  if (before.heap_blocks >= 0) {
    EXPECT_LE(after.heap_blocks, before.heap_blocks + 20);
  }
}

}  // namespace
