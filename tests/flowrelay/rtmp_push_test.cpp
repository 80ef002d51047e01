// The exported publisher from flowrelay's exports, against a server in the test process that
// keeps what it receives: the argument checks, the tag bodies and timestamps on the wire (the
// audio clock past 2^31 ms too), the status probe and the refused publish, a failed send, servers
// that drip or chatter, a Shutdown from another thread during a send and during the close, the
// copy and the guard.
#include "flowrelay/rtmp_push.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "flowrelay/blocked_call.h"
#include "flowrelay/hostile_server.h"
#include "flowrelay/rtmp/chunk_wire.h"
#include "peers/loopback_listener.h"
#include "peers/rtmp_ingest_server.h"
#include "platform/log/log_capture.h"

struct CRtmpPushTestAccess {
  static void SetAudioFrameCount(CRtmpPush& push, int count) { push.audio_frame_count_ = count; }
};

namespace {

using Message = IngestServer::Message;

std::string H(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

unsigned char* U(std::string& s) { return reinterpret_cast<unsigned char*>(&s[0]); }
long L(const std::string& s) { return static_cast<long>(s.size()); }

const std::string kSps = H({0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80});
const std::string kPps = H({0x68, 0xCE, 0x3C, 0x80});
const std::string kIdr = H({0x65, 0x88, 0x84, 0x00, 0x33, 0x10});
const std::string kNonIdr = H({0x41, 0x9A, 0x02, 0x0C, 0x11});
const std::string kSc4 = H({0, 0, 0, 1});
const std::string kSc3 = H({0, 0, 1});
// AAC LC, 48000 Hz, stereo.
const std::string kAudioConfig = H({0x11, 0x90});

// The AVC sequence-header tag body that the configuration kSc4 kSps kSc4 kPps gives.
std::string SequenceHeader() {
  return H({0x17, 0x00, 0x00, 0x00, 0x00, 0x01, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0x00, 0x07}) + kSps +
         H({0x01, 0x00, 0x04}) + kPps;
}

std::string Raw(int n, int seed) {
  std::string out(static_cast<size_t>(n), '\0');
  for (int i = 0; i < n; i++) out[i] = static_cast<char>(i * 7 + seed);
  return out;
}

std::string Adts(const std::string& raw) {
  const int length = static_cast<int>(raw.size()) + 7;
  return H({0xFF, 0xF1, 0x4C, 0x80 | ((length >> 11) & 3), (length >> 3) & 0xFF, ((length & 7) << 5) | 0x1F, 0xFC}) +
         raw;
}

char* C(const char* text) { return const_cast<char*>(text); }

long Begin(CRtmpPush& push, int port, std::string audio = kAudioConfig, std::string video = kSc4 + kSps + kSc4 + kPps) {
  return push.BeginPush(C("127.0.0.1"), port, C("live"), C("cam"), audio.empty() ? nullptr : U(audio), L(audio),
                        video.empty() ? nullptr : U(video), L(video));
}

// Three more video and audio frames, each with that result.
void ExpectLaterFrames(CRtmpPush& push, long result) {
  std::string frame = kSc4 + kIdr;
  std::string raw = Raw(20, 1);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(push.SendVideo(U(frame), L(frame), 0, 1), result) << i;
    EXPECT_EQ(push.SendAudio(U(raw), L(raw), 0), result) << i;
  }
}

IngestServer::Options StopsReadingAfterThePublish() {
  IngestServer::Options stalled;
  stalled.stop_reading_after_publish = true;
  return stalled;
}

// More than the socket buffers take at once.
std::string BigKeyFrame() { return kSc4 + H({0x65}) + std::string(1900000, '\x5A'); }

TEST(PushArguments, ConfigurationsOutsideTheirLimitsAreRefusedBeforeAnyConnection) {
  SOCKET closed = INVALID_SOCKET;
  int port = 0;
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  // Bound but not listening: a connection is refused at once.
  closed = ListenOnLoopback(&port, false);
  ASSERT_NE(closed, INVALID_SOCKET);

  CRtmpPush push;
  std::string config = kSc4 + kSps + kSc4 + kPps;
  config.resize(513, '\x11');
  EXPECT_EQ(Begin(push, port, kAudioConfig, config), E_FAIL);
  // 512 bytes go on to connect, which fails.
  config.resize(512);
  EXPECT_EQ(Begin(push, port, kAudioConfig, config), -1);
  // Outside the AAC tables: seven channels, sampling index 14 (no rate), a single byte.
  EXPECT_EQ(Begin(push, port, H({0x12, 0x38})), E_FAIL);
  EXPECT_EQ(Begin(push, port, H({0x17, 0x10})), E_FAIL);
  EXPECT_EQ(Begin(push, port, H({0x12})), E_FAIL);
  EXPECT_EQ(push.BeginPush(C("127.0.0.1"), port, C("live"), C("cam"), nullptr, 0, nullptr, 4), E_FAIL);
  // Nothing connected: ending changes nothing.
  EXPECT_EQ(push.EndPush(), 0);
  EXPECT_EQ(push.EndPush(), 0);

  // Not connected, video without a start code is still refused and the rest is not sent.
  std::string no_start_code = kIdr;
  EXPECT_EQ(push.SendVideo(U(no_start_code), L(no_start_code), 0, 1), -1);
  std::string frame = kSc4 + kIdr;
  EXPECT_EQ(push.SendVideo(U(frame), L(frame), 0, 1), 0);
  closesocket(closed);
  WSACleanup();
}

TEST(PushWire, TagBodiesAndTimestampsAreTheOnesTheHostIsPromised) {
  IngestServer server;
  CRtmpPush push;
  ASSERT_EQ(Begin(push, server.port()), 0);
  // Its answer to the publish is then waiting for the first frame's probe.
  ASSERT_TRUE(server.WaitPublished(5000));

  // 4-byte start codes before the SPS and PPS, a 3-byte one before the IDR slice: only the slice goes.
  std::string key = kSc4 + kSps + kSc4 + kPps + kSc3 + kIdr;
  EXPECT_EQ(push.SendVideo(U(key), L(key), 7, 1), 0);
  std::vector<std::string> raws = {Raw(300, 1), Raw(200, 2), Raw(250, 3)};
  for (std::string& raw : raws) EXPECT_EQ(push.SendAudio(U(raw), L(raw), 5000), 0);
  std::string p = kSc4 + kNonIdr + kSc4 + H({0x06, 0x05, 0x01, 0x80});
  EXPECT_EQ(push.SendVideo(U(p), L(p), 999, 0), 0);
  // Too long for an ADTS header: refused and not counted.
  std::string too_long = Raw(8185, 4);
  EXPECT_EQ(push.SendAudio(U(too_long), L(too_long), 0), -1);
  // ADTS data goes as it is, several frames on one timestamp (the fourth frame: 85 ms).
  std::string adts = Adts(Raw(100, 5)) + Adts(Raw(90, 6));
  EXPECT_EQ(push.SendAudio(U(adts), L(adts), 0), 0);
  // ADTS data cut short is refused before it goes out; it counts, and the connection goes on.
  std::string cut = Adts(Raw(100, 7)).substr(0, 50);
  EXPECT_EQ(push.SendAudio(U(cut), L(cut), 0), -1);
  EXPECT_EQ(push.SendVideo(U(p), L(p), 0, 0), 0);

  push.Shutdown();
  EXPECT_EQ(push.SendVideo(U(key), L(key), 0, 1), 0);
  EXPECT_EQ(push.SendAudio(U(raws[0]), L(raws[0]), 0), 0);
  EXPECT_EQ(push.EndPush(), 0);

  const std::vector<Message> got = server.Finish();
  struct Want {
    int type;
    int64_t timestamp;
    std::string body;
  };
  const std::string a = H({0xA3, 0x01});
  const std::vector<Want> wants = {
      {9, 0, SequenceHeader()},
      // The server's status to the publish was waiting: the sequence header goes again first.
      {9, 0, SequenceHeader()},
      {9, 7, H({0x17, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06}) + kIdr},
      {8, 21, H({0xA3, 0x00, 0x11, 0x90})},
      {8, 21, a + raws[0]},
      {8, 43, a + raws[1]},
      {8, 64, a + raws[2]},
      // Stamped with the last audio frame's time, not the caller's; the SEI is dropped.
      {9, 64, H({0x27, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05}) + kNonIdr},
      {8, 85, a + Raw(100, 5)},
      {8, 85, a + Raw(90, 6)},
      {9, 107, H({0x27, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05}) + kNonIdr},
  };
  ASSERT_EQ(got.size(), wants.size());
  for (size_t i = 0; i < wants.size(); i++) {
    EXPECT_EQ(got[i].type, wants[i].type) << i;
    EXPECT_EQ(got[i].timestamp, wants[i].timestamp) << i;
    EXPECT_EQ(got[i].stream_id, 1) << i;
    EXPECT_EQ(got[i].body, wants[i].body) << i;
  }
}

TEST(PushWire, APushWithoutConfigurationsSendsNoSequenceHeaderAndCannotStampAudio) {
  IngestServer server;
  CRtmpPush push;
  ASSERT_EQ(Begin(push, server.port(), "", ""), 0);
  std::string frame = kSc3 + kIdr;
  EXPECT_EQ(push.SendVideo(U(frame), L(frame), 40, 1), 0);
  std::string raw = Raw(10, 1);
  EXPECT_EQ(push.SendAudio(U(raw), L(raw), 0), -1);
  push.EndPush();
  const std::vector<Message> got = server.Finish();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].timestamp, 40);
  EXPECT_EQ(got[0].body, H({0x17, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06}) + kIdr);
}

// RTMP time stamps are 32 bits and wrap: the audio clock runs on past 2^31 ms (24.8 days) and
// wraps at 2^32 ms, and video goes on taking its stamp. Read from the chunk headers as sent: a
// type-0 header on the audio or video chunk stream, the stamp in its extended field.
TEST(PushWire, TheAudioClockRunsOnPastTwentyFourDaysAndWrapsAtThirtyTwoBits) {
  struct Case {
    // At 48000 Hz frame n is stamped n x 64 / 3 ms: the stamps of the next three frames.
    int frames_before;
    uint32_t stamps[3];
  } cases[] = {
      {100663294, {0x7FFFFFEB, 0x80000000, 0x80000015}},
      {201326590, {0xFFFFFFEB, 0, 21}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.frames_before);
    IngestServer server;
    CRtmpPush push;
    ASSERT_EQ(Begin(push, server.port()), 0);
    CRtmpPushTestAccess::SetAudioFrameCount(push, t.frames_before);
    std::string raw = Raw(20, 1);
    std::string picture = kSc4 + kNonIdr;
    const std::string audio = H({0xA3, 0x01}) + raw;
    const std::string video = H({0x27, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05}) + kNonIdr;
    std::vector<std::string> expected;
    auto audio_frame = [&](uint32_t stamp) {
      EXPECT_EQ(push.SendAudio(U(raw), L(raw), 0), 0);
      expected.push_back(wire::Fmt0(7, stamp, L(audio), 8, 1) + audio);
    };
    auto video_frame = [&](uint32_t stamp) {
      EXPECT_EQ(push.SendVideo(U(picture), L(picture), 0, 0), 0);
      expected.push_back(wire::Fmt0(6, stamp, L(video), 9, 1) + video);
    };
    audio_frame(t.stamps[0]);
    video_frame(t.stamps[0]);
    audio_frame(t.stamps[1]);
    audio_frame(t.stamps[2]);
    video_frame(t.stamps[2]);
    EXPECT_EQ(push.EndPush(), 0);
    server.Finish();
    const std::string& sent = server.ReceivedBytes();
    size_t at = 0;
    for (size_t i = 0; i < expected.size(); i++) {
      at = sent.find(expected[i], at);
      ASSERT_NE(at, std::string::npos) << "message " << i << " with its stamp";
    }
  }
}

// nginx answers a stream name already in use so, and keeps the socket open.
TEST(PushWire, APublishThatTheServerRefusesFailsTheNextFrameAndEveryLaterOne) {
  IngestServer::Options refused;
  refused.level = "error";
  refused.code = "NetStream.Publish.BadName";
  IngestServer server(refused);
  CRtmpPush push;
  ASSERT_EQ(Begin(push, server.port()), 0);
  ASSERT_TRUE(server.WaitPublished(5000));
  ExpectLaterFrames(push, -1);
  std::string frame = kSc4 + kIdr;
  // The host's own Shutdown still quiets the frames.
  push.Shutdown();
  EXPECT_EQ(push.SendVideo(U(frame), L(frame), 0, 1), 0);
  EXPECT_EQ(push.EndPush(), 0);
  // Only the sequence header of the connect went out.
  EXPECT_EQ(server.Finish().size(), 1u);
}

// What a server may say with its status to the publish: the probe reads every message already
// received, in the socket or in the reader's buffer, so that a refusal behind other messages is
// seen and a start sends the sequence header again; a status cut off inside its message leaves
// the reader inside a chunk, which ends the connection.
TEST(PushWire, TheProbeSeesEveryStatusWaitingAndAStatusCutShortEndsTheConnection) {
  using namespace server_replies;
  const std::string stream_begin = wire::UserControl(0, 1);
  const std::string bw_done = Msg(20, Cat({Str("onBWDone"), Num(0), Null()}));
  std::string burst;
  for (int i = 0; i < 300; i++) burst += bw_done;
  struct Case {
    const char* what;
    const char* level;
    std::string before;
    int split_ms;
    // The frames that may still return 0 before the result holds for every later one.
    int frames_before;
    long result;
    size_t sequence_headers;
  } cases[] = {
      {"StreamBegin, then a refusal", "error", stream_begin, 0, 0, -1, 1},
      {"onBWDone, then a refusal", "error", bw_done, 0, 0, -1, 1},
      {"a burst of calls, then a refusal", "error", burst, 0, 10, -1, 1},
      {"a refusal 2.5 s in the making", "error", "", 2500, 0, -1, 1},
      {"StreamBegin, then the start", "status", stream_begin, 0, 0, 0, 2},
      {"the start 2.5 s in the making", "status", "", 2500, 0, -1, 1},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    IngestServer::Options options;
    options.level = t.level;
    options.before_status = t.before;
    options.split_status_ms = t.split_ms;
    IngestServer server(options);
    CRtmpPush push;
    ASSERT_EQ(Begin(push, server.port()), 0);
    ASSERT_TRUE(server.WaitPublished(5000));
    std::string frame = kSc4 + kIdr;
    int zeros = 0;
    for (; zeros <= t.frames_before && push.SendVideo(U(frame), L(frame), 0, 1) == 0; zeros++) {
    }
    if (t.result == 0) {
      EXPECT_EQ(zeros, t.frames_before + 1);
    } else {
      EXPECT_LE(zeros, t.frames_before);
    }
    ExpectLaterFrames(push, t.result);
    // A failed connection is shut down, and the server sees the end.
    if (t.result != 0) {
      EXPECT_TRUE(server.WaitGone(5000));
    }
    EXPECT_EQ(push.EndPush(), 0);
    size_t sequence_headers = 0;
    for (const Message& m : server.Finish()) sequence_headers += m.body == SequenceHeader() ? 1 : 0;
    EXPECT_EQ(sequence_headers, t.sequence_headers);
  }
}

// A send cut off inside its message leaves the server a chunk stream it cannot read on: the
// connection is shut down, so that the server lets the stream go, and every later frame fails
// until EndPush, so that the host reconnects.
TEST(PushWire, AFailedSendShutsTheConnectionDownAndEveryLaterFrameFails) {
  IngestServer server(StopsReadingAfterThePublish());
  CRtmpPush push;
  ASSERT_EQ(Begin(push, server.port()), 0);
  ASSERT_TRUE(server.WaitPublished(5000));
  // A time-out strikes inside a frame.
  std::string big = BigKeyFrame();
  long ret = 0;
  for (int i = 0; i < 100 && (ret = push.SendVideo(U(big), L(big), i * 40, 1)) == 0; i++) {
  }
  ASSERT_EQ(ret, -1);
  ExpectLaterFrames(push, -1);
  server.Release();
  EXPECT_TRUE(server.WaitGone(5000));
  std::string frame = kSc4 + kIdr;
  push.Shutdown();
  EXPECT_EQ(push.SendVideo(U(frame), L(frame), 0, 1), 0);
  EXPECT_EQ(push.EndPush(), 0);
}

TEST(PushThreads, AShutdownFromAnotherThreadBreaksASendBlockedOnAServerThatStoppedReading) {
  IngestServer server(StopsReadingAfterThePublish());
  CRtmpPush push;
  ASSERT_EQ(Begin(push, server.port()), 0);
  ASSERT_TRUE(server.WaitPublished(5000));
  std::string big = BigKeyFrame();
  auto sender = std::async(std::launch::async, [&] {
    for (int i = 0; i < 200; i++) {
      const long ret = push.SendVideo(U(big), L(big), i * 40, 1);
      if (ret != 0) return static_cast<int>(ret);
    }
    return 0;
  });
  // The send time-out is 2000 ms: the shutdown, not the time-out, ends the send.
  blocked_call::ExpectShutdownEnds(
      sender, 400,
      [&] {
        push.Shutdown();
        return 0;
      },
      -1);
  EXPECT_EQ(push.SendVideo(U(big), L(big), 0, 1), 0);
  EXPECT_EQ(push.EndPush(), 0);
  server.Release();
}

// Shutdown on a second thread, over and over from before close begins until after it returns,
// so that the calls overlap every step of the close.
template <class Close>
void ShutDownThroughout(CRtmpPush* push, Close close) {
  std::atomic<bool> closed{false};
  std::atomic<int> calls{0};
  std::thread shutter([&] {
    do {
      push->Shutdown();
      calls++;
    } while (!closed);
  });
  while (calls == 0) std::this_thread::yield();
  close();
  closed = true;
  shutter.join();
}

TEST(PushThreads, AShutdownOverlappingTheCloseFindsTheConnectionWholeOrGone) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  int refusing = 0;
  const SOCKET bound = ListenOnLoopback(&refusing, false);
  ASSERT_NE(bound, INVALID_SOCKET);
  // A BeginPush that fails closes what it opened.
  for (int i = 0; i < 2000; i++) {
    CRtmpPush push;
    ShutDownThroughout(&push, [&] { EXPECT_EQ(Begin(push, refusing), -1); });
  }
  closesocket(bound);

  // EndPush and the destructor close a connected push; the host owns the object's memory, which
  // outlives the destructor.
  constexpr int kConnected = 600;
  IngestServer::Options many;
  many.connections = kConnected;
  IngestServer server(many);
  alignas(CRtmpPush) unsigned char memory[sizeof(CRtmpPush)];
  for (int i = 0; i < kConnected; i++) {
    CRtmpPush* push = new (memory) CRtmpPush();
    ASSERT_EQ(Begin(*push, server.port()), 0) << i;
    ShutDownThroughout(push, [&] {
      if (i % 2 == 0) {
        EXPECT_EQ(push->EndPush(), 0);
      }
      push->~CRtmpPush();
    });
  }
  WSACleanup();
}

// The server's calls wait unread when the push ends, and the server reads only once the end is
// under way, so most of the frames are still in the publisher's send queue: they must all arrive.
TEST(PushWire, EndPushDeliversEveryFrameToAServerThatIsSlowToRead) {
  IngestServer server(StopsReadingAfterThePublish());
  CRtmpPush push;
  ASSERT_EQ(Begin(push, server.port()), 0);
  ASSERT_TRUE(server.WaitPublished(5000));
  std::vector<std::string> frames;
  for (int i = 0; i < 2; i++) frames.push_back(kSc4 + H({0x65}) + std::string(400000, static_cast<char>('A' + i)));
  for (size_t i = 0; i < frames.size(); i++) {
    EXPECT_EQ(push.SendVideo(U(frames[i]), L(frames[i]), static_cast<long>(i) * 40, 1), 0);
  }
  ASSERT_TRUE(server.SendCalls(3));
  auto release = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.Release();
  });
  EXPECT_EQ(push.EndPush(), 0);
  release.get();

  const std::vector<Message> got = server.Finish();
  // The first frame's probe read the publish status and sent the sequence header again.
  ASSERT_EQ(got.size(), 4u);
  for (size_t i = 0; i < frames.size(); i++) {
    EXPECT_TRUE(got[2 + i].body == H({0x17, 0x01, 0x00, 0x00, 0x00, 0x00, 0x06, 0x1A, 0x81}) + frames[i].substr(4)) << i;
  }
}

// Each exchange of the connect ends within the publisher's time-out of 2000 ms however the
// server paces its bytes, so one that drips or chatters instead of answering fails the push
// within about 2 s.
TEST(PushBegin, AServerThatDripsOrChattersFailsTheBeginWithinTwoSeconds) {
  using namespace hostile_server;
  ExpectEachStallFailsWithin({{Answered::kNothing, DripsTheHandshake},
                              {Answered::kHandshake, PingsFiveThousandTimesASecond},
                              {Answered::kHandshake, SendsAnEmptyMessageEveryPointFourSeconds},
                              {Answered::kConnect, DripsAMessage}},
                             [](ScriptServer& server) {
                               CRtmpPush push;
                               return Begin(push, server.port());
                             },
                             1900, 3000);
}

// The status probe of a frame reads one message within the 2000 ms time-out however the server
// paces it: a dripped message or empty ones hold the frame no longer.
TEST(PushProbe, AServerThatDripsOrChattersMidStreamHoldsAFrameAtMostTwoSeconds) {
  using namespace hostile_server;
  for (Misbehaviour misbehave : {DripsAMessage, SendsAnEmptyMessageEveryPointFourSeconds}) {
    ScriptServer server(Script(Answered::kCreateStream, misbehave));
    CRtmpPush push;
    ASSERT_EQ(Begin(push, server.port()), 0);
    std::string frame = kSc4 + kIdr;
    // Until a byte of the server's is waiting on the socket the probe reads nothing.
    int64_t longest = 0;
    for (int i = 0; i < 100 && longest < 1000; i++) {
      const blocked_call::Clock::time_point start = blocked_call::Clock::now();
      push.SendVideo(U(frame), L(frame), i * 40, 1);
      longest = std::max(longest, blocked_call::MsSince(start));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(longest, 1900);
    EXPECT_LT(longest, 3000);
  }
}

TEST(PushCopy, AnAssignedObjectTakesTheConfigurationButNeverTheConnectionOrBuffers) {
  IngestServer server;
  CRtmpPush pushing;
  ASSERT_EQ(Begin(pushing, server.port()), 0);
  ASSERT_TRUE(server.WaitPublished(5000));
  {
    CRtmpPush copy;
    copy = pushing;
    // Not connected: nothing goes out, and its end closes nothing of the original's.
    std::string frame = kSc4 + kIdr;
    EXPECT_EQ(copy.SendVideo(U(frame), L(frame), 0, 1), 0);
    copy = copy;
  }
  std::string frame = kSc4 + kIdr;
  EXPECT_EQ(pushing.SendVideo(U(frame), L(frame), 80, 1), 0);
  EXPECT_EQ(pushing.EndPush(), 0);
  const std::vector<Message> got = server.Finish();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].timestamp, 80);
}

// Only the Windows build turns a bad pointer into a structured exception.
TEST(PushGuard, AFaultInASendIsRecordedAndEndsTheProcess) {
  if (sizeof(void*) != 4) GTEST_SKIP() << "structured exceptions from access faults exist in the Windows build";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  LogCapture capture;
  EXPECT_EXIT(
      {
        CRtmpPush push;
        push.SendVideo(reinterpret_cast<unsigned char*>(16), 100, 0, 1);
      },
      ::testing::ExitedWithCode(1), "");
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 2u);
  ASSERT_EQ(records[0].size(), 4u);
  EXPECT_EQ(records[0][0], "CatchException");
  EXPECT_NE(records[0][1], "0x0");
  EXPECT_NE(records[0][2].find("rtmp_push.cpp"), std::string::npos);
  EXPECT_GT(std::stoi(records[0][3]), 0);
  ASSERT_EQ(records[1].size(), 5u);
  EXPECT_EQ(records[1][0], "WriteData");
  EXPECT_EQ(records[1][2], "RtmpPushVideo");
  EXPECT_EQ(records[1][3], "0x10");
  EXPECT_EQ(records[1][4], "100");
}

}  // namespace
