// The exported player from flowrelay's exports, against scripted servers on loopback: the waits
// of the start, what the callback receives of each kind of message, when the reader ends by
// itself, the joins of stop and destructor, the copy and the local-time text.
#include "flowrelay/rtmp_pull.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "flowrelay/blocked_call.h"
#include "flowrelay/hostile_server.h"
#include "flowrelay/local_time_text.h"
#include "flowrelay/rtmp/server_replies.h"
#include "peers/process_census.h"
#include "peers/rtmp_script_server.h"

namespace {

using blocked_call::Clock;
using blocked_call::MsSince;
using server_replies::Bytes;
using server_replies::Cat;
using server_replies::ConnectResult;
using server_replies::Msg;
using server_replies::Null;
using server_replies::Num;
using server_replies::Object;
using server_replies::Result;
using server_replies::Str;

std::string H(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string Be32(size_t n) {
  return H({static_cast<int>(n >> 24) & 0xFF, static_cast<int>(n >> 16) & 0xFF, static_cast<int>(n >> 8) & 0xFF,
            static_cast<int>(n) & 0xFF});
}

const std::string kSps = H({0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80});
const std::string kPps = H({0x68, 0xCE, 0x3C, 0x80});
const std::string kSc = H({0, 0, 0, 1});

// Server messages on the play stream (id 1).
std::string Video(const std::string& body, uint32_t timestamp) { return Msg(9, AsBytes(body), 1, timestamp); }
std::string Audio(const std::string& body, uint32_t timestamp) { return Msg(8, AsBytes(body), 1, timestamp); }
std::string Data(const Bytes& body) { return Msg(18, body, 1); }

std::string AvcSequenceHeader() {
  return Video(H({0x17, 0x00, 0x00, 0x00, 0x00, 0x01, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0x00, 0x07}) + kSps +
                   H({0x01, 0x00, 0x04}) + kPps,
               0);
}
// AAC LC, 44100 Hz, stereo.
std::string AacSequenceHeader() { return Audio(H({0xAF, 0x00, 0x12, 0x10}), 0); }

// An AVC access unit of length-prefixed units.
std::string AccessUnit(bool key, std::initializer_list<std::string> units, uint32_t timestamp) {
  std::string body = H({key ? 0x17 : 0x27, 0x01, 0x00, 0x00, 0x00});
  for (const std::string& u : units) body += Be32(u.size()) + u;
  return Video(body, timestamp);
}

std::string Unit(int nal_type, size_t n) {
  std::string u(n, '\x33');
  u[0] = static_cast<char>(0x60 | nal_type);
  return u;
}

struct Step {
  int delay_ms;
  std::string bytes;
};

// Answers "connect" and "createStream" at once (the client reads each answer only after its
// request), then sends each step after its delay and stays until the client goes.
ScriptServer::Script Stream(std::vector<Step> steps) {
  return [steps](ScriptConnection& c) {
    if (!c.Handshake() || !c.Send(Msg(20, ConnectResult(Null())) + Msg(20, Result(2, Num(1))))) return;
    for (const Step& s : steps) {
      std::this_thread::sleep_for(std::chrono::milliseconds(s.delay_ms));
      if (!c.Send(s.bytes)) return;
    }
    c.Drain();
  };
}

struct Delivered {
  char type;
  std::string data;
  long timestamp;
  int keyframe;
};

// Keeps what the callback hands over.
class Receiver {
 public:
  static void Callback(char type, unsigned char* data, long size, long timestamp, int keyframe, void* user) {
    Receiver* self = static_cast<Receiver*>(user);
    std::lock_guard<std::mutex> hold(self->lock_);
    self->got_.push_back({type, std::string(reinterpret_cast<char*>(data), static_cast<size_t>(size)), timestamp,
                          keyframe});
    self->changed_.notify_all();
  }
  bool WaitFor(size_t n, int ms = 5000) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return got_.size() >= n; });
  }
  std::vector<Delivered> Got() {
    std::lock_guard<std::mutex> hold(lock_);
    return got_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Delivered> got_;
};

class Pull : public ::testing::Test {
 protected:
  void Serve(std::vector<Step> steps) {
    server.reset(new ScriptServer(Stream(std::move(steps))));
    url = server->Url("live/cam");
  }
  long Start(std::vector<Step> steps) {
    Serve(std::move(steps));
    return pull.StartPull(&url[0], &Receiver::Callback, &receiver);
  }
  // What the reader delivered by the time it ended by itself, within ms.
  std::vector<Delivered> AfterReaderEnded(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return receiver.Got();
  }

  std::unique_ptr<ScriptServer> server;
  std::string url;
  Receiver receiver;
  CRtmpPull pull;
};

TEST_F(Pull, TheStartWaitsForTheVideoConfigurationThenTheAudioOne) {
  const Clock::time_point start = Clock::now();
  ASSERT_EQ(Start({{50, AvcSequenceHeader()}, {10, AacSequenceHeader()}}), 0);
  const int64_t took = MsSince(start);
  EXPECT_GE(took, 50);
  EXPECT_LT(took, 1500);
  unsigned char video[1024];
  long video_len = 0;
  pull.GetVideoInfo(video, &video_len);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(video), static_cast<size_t>(video_len)), kSc + kSps + kSc + kPps);
  unsigned char audio[128];
  long audio_len = 0;
  pull.GetAudioInfo(audio, &audio_len);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(audio), static_cast<size_t>(audio_len)), H({0x12, 0x10}));
  EXPECT_EQ(pull.StopPull(), 0);
  EXPECT_TRUE(receiver.Got().empty());
}

TEST_F(Pull, WithoutVideoWithinTwoHundredMillisecondsTheStartFailsAndNoReaderRemains) {
  const int threads = SettledThreads();
  ASSERT_EQ(Start({{10, AacSequenceHeader()}, {700, AvcSequenceHeader()}}), -1);
  // The script ends once its late send meets the closed connection.
  server.reset();
  EXPECT_EQ(ThreadsSettling(threads, 1000), threads);
  unsigned char audio[128];
  long audio_len = -1;
  pull.GetAudioInfo(audio, &audio_len);
  EXPECT_EQ(audio_len, 2);
  EXPECT_EQ(pull.StopPull(), 0);
}

// A sequence header with an empty parameter set, or one that breaks off after the SPS (a PPS
// count of 0xFF), is no configuration: the start waits on for a whole one and fails without.
TEST(PullStart, AConfigurationWithoutAnSpsAndAPpsIsNotCaptured) {
  const std::string head = H({0x17, 0x00, 0x00, 0x00, 0x00, 0x01, 0x42, 0xC0, 0x1E, 0xFF});
  const std::string sps = H({0xE1, 0x00, 0x07}) + kSps;
  const std::string pps = H({0x01, 0x00, 0x04}) + kPps;
  const struct {
    std::string config;
    long expected;
  } cases[] = {
      {Video(head + H({0xE1, 0x00, 0x00}) + pps, 0), -1},
      {Video(head + sps + H({0x01, 0x00, 0x00}), 0), -1},
      {Video(head + sps + H({0xFF, 0x00, 0x04}) + kPps, 0), -1},
      {Video(head + sps + H({0x01, 0x00, 0x00}), 0) + AvcSequenceHeader(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(&c - cases));
    ScriptServer server(Stream({{0, c.config}}));
    std::string url = server.Url("live/cam");
    CRtmpPull pull;
    EXPECT_EQ(pull.StartPull(&url[0], nullptr, nullptr), c.expected);
    unsigned char video[1024];
    long len = -1;
    pull.GetVideoInfo(video, &len);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(video), static_cast<size_t>(len)),
              c.expected == 0 ? kSc + kSps + kSc + kPps : "");
    EXPECT_EQ(pull.StopPull(), 0);
  }
}

TEST_F(Pull, AccessUnitsArriveAsAnnexBWithoutParameterSetsSeiOrDelimiters) {
  const std::string idr1 = Unit(5, 40);
  const std::string idr2 = Unit(5, 30);
  const std::string slice = Unit(1, 20);
  ASSERT_EQ(Start({{0, AvcSequenceHeader() + AccessUnit(true, {Unit(6, 9), idr1, idr2}, 40) +
                           AccessUnit(false, {Unit(9, 2)}, 80) +
                           AccessUnit(true, {Unit(9, 2), kSps, kPps, Unit(6, 5), Unit(5, 10)}, 120) +
                           AccessUnit(false, {slice}, 160)}}),
            0);
  ASSERT_TRUE(receiver.WaitFor(4));
  const std::vector<Delivered> got = receiver.Got();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].type, 1);
  EXPECT_EQ(got[0].data, kSc + idr1 + kSc + idr2);
  EXPECT_EQ(got[0].timestamp, 40);
  EXPECT_EQ(got[0].keyframe, 1);
  // A delimiter alone leaves nothing to deliver, which is still a call.
  EXPECT_EQ(got[1].data, "");
  EXPECT_EQ(got[1].keyframe, 0);
  EXPECT_EQ(got[2].data, kSc + Unit(5, 10));
  EXPECT_EQ(got[3].data, kSc + slice);
  EXPECT_EQ(got[3].keyframe, 0);
  EXPECT_EQ(got[3].timestamp, 160);
}

// Beyond the buffer sizes the player starts with (1024 bytes of audio, 393216 of video).
TEST_F(Pull, AacFramesArriveBehindTheirAdtsHeaderAndLargeFramesArriveWhole) {
  const std::string raw(300, '\x21');
  const std::string large_raw(2000, '\x22');
  const std::string large_unit = Unit(5, 600000);
  ASSERT_EQ(Start({{0, AvcSequenceHeader() + AacSequenceHeader() + Audio(H({0xAF, 0x01}) + raw, 23) +
                           Audio(H({0xAF, 0x01}) + large_raw, 46) + AccessUnit(true, {large_unit}, 50)}}),
            0);
  ASSERT_TRUE(receiver.WaitFor(3));
  const std::vector<Delivered> got = receiver.Got();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].type, 0);
  EXPECT_EQ(got[0].timestamp, 23);
  EXPECT_EQ(got[0].keyframe, 1);
  // MPEG-2, no CRC, LC, 44100 Hz, stereo, 307 bytes, fullness 0x7FF.
  EXPECT_EQ(got[0].data, H({0xFF, 0xF9, 0x50, 0x80, 0x26, 0x7F, 0xFC}) + raw);
  EXPECT_EQ(got[1].data.size(), 2007u);
  EXPECT_EQ(got[1].data.substr(7), large_raw);
  EXPECT_EQ(got[2].data, kSc + large_unit);
}

TEST_F(Pull, Mp3AudioEndsTheReader) {
  ASSERT_EQ(Start({{0, AvcSequenceHeader()},
                   {250, AccessUnit(true, {Unit(5, 10)}, 40) + Audio(H({0x2F, 0xFF, 0xFB, 0x90}), 60) +
                             AccessUnit(false, {Unit(1, 10)}, 80)}}),
            0);
  const std::vector<Delivered> got = AfterReaderEnded(400);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].timestamp, 40);
}

TEST_F(Pull, MoreThanHalfASecondOfSilenceEndsTheReader) {
  ASSERT_EQ(Start({{0, AvcSequenceHeader() + AccessUnit(true, {Unit(5, 10)}, 40)},
                   {900, AccessUnit(false, {Unit(1, 10)}, 80)}}),
            0);
  const std::vector<Delivered> got = AfterReaderEnded(1300);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].timestamp, 40);
}

TEST_F(Pull, DataOtherThanMetadataAndVideoThatCannotBeShownArePrinted) {
  testing::internal::CaptureStdout();
  const Bytes other = Cat({Str("onCuePoint"), Object({{"name", Str(std::string(94, 'c'))}})});
  ASSERT_EQ(other.size(), 120u);
  ASSERT_EQ(Start({{0, Video(H({0x52, 0x00}), 0) + AvcSequenceHeader() +
                           Data(Cat({Str("onMetaData"), Object({{"width", Num(320)}})})) + Data(other) +
                           AccessUnit(true, {Unit(5, 10)}, 40)}}),
            0);
  ASSERT_TRUE(receiver.WaitFor(1));
  pull.StopPull();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(local_time_text::Masked(out), "[TIME] Don't support video format!\n[TIME] drop message type=0x12, size=120B\n");
}

// The script servers end when the client closes; joined, only the player's threads would remain.
TEST_F(Pull, StopAndTheDestructorJoinTheReader) {
  const int threads = SettledThreads();
  ASSERT_EQ(Start({{0, AvcSequenceHeader()}}), 0);
  EXPECT_EQ(TakeProcessCensus().threads, threads + 2) << "the script server's and the reader";
  EXPECT_EQ(pull.StopPull(), 0);
  server.reset();
  EXPECT_EQ(ThreadsSettling(threads, 1000), threads);

  Serve({{0, AvcSequenceHeader()}});
  {
    CRtmpPull playing;
    ASSERT_EQ(playing.StartPull(&url[0], &Receiver::Callback, &receiver), 0);
  }
  server.reset();
  EXPECT_EQ(ThreadsSettling(threads, 1000), threads);
}

// Each exchange of the start ends within the player's time-out of 500 ms however the server
// paces its bytes, so one that drips or chatters instead of answering fails the start within
// about a second of the connect.
TEST(PullStart, AServerThatDripsOrChattersFailsTheStartWithinASecond) {
  using namespace hostile_server;
  ExpectEachStallFailsWithin({{Answered::kNothing, DripsTheHandshake},
                              {Answered::kHandshake, DripsAMessage},
                              {Answered::kHandshake, PingsFiveThousandTimesASecond},
                              {Answered::kConnect, SendsAnEmptyMessageEveryPointFourSeconds},
                              {Answered::kConnect, PingsFiveThousandTimesASecond}},
                             [](ScriptServer& server) {
                               std::string url = server.Url("live/cam");
                               CRtmpPull pull;
                               return pull.StartPull(&url[0], nullptr, nullptr);
                             },
                             450, 1500);
}

// The destructor shuts the socket down before it joins: a reader that has just begun to receive
// a dripped message ends at once, not at its own time-out of 500 ms.
TEST_F(Pull, TheDestructorEndsAReaderInTheMiddleOfADrippedMessage) {
  const auto after_the_start = [](ScriptConnection& c) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (c.Send(AccessUnit(true, {Unit(5, 10)}, 40))) hostile_server::DripsAMessage(c);
  };
  server.reset(new ScriptServer(
      hostile_server::Script(hostile_server::Answered::kCreateStream, after_the_start, AvcSequenceHeader())));
  url = server->Url("live/cam");
  CRtmpPull* playing = new CRtmpPull();
  ASSERT_EQ(playing->StartPull(&url[0], &Receiver::Callback, &receiver), 0);
  ASSERT_TRUE(receiver.WaitFor(1));
  const Clock::time_point start = Clock::now();
  delete playing;
  EXPECT_LT(MsSince(start), 300);
}

TEST_F(Pull, AnAssignedObjectTakesTheCapturedConfigurationButNotTheReader) {
  ASSERT_EQ(Start({{0, AvcSequenceHeader() + AacSequenceHeader()}, {300, AccessUnit(true, {Unit(5, 10)}, 40)}}), 0);
  {
    CRtmpPull copy;
    copy = pull;
    unsigned char video[1024];
    long len = 0;
    copy.GetVideoInfo(video, &len);
    EXPECT_EQ(len, 19);
    EXPECT_EQ(copy.StopPull(), 0);
  }
  // The original still plays.
  ASSERT_TRUE(receiver.WaitFor(1));
  EXPECT_EQ(receiver.Got()[0].timestamp, 40);
}

}  // namespace
