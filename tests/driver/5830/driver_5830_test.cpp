// The 5830 build as a host drives it: loaded by path, opened on the independent test media
// server (with_hub_server.sh), which streams the ffmpeg-made fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/plugin_host.h"
#include "fixtures/files.h"
#include "peers/hub_control.h"
#include "peers/hub_test_support.h"
#include "share/net_protocol.h"

using hub::Hex;
using hub::Le32;
using hub::MessageHeader;
using hub::Unhex;

namespace {

// ffprobe's view of the fixtures: picture and audio parameters, and where each access unit
// or audio frame lies in its file.
struct Facts {
  // One "video" or "audio" line of the facts file. pos and size are the byte offset and length of
  // that frame in the fixture file of its own kind, so video and audio offsets are unrelated.
  struct Frame {
    std::string kind;
    size_t pos;
    size_t size;
  };
  std::map<std::string, int> values;
  std::vector<Frame> frames;
};

// Reads one fact per line as fields split by white space; blank lines and lines starting with '#'
// are skipped. A line such as "video 0 812" becomes a Frame at offset 0 with 812 bytes, and
// "video_width 320" becomes values["video_width"] = 320. Frames keep the order of the file, which
// the media test relies on.
Facts ReadFacts() {
  Facts facts;
  std::istringstream lines(fixtures::ReadFixture("hub_media_facts.txt"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string key;
    if (!(fields >> key) || key[0] == '#') continue;
    if (key == "video" || key == "audio") {
      Facts::Frame frame{key, 0, 0};
      fields >> frame.pos >> frame.size;
      facts.frames.push_back(frame);
    } else {
      fields >> facts.values[key];
    }
  }
  return facts;
}

// Empty text gives no parts and a trailing separator adds none, so "a;b;" gives two parts, while
// "a;;b" keeps the empty one in the middle. A reply that lists no frames therefore counts as zero.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, separator)) out.push_back(part);
  return out;
}

class Driver5830Test : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running. The tests call their first connection
  // 1, so the hub is reset before the driver can connect.
  void SetUp() override {
    ASSERT_TRUE(m_hub.Ok()) << "run under tests/peers/with_hub_server.sh";
    ASSERT_TRUE(m_hub.Reset());
    ASSERT_TRUE(m_host.IsLoaded()) << PluginHost::BuildPath("5830");
    ASSERT_EQ(m_host.Create(), DRVRET_OK);
    ASSERT_EQ(m_host.SetCallbacks(), DRVRET_OK);
  }

  ConnectParam Param(int port = 0) { return hub::ServerParam(m_hub, port); }

  // The refused-port test is the one that passes a port; with the default 0 the connection goes to
  // the hub.
  int Open(int* result, int port = 0) {
    ConnectParam param = Param(port);
    return m_host.Open(&param, result);
  }

  // Starts from -1, a value no test expects, so a driver that answers OK without writing the flags
  // is caught.
  int Flags() {
    int flags = -1;
    EXPECT_EQ(m_host.GetFlags(&flags), DRVRET_OK);
    return flags;
  }

  // The hub gives the codec configuration as hex text. It is turned back into raw bytes, which can
  // be compared directly with the tail of a format block.
  std::string FixtureConfig(const char* name) {
    return Unhex(hub::Control::Field(m_hub.Request(R"({"cmd":"fixture_config"})"), name));
  }

  // Members are built in this order and destroyed in reverse: Winsock use begins before the
  // control connection and the plug-in exist, and ends after both are gone.
  hub::WinsockUser m_winsock;
  hub::Control m_hub;
  PluginHost m_host{PluginHost::BuildPath("5830")};
};

// The server's steps for one connection: take the hello, take the login, then answer with a stream
// described by the fixtures. The name "cam" is what later fixture_media steps refer to.
const char kFixtureLogin[] =
    R"([{"op":"hello"},{"op":"login"},{"op":"reply","stream":{"fixture":true,"name":"cam"}}])";

TEST_F(Driver5830Test, DescribesItself) {
  GUID guid{};
  EXPECT_EQ(m_host.Call(DRVMSG_GET_DRIVER_GUID, &guid), DRVRET_OK);
  const GUID driver = {0xE59223F8, 0xE38D, 0x4931, {0xA7, 0x82, 0xF4, 0xAC, 0xD1, 0x94, 0x38, 0x84}};
  EXPECT_EQ(std::memcmp(&guid, &driver, sizeof(GUID)), 0);
  EXPECT_EQ(m_host.Call(DRVMSG_GET_CATEGORY_GUID, &guid), DRVRET_OK);
  EXPECT_EQ(std::memcmp(&guid, &DRIVER_CATEGORY_GUID, sizeof(GUID)), 0);
  char text[64] = {};
  EXPECT_EQ(m_host.Call(DRVMSG_GET_DESCRIPTION, text), DRVRET_OK);
  EXPECT_STREQ(text, "Stellavorian 5830 Driver");
  // Preset to 0 so that the 1 must come from the driver.
  int ptz = 0;
  EXPECT_EQ(m_host.Call(DRVMSG_QUERY_PTZ, &ptz), DRVRET_OK);
  EXPECT_EQ(ptz, 1);
}

// The whole road: open, formats, start, and every access unit and audio frame of the fixtures
// delivered with the server's time stamps and flags, byte for byte, on the client's thread.
TEST_F(Driver5830Test, DeliversTheServersMediaAsAHostSeesIt) {
  const Facts facts = ReadFacts();
  const std::string video = fixtures::ReadFixture("hub_video_320x180.h264");
  const std::string audio = fixtures::ReadFixture("hub_audio_44100_stereo.aac");
  ASSERT_FALSE(video.empty());
  ASSERT_FALSE(audio.empty());

  ASSERT_TRUE(m_hub.Push(kFixtureLogin));
  int result = -1;
  ASSERT_EQ(Open(&result), DRVRET_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Flags(), MEDIA_AUDIO | MEDIA_VIDEO);

  // These bytes come from the server, so the checks below compare what the driver built with what
  // it was sent.
  const std::string videoExtra = FixtureConfig("video_extra");
  const std::string audioExtra = FixtureConfig("audio_extra");
  ASSERT_FALSE(videoExtra.empty());
  CMediaType type;
  ASSERT_EQ(m_host.GetMediaType(MEDIA_VIDEO, &type), DRVRET_OK);
  EXPECT_TRUE(IsEqualGUID(type.majortype, MEDIATYPE_Video));
  EXPECT_TRUE(IsEqualGUID(type.formattype, FORMAT_VideoInfo));
  // The format block is a VIDEOINFOHEADER with the codec configuration directly behind it. The
  // size is asserted because the string comparison below reads that many bytes past the header.
  ASSERT_EQ(type.cbFormat, sizeof(VIDEOINFOHEADER) + videoExtra.size());
  const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
  EXPECT_EQ(vih->bmiHeader.biWidth, facts.values.at("video_width"));
  EXPECT_EQ(vih->bmiHeader.biHeight, facts.values.at("video_height"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(type.pbFormat) + sizeof(VIDEOINFOHEADER), videoExtra.size()),
            videoExtra);

  ASSERT_EQ(m_host.GetMediaType(MEDIA_AUDIO, &type), DRVRET_OK);
  EXPECT_TRUE(IsEqualGUID(type.majortype, MEDIATYPE_Audio));
  // A WAVEFORMATEX takes 18 bytes and two configuration bytes follow it, which makes 20. The tail
  // is read at offset 18 below.
  ASSERT_EQ(type.cbFormat, 20u);
  const WAVEFORMATEX* wfx = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
  EXPECT_EQ(wfx->wFormatTag, 1);
  EXPECT_EQ(wfx->nChannels, facts.values.at("audio_channels"));
  EXPECT_EQ(static_cast<int>(wfx->nSamplesPerSec), facts.values.at("audio_sample_rate"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(type.pbFormat) + 18, 2), audioExtra);

  // The driver is started before the server is told to send, so it is already delivering when the
  // first frame arrives.
  ASSERT_EQ(m_host.Start(), DRVRET_OK);
  ASSERT_TRUE(m_hub.Do(1, R"([{"op":"fixture_media","stream":"cam"}])"));
  ASSERT_TRUE(m_hub.Wait(1, "done", 0, 30000));
  // Entries are split at ';' and their fields at ':', in the order kind, time stamp, flags, file
  // offset, size. "video:40:1:0:812" would be a video unit with time stamp 40 and flags 1, made of
  // the first 812 bytes of the video file.
  const std::vector<std::string> sent =
      Split(hub::Control::Field(m_hub.Request(R"({"cmd":"sent","conn":1})"), "frames"), ';');
  ASSERT_EQ(sent.size(), facts.frames.size());
  // The server being done does not mean the host has been called for every frame, so the test
  // waits for the full count before it stops the driver.
  ASSERT_TRUE(m_host.WaitForSamples(sent.size(), hub::kWaitMs));
  EXPECT_EQ(m_host.Stop(), DRVRET_OK);
  EXPECT_EQ(m_host.Close(), DRVRET_OK);

  const auto samples = m_host.Samples();
  ASSERT_EQ(samples.size(), sent.size());
  // Two cursors into facts.frames, 0 for audio and 1 for video, because the server may interleave
  // the kinds differently from the facts file. With facts video, audio, video, the first video
  // unit matches entry 0, the second steps over entry 1 and matches entry 2, and the audio cursor
  // independently moves from 0 to 1.
  std::vector<size_t> next = {0, 0};
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(sent[i]);
    const std::vector<std::string> f = Split(sent[i], ':');
    ASSERT_EQ(f.size(), 5u);
    const bool isVideo = f[0] == "video";
    const size_t pos = std::stoul(f[3]);
    const size_t size = std::stoul(f[4]);
    // The server sent each kind's frames in ffprobe's order, each from where ffprobe found it.
    size_t& k = next[isVideo ? 1 : 0];
    while (k < facts.frames.size() && facts.frames[k].kind != f[0]) ++k;
    ASSERT_LT(k, facts.frames.size());
    EXPECT_EQ(facts.frames[k].pos, pos);
    EXPECT_EQ(facts.frames[k].size, size);
    ++k;

    const SampleHeader& h = samples[i].header;
    EXPECT_EQ(h.nDataType, isVideo ? SAMPLE_KIND_VIDEO : SAMPLE_KIND_AUDIO);
    EXPECT_EQ(h.llTimeStamp, std::stoll(f[1]));
    EXPECT_EQ(h.nFlags, std::stoi(f[2]));
    ASSERT_EQ(static_cast<size_t>(h.nLength), size);
    const std::string& file = isVideo ? video : audio;
    // The bytes are compared as BYTE because plain char may be signed: 0xFF would be 255 on one
    // side and -1 on the other.
    EXPECT_TRUE(std::equal(samples[i].data.begin(), samples[i].data.end(), file.begin() + pos,
                           [](BYTE a, char b) { return a == static_cast<BYTE>(b); }));
    EXPECT_NE(samples[i].threadId, GetCurrentThreadId());
    // Every sample must come from the same thread, so a host sees the callbacks one after another.
    EXPECT_EQ(samples[i].threadId, samples[0].threadId);
  }
}

// The first script answers the login with status 1, and the driver must then connect a second time
// and log in as version 2.0. Each pushed script serves one connection, so the two are pushed in
// that order.
TEST_F(Driver5830Test, OpensOnAServerThatServesOnlyVersion2) {
  ASSERT_TRUE(m_hub.Push(R"([{"op":"hello"},{"op":"login"},{"op":"reply","status":1}])"));
  ASSERT_TRUE(m_hub.Push(kFixtureLogin));
  int result = -1;
  ASSERT_EQ(Open(&result), DRVRET_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Flags(), MEDIA_AUDIO | MEDIA_VIDEO);
  ASSERT_TRUE(m_hub.Wait(2, "done", 0, hub::kWaitMs));
  // Message 0 of the second connection is the hello. Its payload is the version text padded with
  // zeros to 32 bytes: 3 characters and 29 zeros.
  EXPECT_EQ(hub::Control::Field(m_hub.Request(R"({"cmd":"message","conn":2,"index":0})"), "payload"),
            Hex("2.0" + std::string(29, '\0')));
  CMediaType type;
  ASSERT_EQ(m_host.GetMediaType(MEDIA_VIDEO, &type), DRVRET_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(type.pbFormat) + sizeof(VIDEOINFOHEADER),
                        type.cbFormat - sizeof(VIDEOINFOHEADER)),
            FixtureConfig("video_extra"));
}

// Both opens run on the same driver. The second starts while the video type of the first is still
// held, so flags of 0 also show that a new open drops the old types.
TEST_F(Driver5830Test, BuildsOnlyTheTypesTheStreamDescribes) {
  ASSERT_TRUE(m_hub.Push(
      R"([{"op":"hello"},{"op":"login"},{"op":"reply","stream":{"fixture":true,"audio_codec":-1}}])"));
  int result = -1;
  ASSERT_EQ(Open(&result), DRVRET_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Flags(), MEDIA_VIDEO);

  // Neither type: the open still succeeds.
  ASSERT_TRUE(m_hub.Push(
      R"([{"op":"hello"},{"op":"login"},{"op":"reply","stream":{"audio_codec":4,"video_codec":1}}])"));
  result = -1;
  ASSERT_EQ(Open(&result), DRVRET_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Flags(), 0);
}

TEST_F(Driver5830Test, AFailedOpenLeavesTheResultAlone) {
  // A successful open writes 0, so this value can survive only if the driver does not touch the
  // result.
  int result = 12345;
  EXPECT_EQ(Open(&result, m_hub.RefusedPort()), DRVRET_FAIL);
  EXPECT_EQ(result, 12345);
  EXPECT_EQ(Flags(), 0);
  // No connect block: refused, not read.
  EXPECT_EQ(m_host.Open(nullptr, &result), DRVRET_FAIL);
  EXPECT_EQ(result, 12345);
}

// A server that drips its login replies, one byte every 50 ms (30 s for each reply), cannot hold
// the open: each exchange ends with the client's 500 ms time-out, the 3.0 login and then the 2.0
// fallback, so the open fails after about two of them and the connects.
TEST_F(Driver5830Test, AServerThatDripsItsLoginRepliesCannotHoldTheOpen) {
  const char drip[] = R"([{"op":"hello"},{"op":"login"},{"op":"reply","drip_ms":50}])";
  ASSERT_TRUE(m_hub.Push(drip));
  // Pushed twice because the 2.0 fallback uses a connection of its own, and that one must drip as
  // well.
  ASSERT_TRUE(m_hub.Push(drip));
  int result = 12345;
  const DWORD start = GetTickCount();
  EXPECT_EQ(Open(&result), DRVRET_FAIL);
  // Unsigned subtraction gives the right span even if the tick count wraps between the two
  // readings.
  const DWORD spent = GetTickCount() - start;
  EXPECT_EQ(result, 12345);
  // Two time-outs take about 1000 ms, which leaves some 3000 ms for the connects and a slow
  // machine, yet is far below the 30 s that one dripped reply would need.
  EXPECT_LT(spent, 4000u);
  // On both connections the login, message 1, did go out and the driver then hung up, so the
  // failure comes from the reply and not from an earlier step.
  for (int conn : {1, 2}) {
    SCOPED_TRACE(conn);
    EXPECT_TRUE(m_hub.Wait(conn, "eof", 0, hub::kWaitMs));
    EXPECT_EQ(hub::Control::Field(m_hub.Request(R"({"cmd":"message","conn":)" + std::to_string(conn) +
                                                R"(,"index":1})"),
                                  "type"),
              "1");
  }
}

// Key frame, every PTZ command with the host's speed, PTZ data and user data reach the server
// byte for byte; refused PTZ data sends nothing; every answer is DRVRET_OK.
TEST_F(Driver5830Test, ForwardsTheHostsRequests) {
  int result = -1;
  ASSERT_EQ(Open(&result), DRVRET_OK);
  ASSERT_TRUE(m_hub.Wait(1, "done", 0, hub::kWaitMs));

  // Built up in step with the calls. Both the bytes and their order are compared at the end, so
  // each accepted call needs its message added here, in the same place.
  std::string expected;
  EXPECT_EQ(m_host.Call(DRVMSG_KEY_FRAME), DRVRET_OK);
  expected += MessageHeader(9, 0);
  EXPECT_EQ(m_host.CallValues(DRVMSG_SET_PTZ_SPEED, 2), DRVRET_OK);
  // PTZ_STOP to PTZ_PRESET_CLEAR, then a command whose high half is all ones (-1).
  for (int command = 0; command <= 9; ++command) {
    const int param = 100 + command;
    // The high half is the command and the low half must not reach the server. Command 3 is passed
    // as 0x00031234 and goes out as 3, speed 2, parameter 103 and 0.
    EXPECT_EQ(m_host.CallValues(DRVMSG_PTZ_CONTROL, command << 16 | 0x1234, param), DRVRET_OK);
    expected += MessageHeader(10, 16) + Le32(command) + Le32(2) + Le32(param) + Le32(0);
  }
  EXPECT_EQ(m_host.CallValues(DRVMSG_PTZ_CONTROL, static_cast<intptr_t>(0xFFFF0005u), 3), DRVRET_OK);
  // The high half 0xFFFF is read as a signed 16-bit -1 and widened to 32 bits, hence 0xFFFFFFFF.
  // The low half, 5, is dropped as before.
  expected += MessageHeader(10, 16) + Le32(0xFFFFFFFFu) + Le32(2) + Le32(3) + Le32(0);

  // One byte longer than the longest PTZ data the driver forwards. Lengths 1265 and -1 are
  // answered with DRVRET_OK but add nothing to expected; 1264 goes through.
  std::string ptz(1265, '\0');
  // 13 is odd, so the pattern runs through all 256 byte values before it repeats, and lost or
  // shifted bytes show up.
  for (size_t i = 0; i < ptz.size(); ++i) ptz[i] = static_cast<char>(i * 13);
  EXPECT_EQ(m_host.CallValues(DRVMSG_PTZ_DATA, reinterpret_cast<intptr_t>(ptz.data()), 1265), DRVRET_OK);
  EXPECT_EQ(m_host.CallValues(DRVMSG_PTZ_DATA, reinterpret_cast<intptr_t>(ptz.data()), -1), DRVRET_OK);
  EXPECT_EQ(m_host.CallValues(DRVMSG_PTZ_DATA, reinterpret_cast<intptr_t>(ptz.data()), 1264), DRVRET_OK);
  expected += MessageHeader(11, 1264) + ptz.substr(0, 1264);
  const std::string user = "user data";
  EXPECT_EQ(m_host.CallValues(DRVMSG_USER_MESSAGE, reinterpret_cast<intptr_t>(user.data()), 9), DRVRET_OK);
  expected += MessageHeader(101, 9) + user;

  // The hello and the login take 48 and 596 bytes and come first on the connection, so the
  // requests start at offset 644.
  const size_t loginBytes = 48 + 596;
  ASSERT_TRUE(m_hub.Wait(1, "bytes", static_cast<int>(loginBytes + expected.size()), hub::kWaitMs));
  const std::string received = m_hub.Received(1);
  // The wait can end with more bytes than asked for; the exact size shows that the refused PTZ
  // data sent nothing.
  ASSERT_EQ(received.size(), loginBytes + expected.size());
  EXPECT_EQ(Hex(received.substr(loginBytes)), Hex(expected));
}

TEST_F(Driver5830Test, PassesOtherServerMessagesToTheMessageCallback) {
  int result = -1;
  ASSERT_EQ(Open(&result), DRVRET_OK);
  ASSERT_TRUE(m_hub.Do(1, R"([{"op":"message","type":60,"payload":"a1a2a3"},
      {"op":"message","type":2000,"payload":""}])"));
  // The messages arrive in the order sent, so once type 2000 is here, type 60 has been recorded
  // too.
  ASSERT_TRUE(m_host.WaitForMessages(2000, 1, hub::kWaitMs));
  auto messages = m_host.AllMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].type, 60);
  EXPECT_EQ(messages[0].payload, (std::vector<BYTE>{0xa1, 0xa2, 0xa3}));
  EXPECT_TRUE(messages[1].payload.empty());
  EXPECT_NE(messages[0].threadId, GetCurrentThreadId());
}

// A host callback that sends through the same driver while it runs, and a close while samples
// flow: no callback runs once the close has returned.
struct SendingHost {
  PluginHost* host;
  // Both counters are atomic because the driver's thread changes them while the test's thread
  // reads them.
  std::atomic<int> samples{0};
  std::atomic<int> running{0};

  // running is raised first and lowered last, so a value of 0 after a close means no callback is
  // still inside. The calls in between re-enter the driver from its own delivery thread, and would
  // hang if the driver held a lock there that sending also needs.
  static void OnSample(const SampleHeader*, const BYTE*, void* user) {
    SendingHost* self = static_cast<SendingHost*>(user);
    ++self->running;
    ++self->samples;
    const char data[] = "from callback";
    self->host->Call(DRVMSG_KEY_FRAME);
    self->host->CallValues(DRVMSG_USER_MESSAGE, reinterpret_cast<intptr_t>(data), 13);
    // Makes each callback last longer, so that a close is likely to meet one in progress.
    Sleep(1);
    --self->running;
  }
};

TEST_F(Driver5830Test, AHostCallbackMaySendAndCloseWaitsForIt) {
  SendingHost sending{&m_host};
  // Replaces the recording callback that SetUp installed.
  ASSERT_EQ(m_host.Call(DRVMSG_SET_SAMPLE_CALLBACK, reinterpret_cast<void*>(&SendingHost::OnSample), &sending),
            DRVRET_OK);
  int result = -1;
  ASSERT_EQ(Open(&result), DRVRET_OK);
  ASSERT_EQ(m_host.Start(), DRVRET_OK);
  // 500 samples at 1 ms apart take about half a second, so the close below happens while they are
  // still coming.
  ASSERT_TRUE(m_hub.Do(1, R"([{"op":"media","kind":"video","stream":"cam","size":64,"count":500,
      "interval_ms":1}])"));
  // Two login messages plus two requests from each of ten callbacks: 22 messages.
  ASSERT_TRUE(m_hub.Wait(1, "messages", 2 + 2 * 10, hub::kWaitMs));
  const std::string request = MessageHeader(9, 0) + MessageHeader(101, 13) + "from callback";
  EXPECT_EQ(m_hub.Received(1).substr(48 + 596, request.size()), request);

  EXPECT_EQ(m_host.Close(), DRVRET_OK);
  EXPECT_EQ(sending.running, 0);
  // Read after the close has returned. A callback that came later would raise the count during the
  // 100 ms sleep.
  const int delivered = sending.samples;
  Sleep(100);
  EXPECT_EQ(sending.samples, delivered);
  EXPECT_TRUE(m_hub.Wait(1, "eof", 0, hub::kWaitMs));

  // Opened again, then opened once more: the second open closes the first connection; destroy
  // waits for the last callback too.
  ASSERT_EQ(Open(&result), DRVRET_OK);
  ASSERT_EQ(Open(&result), DRVRET_OK);
  // The two opens made connections 2 and 3. The end of 2 shows the driver let go of it, and the
  // media is then asked for on 3.
  EXPECT_TRUE(m_hub.Wait(2, "eof", 0, hub::kWaitMs));
  ASSERT_EQ(m_host.Start(), DRVRET_OK);
  ASSERT_TRUE(m_hub.Do(3, R"([{"op":"media","kind":"video","stream":"cam","size":64,"count":500,
      "interval_ms":1}])"));
  ASSERT_TRUE(m_hub.Wait(3, "messages", 2 + 2 * 10, hub::kWaitMs));
  // Destroyed inside the test body, while the local object that the callback writes to still
  // exists.
  EXPECT_EQ(m_host.Destroy(), DRVRET_OK);
  EXPECT_EQ(sending.running, 0);
  const int afterDestroy = sending.samples;
  Sleep(100);
  EXPECT_EQ(sending.samples, afterDestroy);
}

}  // namespace
