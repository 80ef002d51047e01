// The pull client against the independent test media server (with_hub_server.sh): login and
// fallback, media and other messages, requests, the UDP mode, shutdown and the thread guards.
#include "hubserver/pull_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "peers/hub_control.h"
#include "peers/hub_test_support.h"
#include "platform/log/log_capture.h"

using hub::Hex;
using hub::Le32;
using hub::MessageHeader;
using hub::Unhex;

namespace {

// Takes the length explicitly, so zero bytes inside the data are kept and compared like any
// others.
std::string Bytes(const BYTE* data, size_t n) { return std::string(reinterpret_cast<const char*>(data), n); }

// What the client's callbacks delivered, with the thread each ran on.
class Recorder {
 public:
  // Header and data are copied inside the callback, so a test can look at them after the callback
  // has returned.
  struct Sample {
    SampleHeader header;
    std::string data;
    DWORD thread;
  };
  struct Message {
    int type;
    std::string payload;
    DWORD thread;
  };

  // Both callbacks get this recorder as their user pointer, which the static functions below cast
  // back.
  void Attach(CPullClient* client) {
    client->SetSampleCallback(OnSample, this);
    client->SetMessageCallback(OnMessage, this);
  }

  // n counts from the recorder's creation, not from this call, so samples that arrived earlier
  // satisfy it at once. It returns false when the time runs out; tests also use that the other way
  // round, asking for one sample too many to show that nothing more comes.
  bool WaitSamples(size_t n, int ms = hub::kWaitMs) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_cond.wait_for(hold, std::chrono::milliseconds(ms), [&] { return m_samples.size() >= n; });
  }
  bool WaitMessages(size_t n, int ms = hub::kWaitMs) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_cond.wait_for(hold, std::chrono::milliseconds(ms), [&] { return m_messages.size() >= n; });
  }
  // Returns a copy made under the lock, so the client's thread may go on appending while the test
  // walks the result.
  std::vector<Sample> Samples() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_samples;
  }
  std::vector<Message> Messages() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_messages;
  }

  // Runs inside every sample callback, after the sample is recorded.
  std::function<void(const SampleHeader&)> m_onSample;
  // Number of sample callbacks in progress, the hook included. It goes up before the sample is
  // recorded and down after the hook returns, so 0 after a disconnect means that no callback was
  // left half-way.
  std::atomic<int> m_running{0};

 private:
  static void OnSample(const SampleHeader* header, const BYTE* data, void* user) {
    Recorder* self = static_cast<Recorder*>(user);
    ++self->m_running;
    {
      // The lock covers only the recording. The hook runs after its release, so a slow hook does
      // not hold up a waiting test thread; in return, WaitSamples(n) can come back while the hook
      // of sample n is still running.
      std::lock_guard<std::mutex> hold(self->m_lock);
      self->m_samples.push_back({*header, Bytes(data, static_cast<size_t>(header->nLength)), GetCurrentThreadId()});
      self->m_cond.notify_all();
    }
    if (self->m_onSample) self->m_onSample(*header);
    --self->m_running;
  }
  static void OnMessage(int type, const BYTE* payload, int length, void* user) {
    Recorder* self = static_cast<Recorder*>(user);
    std::lock_guard<std::mutex> hold(self->m_lock);
    self->m_messages.push_back({type, Bytes(payload, static_cast<size_t>(length)), GetCurrentThreadId()});
    self->m_cond.notify_all();
  }

  std::mutex m_lock;
  std::condition_variable m_cond;
  std::vector<Sample> m_samples;
  std::vector<Message> m_messages;
};

// Each test starts from a reset server, so the connection numbers that tests pass to the hub begin
// at 1 again.
class PullClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes the framework skip the test body, so without a server each
    // test fails here with the hint instead of at its first connection.
    ASSERT_TRUE(m_hub.Ok()) << "run under tests/peers/with_hub_server.sh";
    ASSERT_TRUE(m_hub.Reset());
  }

  ConnectParam Param(int port = 0) { return hub::ServerParam(m_hub, port); }

  // Connects with the server's default script (hello, login, accepting reply) and delivers.
  void ConnectDelivering(CPullClient* client, Recorder* recorder) {
    // The callbacks are set before connecting, so they are in place before the client has a thread
    // that could call them.
    recorder->Attach(client);
    ConnectParam param = Param();
    ASSERT_EQ(client->Connect(&param), 0);
    // Media that arrives before this call is dropped, so the tests send theirs only after this
    // helper has returned.
    client->StartDeliver();
    // Waits for connection 1 by number, so the helper fits only the first connection after a
    // reset. Once the login script is done, the steps a test adds follow it in order.
    ASSERT_TRUE(m_hub.Wait(1, "done", 0, hub::kWaitMs));
  }

  // The I-th whole message the client sent on connection conn, as the server framed it.
  std::string SentMessage(int conn, int index) {
    // The server returns the parsed fields, and the message is put together again from them, so a
    // test can compare header and payload with one expected string.
    std::string reply = m_hub.Request(R"({"cmd":"message","conn":)" + std::to_string(conn) + R"(,"index":)" +
                                      std::to_string(index) + "}");
    // A message the server does not have becomes an empty string, which equals no expected message
    // because each of those has at least its 16-byte header.
    if (!hub::Control::IsOk(reply)) return "";
    return MessageHeader(std::stoi(hub::Control::Field(reply, "type")),
                  static_cast<uint32_t>(std::stoul(hub::Control::Field(reply, "length"))),
                  static_cast<uint32_t>(std::stoul(hub::Control::Field(reply, "seq"))),
                  std::stoi(hub::Control::Field(reply, "timestamp")), std::stoi(hub::Control::Field(reply, "flags"))) +
           Unhex(hub::Control::Field(reply, "payload"));
  }

  // Declared before the hub control, so Winsock is started before that is constructed and released
  // only after it is destroyed.
  hub::WinsockUser m_winsock;
  hub::Control m_hub;
};

// Takes the raw bytes of the whole struct, unused array ends included, so an expected value has to
// be zeroed before its fields are filled.
std::string BytesOf(const StreamInfo& info) { return std::string(reinterpret_cast<const char*>(&info), sizeof(info)); }

TEST_F(PullClientTest, LogsInWithVersion3AndKeepsTheServersStreamDescription) {
  // A pushed script serves one connection; several are used up in the order they were pushed.
  ASSERT_TRUE(m_hub.Push(R"([{"op":"hello"},{"op":"login"},{"op":"reply","stream":{"name":"cam-main",
      "audio_codec":1,"video_codec":0,"audio_extra":"1210","video_extra":"0000000167"}}])"));
  CPullClient client;
  ConnectParam param = Param();
  ASSERT_EQ(client.Connect(&param), 0);
  ASSERT_TRUE(m_hub.Wait(1, "done", 0, hub::kWaitMs));

  // The version text is padded with zeros to a fixed 32 bytes: 3 characters and 29 zeros.
  EXPECT_EQ(SentMessage(1, 0), MessageHeader(0, 32) + "3.0" + std::string(29, '\0'));
  // Skips the 16-byte header. The first 192 bytes of the login are three zero-padded fields: 32
  // bytes at offset 0, 32 at offset 32 and 128 at offset 64.
  std::string login = SentMessage(1, 1).substr(16);
  ASSERT_EQ(login.size(), 580u);
  EXPECT_EQ(login.substr(0, 32), "operator" + std::string(24, '\0'));
  EXPECT_EQ(login.substr(32, 32), "secret" + std::string(26, '\0'));
  EXPECT_EQ(login.substr(64, 128), "cam" + std::string(125, '\0'));

  const StreamInfo* info = client.GetStreamInfo();
  EXPECT_STREQ(info->szStreamName, "cam-main");
  EXPECT_EQ(info->cAudioCodec, 1);
  EXPECT_EQ(info->cVideoCodec, 0);
  // Compared by length and not as C strings, because codec data may hold zeros: the video data
  // here starts with three of them.
  EXPECT_EQ(Bytes(info->byAudioExtra, info->byAudioExtraLen), Unhex("1210"));
  EXPECT_EQ(Bytes(info->byVideoExtra, info->byVideoExtraLen), Unhex("0000000167"));
  EXPECT_EQ(client.Disconnect(), 0);
  EXPECT_TRUE(m_hub.Wait(1, "eof", 0, hub::kWaitMs));
}

// Any version-3.0 failure falls back to version 2.0 on a new connection, which sends the
// stream name and no credentials.
TEST_F(PullClientTest, FallsBackToVersion2OnANewConnection) {
  // Three ways to fail after the TCP connection is up: a reply with a refusing status, a server
  // that closes instead of replying, and a reply that announces a length the client does not
  // accept.
  const char* failures[] = {
      R"([{"op":"hello"},{"op":"login"},{"op":"reply","status":1}])",
      R"([{"op":"hello"},{"op":"close"}])",
      R"([{"op":"hello"},{"op":"login"},{"op":"reply","length":583}])",
  };
  for (const char* failure : failures) {
    SCOPED_TRACE(failure);
    // The reset makes every round count its connections from 1, so the failed attempt is always 1
    // and the fallback 2.
    ASSERT_TRUE(m_hub.Reset());
    ASSERT_TRUE(m_hub.Push(failure));
    ASSERT_TRUE(m_hub.Push(R"([{"op":"hello"},{"op":"login"},{"op":"reply","stream":{"name":"v2-cam",
        "audio_codec":-1,"video_codec":0,"video_extra":"00000001674d"}}])"));
    CPullClient client;
    ConnectParam param = Param();
    ASSERT_EQ(client.Connect(&param), 0);
    ASSERT_TRUE(m_hub.Wait(2, "done", 0, hub::kWaitMs));
    // The first connection must be closed as well, not merely left behind when the second one is
    // opened.
    EXPECT_TRUE(m_hub.Wait(1, "eof", 0, hub::kWaitMs));

    EXPECT_EQ(SentMessage(2, 0), MessageHeader(0, 32) + "2.0" + std::string(29, '\0'));
    // Version 2.0 sends a whole StreamInfo with only the name filled in. The comparison covers all
    // 516 bytes, so anything left in the other fields would show.
    StreamInfo sent{};
    std::strcpy(sent.szStreamName, "cam");
    EXPECT_EQ(SentMessage(2, 1), MessageHeader(1, 516) + BytesOf(sent));

    const StreamInfo* info = client.GetStreamInfo();
    EXPECT_STREQ(info->szStreamName, "v2-cam");
    EXPECT_EQ(info->cAudioCodec, -1);
    EXPECT_EQ(Bytes(info->byVideoExtra, info->byVideoExtraLen), Unhex("00000001674d"));
  }
}

TEST_F(PullClientTest, FailedLoginsLeaveNoConnection) {
  CPullClient client;
  // A refused connection, and one that never completes within the connect time-out.
  for (int port : {m_hub.RefusedPort(), m_hub.SilentPort()}) {
    ConnectParam param = Param(port);
    // -100 means that no connection came about, whereas -2 further down means that the server was
    // reached and the login refused.
    EXPECT_EQ(client.Connect(&param), -100);
    // A request serves as the probe for a leftover connection, since it fails without one.
    EXPECT_EQ(client.RequestKeyFrame(), E_FAIL);
  }

  // Two refusals are needed: with only one, the version 2.0 attempt would get the server's default
  // script and succeed.
  ASSERT_TRUE(m_hub.Push(R"([{"op":"hello"},{"op":"login"},{"op":"reply","status":1}])"));
  ASSERT_TRUE(m_hub.Push(R"([{"op":"hello"},{"op":"login"},{"op":"reply","status":1}])"));
  ConnectParam param = Param();
  EXPECT_EQ(client.Connect(&param), -2);
  EXPECT_TRUE(m_hub.Wait(1, "eof", 0, hub::kWaitMs));
  EXPECT_TRUE(m_hub.Wait(2, "eof", 0, hub::kWaitMs));
  EXPECT_EQ(client.RequestKeyFrame(), E_FAIL);
}

TEST_F(PullClientTest, MediaBecomesSamplesAndOtherMessagesGoToTheMessageCallback) {
  CPullClient client;
  Recorder recorder;
  ConnectDelivering(&client, &recorder);
  // The bare type 4 message holds "cam" without the zero that ends a stream name, so it must
  // produce neither a sample nor a message. The type 3 message has that zero as its fourth byte,
  // which leaves one byte, aa, as audio data.
  ASSERT_TRUE(m_hub.Do(1, R"([
      {"op":"media","kind":"video","stream":"cam","data":"010203040506","timestamp":-1,"flags":-32767},
      {"op":"media","kind":"audio","stream":"cam","data":"fff1","timestamp":2147483647,"flags":1},
      {"op":"media","kind":"video","stream":"other","data":"","timestamp":40},
      {"op":"message","type":4,"payload":"63616d"},
      {"op":"message","type":3,"payload":"63616d00aa","length":5},
      {"op":"message","type":77,"payload":"0102"},
      {"op":"message","type":-5,"payload":""}])"));
  // The two messages are sent last and the callbacks share one thread, so once both are here a
  // surplus sample would have been recorded too. That makes the exact count below meaningful.
  ASSERT_TRUE(recorder.WaitMessages(2));
  ASSERT_TRUE(recorder.WaitSamples(4));

  auto samples = recorder.Samples();
  ASSERT_EQ(samples.size(), 4u);
  struct Expected {
    int kind;
    // The sample header's timestamp is wider than the one on the wire, so the sign has to be
    // carried over: -1 must stay -1 and not turn into 4294967295.
    int64_t timestamp;
    int flags;
    std::string data;
  } expected[] = {
      {SAMPLE_KIND_VIDEO, -1, -32767, Unhex("010203040506")},
      {SAMPLE_KIND_AUDIO, 2147483647, 1, Unhex("fff1")},
      {SAMPLE_KIND_VIDEO, 40, 0, ""},
      {SAMPLE_KIND_AUDIO, 0, 0, Unhex("aa")},
  };
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(samples[i].header.nDataType, expected[i].kind);
    EXPECT_EQ(samples[i].header.nLength, static_cast<int32_t>(expected[i].data.size()));
    EXPECT_EQ(samples[i].header.llTimeStamp, expected[i].timestamp);
    EXPECT_EQ(samples[i].header.nFlags, expected[i].flags);
    EXPECT_EQ(samples[i].data, expected[i].data);
    // Callbacks run on a thread of the client, never on the one that called Connect, and it is the
    // same thread for each sample.
    EXPECT_NE(samples[i].thread, GetCurrentThreadId());
    EXPECT_EQ(samples[i].thread, samples[0].thread);
  }
  auto messages = recorder.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].type, 77);
  EXPECT_EQ(messages[0].payload, Unhex("0102"));
  EXPECT_EQ(messages[1].type, -5);
  EXPECT_EQ(messages[1].payload, "");
  EXPECT_EQ(messages[0].thread, samples[0].thread);
}

TEST_F(PullClientTest, MediaIsDroppedWhileNotDeliveringButMessagesAreNot) {
  CPullClient client;
  Recorder recorder;
  ConnectDelivering(&client, &recorder);
  client.StopDeliver();
  ASSERT_TRUE(m_hub.Do(1, R"([{"op":"media","kind":"video","stream":"cam","data":"01"},
      {"op":"message","type":50,"payload":"aa"}])"));
  // The message was sent after the video on the same connection, so its arrival proves that the
  // video has already been dropped. Without this wait, StartDeliver could come early enough to let
  // 01 through.
  ASSERT_TRUE(recorder.WaitMessages(1));
  client.StartDeliver();
  ASSERT_TRUE(m_hub.Do(1, R"([{"op":"media","kind":"video","stream":"cam","data":"02"}])"));
  ASSERT_TRUE(recorder.WaitSamples(1));
  auto samples = recorder.Samples();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].data, Unhex("02"));
}

// The receive buffer holds 2 MiB: a message that fills it exactly is delivered, one byte more
// ends the receive thread, and nothing after it is delivered.
TEST_F(PullClientTest, AMessageLargerThanTheBufferEndsTheStream) {
  CPullClient client;
  Recorder recorder;
  ConnectDelivering(&client, &recorder);
  // The limit includes the header and the stream name: 16 + 2 for "c" and its zero + 2097134 =
  // 2097152 bytes, exactly 2 MiB. The next message announces 16 + 2097137 = 2097153, one too many.
  ASSERT_TRUE(m_hub.Do(1, R"([{"op":"media","kind":"video","stream":"c","size":2097134},
      {"op":"message","type":4,"payload":"6300","length":2097137},
      {"op":"media","kind":"video","stream":"c","data":"01"}])"));
  ASSERT_TRUE(recorder.WaitSamples(1));
  auto samples = recorder.Samples();
  ASSERT_EQ(samples[0].header.nLength, 2097134);
  // The server fills the data with its offset modulo 256. Looking at every 4099th byte keeps the
  // check short, and since 4099 is 16 * 256 + 3, the expected value moves on by 3 each time, so
  // shifted data would be noticed.
  for (int i = 0; i < 2097134; i += 4099) ASSERT_EQ(static_cast<BYTE>(samples[0].data[i]), i & 0xFF);
  EXPECT_FALSE(recorder.WaitSamples(2, 500));
}

// The login's 500 ms receive time-out stays on the socket: a message that stalls longer than
// that half-way ends the stream, while a pause between whole messages does not.
TEST_F(PullClientTest, TheLoginTimeOutEndsAStreamThatStallsInsideAMessage) {
  // The header promises 10 bytes and only the 4 of the name follow, so the cases decide when the
  // other 6 arrive. The explicit length keeps the zero that a plain C string would lose.
  const std::string head = Hex(MessageHeader(4, 10) + std::string("cam\0", 4));
  struct Case {
    const char* name;
    std::string steps;
    // The stalled case expects 0, not 1: the message behind the stall is lost too, because the
    // stream has ended by then.
    size_t delivered;
  } cases[] = {
      {"pause between messages",
       R"([{"op":"raw","hex":")" + head + R"(010203040506"},{"op":"sleep","ms":800},
           {"op":"media","kind":"video","stream":"cam","data":"07"}])",
       2},
      {"stall inside a message",
       R"([{"op":"raw","hex":")" + head + R"("},{"op":"sleep","ms":800},{"op":"raw","hex":"010203040506"},
           {"op":"media","kind":"video","stream":"cam","data":"07"}])",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(m_hub.Reset());
    CPullClient client;
    Recorder recorder;
    ConnectDelivering(&client, &recorder);
    ASSERT_TRUE(m_hub.Do(1, c.steps));
    ASSERT_TRUE(m_hub.Wait(1, "done", 0, hub::kWaitMs));
    // The server has sent everything; whatever the client will deliver arrives at once.
    recorder.WaitSamples(c.delivered + 1, 300);
    // The wait asked for one sample more than expected and its result is ignored, so a surplus
    // sample had 300 ms to show up before this exact count.
    EXPECT_EQ(recorder.Samples().size(), c.delivered);
  }
}

TEST_F(PullClientTest, RequestsReachTheServerByteForByte) {
  CPullClient client;
  const BYTE text[] = {'h', 'e', 'l', 'l', 'o'};
  std::vector<BYTE> ptz(1265);
  // A pattern that differs from byte to byte, so lost or shifted bytes show up in the comparison.
  for (size_t i = 0; i < ptz.size(); ++i) ptz[i] = static_cast<BYTE>(i * 7);

  // Nothing is sent without a connection.
  EXPECT_EQ(client.RequestKeyFrame(), E_FAIL);
  EXPECT_EQ(client.SendPtzControl(1, 0, 0), E_FAIL);
  EXPECT_EQ(client.SendPtzData(ptz.data(), 4), E_FAIL);
  EXPECT_EQ(client.SendUserMessage(text, 5), E_FAIL);

  ConnectParam param = Param();
  ASSERT_EQ(client.Connect(&param), 0);
  // This sends nothing by itself. The speed is kept and goes out as the second value of each later
  // PTZ control message: SendPtzControl(7, 3, 0) becomes 7, 0xFFFFFFFE, 3, 0.
  EXPECT_EQ(client.SetPtzSpeed(0xFFFFFFFEu), 0);
  EXPECT_EQ(client.RequestKeyFrame(), 0);
  EXPECT_EQ(client.SendPtzControl(7, 3, 0), 0);
  EXPECT_EQ(client.SendPtzControl(-1, -2, 9), 0);
  // The message buffer holds 1280 bytes: 1264 of PTZ data fit; more, a negative length or no data
  // for a length are refused without sending, as is user data without its bytes.
  EXPECT_EQ(client.SendPtzData(ptz.data(), 1264), 0);
  EXPECT_EQ(client.SendPtzData(ptz.data(), 1265), E_FAIL);
  EXPECT_EQ(client.SendPtzData(ptz.data(), -1), E_FAIL);
  EXPECT_EQ(client.SendPtzData(nullptr, 4), E_FAIL);
  // A length of zero is valid and sends a header without payload, unlike the refused calls above.
  EXPECT_EQ(client.SendPtzData(ptz.data(), 0), 0);
  EXPECT_EQ(client.SendUserMessage(text, 0), 0);
  EXPECT_EQ(client.SendUserMessage(text, 5), 0);
  EXPECT_EQ(client.SendUserMessage(text, -1), E_FAIL);
  EXPECT_EQ(client.SendUserMessage(nullptr, 4), E_FAIL);
  // Only the low 16 bits of the second value reach the server: 0x12345 arrives as 0x2345, bytes 45
  // 23.
  const int32_t command28[2] = {1, 0x12345};
  // The second and third values are sent unchanged in little-endian order, 7 as 07000000 and -9 as
  // f7ffffff. The first is translated: 0x100 becomes 02000000 and 0x105 becomes 01000500.
  const int32_t command28ex[][3] = {{0x100, 7, -9}, {0x105, 0, 1}};
  EXPECT_EQ(client.SendCommand28(command28), 0);
  EXPECT_EQ(client.SendCommand28Ex(command28ex[0]), 0);
  EXPECT_EQ(client.SendCommand28Ex(command28ex[1]), 0);

  const std::string expected =
      MessageHeader(9, 0) + MessageHeader(10, 16) + Le32(7) + Le32(0xFFFFFFFEu) + Le32(3) + Le32(0) + MessageHeader(10, 16) +
      Le32(0xFFFFFFFFu) + Le32(0xFFFFFFFEu) + Le32(0xFFFFFFFEu) + Le32(9) + MessageHeader(11, 1264) +
      Bytes(ptz.data(), 1264) + MessageHeader(11, 0) + MessageHeader(101, 0) + MessageHeader(101, 5) + "hello" + MessageHeader(101, 21) +
      Unhex("1c 15000000 0002000000000000 00000000 4523 0000") + MessageHeader(101, 21) +
      Unhex("1c 15000000 02000000 07000000 f7ffffff 00000000") + MessageHeader(101, 21) +
      Unhex("1c 15000000 01000500 00000000 01000000 00000000");
  // What the login sent before the requests: 16 + 32 for the version message and 16 + 580 for the
  // login message.
  const size_t loginBytes = 48 + 596;
  ASSERT_TRUE(m_hub.Wait(1, "bytes", static_cast<int>(loginBytes + expected.size()), hub::kWaitMs));
  std::string received = m_hub.Received(1);
  // The exact total also shows that the refused calls put nothing on the wire, not even a header.
  ASSERT_EQ(received.size(), loginBytes + expected.size());
  EXPECT_EQ(Hex(received.substr(loginBytes)), Hex(expected));
}

// A server that stops reading fills the buffers until a large user message is cut short by the
// send time-out after its header promised the whole length. The client then ends the connection,
// as if the server had closed it: later requests fail unsent, nothing more is received, and the
// server, reading on, finds only whole messages, the cut one last.
TEST_F(PullClientTest, AShortSendEndsTheConnectionSoTheFramingStaysWhole) {
  ASSERT_TRUE(m_hub.Push(R"([{"op":"hello"},{"op":"login"},{"op":"reply"},{"op":"stop_reading"}])"));
  CPullClient client;
  Recorder recorder;
  ConnectDelivering(&client, &recorder);

  // Each message is 4 MiB, so that a few of them exceed what the socket buffers on both sides can
  // take. The loop gives up after 16, that is 64 MiB.
  const uint32_t size = 4 << 20;
  const std::vector<BYTE> data(size, 0x5A);
  int whole = 0;
  int result = 0;
  while (whole < 16 && (result = client.SendUserMessage(data.data(), static_cast<int>(size))) == 0) ++whole;
  ASSERT_EQ(result, E_FAIL) << "the buffers took " << whole << " messages";

  // The server now offers a sample as well, which the client must not receive even though its own
  // failure was in sending.
  ASSERT_TRUE(m_hub.Do(1, R"([{"op":"resume_reading"},{"op":"media","kind":"video","stream":"cam","data":"01"}])"));
  const BYTE text[] = {'h', 'i'};
  EXPECT_EQ(client.RequestKeyFrame(), E_FAIL);
  EXPECT_EQ(client.SendPtzControl(1, 0, 0), E_FAIL);
  EXPECT_EQ(client.SendUserMessage(text, 2), E_FAIL);
  ASSERT_TRUE(m_hub.Wait(1, "eof", 0, 20000));
  EXPECT_FALSE(recorder.WaitSamples(1, 300));

  const std::string framing = m_hub.Request(R"({"cmd":"framing","conn":1})");
  // The version and login messages come first, followed by one entry for each user message that
  // was reported as sent.
  std::string types = "0,1", lengths = "32,580";
  for (int i = 0; i < whole; ++i) {
    types += ",101";
    lengths += "," + std::to_string(size);
  }
  EXPECT_EQ(hub::Control::Field(framing, "types"), types);
  EXPECT_EQ(hub::Control::Field(framing, "lengths"), lengths);
  // Behind them only the cut message: its header and less than its payload.
  const uint64_t rest =
      std::stoull(hub::Control::Field(framing, "bytes")) - std::stoull(hub::Control::Field(framing, "parsed"));
  // Strictly less, because a cut message that had arrived whole would add its full 16 + 4194304
  // bytes.
  EXPECT_LT(rest, 16u + size);
  // The connection may have ended before the header was through, so it is compared only if all of
  // its 16 bytes arrived.
  if (rest >= 16) {
    EXPECT_EQ(Unhex(hub::Control::Field(framing, "rest")), MessageHeader(101, size));
  }
}

TEST_F(PullClientTest, UdpModeCountsDatagramsAndReportsReception) {
  CPullClient client;
  Recorder recorder;
  // The mode is set before connecting, so the login and the threads already run with it.
  client.SetUdpMode(1);
  ASSERT_TRUE(m_hub.Push(R"([{"op":"hello"},{"op":"login"},{"op":"reply","stream":{"name":"udp-cam"}}])"));
  ConnectDelivering(&client, &recorder);
  // The first report gives the client's socket its port; the server answers that address.
  ASSERT_TRUE(m_hub.Wait(0, "datagrams", 1, hub::kWaitMs));
  // Sequence numbers 5, 6, 9 and the audio's 10 count as received, 7 and 8 as lost. The datagram
  // from a foreign address and the one whose header says 4 bytes for a payload of 5 are neither
  // delivered nor counted.
  ASSERT_TRUE(m_hub.Do(0, R"([
      {"op":"udp_media","kind":"video","stream":"cam","data":"05","seq":5,"count":2,"seq_step":1},
      {"op":"udp_media","kind":"video","stream":"cam","data":"09","seq":9},
      {"op":"udp_media","kind":"video","stream":"cam","data":"ee","seq":10,"foreign":true},
      {"op":"udp","type":4,"payload":"63616d0001","length":4,"seq":10},
      {"op":"udp_media","kind":"audio","stream":"cam","data":"0a","seq":10}])"));
  ASSERT_TRUE(recorder.WaitSamples(4));
  // In UDP mode audio is taken from UDP only, video from both.
  ASSERT_TRUE(m_hub.Do(1, R"([{"op":"media","kind":"audio","stream":"cam","data":"bb"},
      {"op":"media","kind":"video","stream":"cam","data":"0b"}])"));
  // The sample after the four from UDP must be the TCP video 0b. The audio bb was sent before it
  // on the same connection, so it has been dropped by then.
  ASSERT_TRUE(recorder.WaitSamples(5));
  EXPECT_FALSE(recorder.WaitSamples(6, 300));

  std::vector<std::string> data;
  for (const auto& s : recorder.Samples()) data.push_back(Hex(s.data));
  EXPECT_EQ(data, (std::vector<std::string>{"05", "05", "09", "0a", "0b"}));
  EXPECT_EQ(recorder.Samples()[3].header.nDataType, SAMPLE_KIND_AUDIO);

  // Reports follow every 100 ms; they count the four datagrams of the server's address, and
  // the gap between 6 and 9.
  const size_t before = m_hub.Datagrams().size();
  // Several more reports are awaited so that the counts of the last datagrams have gone out before
  // they are added up.
  ASSERT_TRUE(m_hub.Wait(0, "datagrams", static_cast<int>(before + 3), hub::kWaitMs));
  // Each report covers only the time since the one before it, so the totals are the sum over the
  // reports; running totals would add up to more than 4.
  uint32_t received = 0, lost = 0;
  for (const std::string& d : m_hub.Datagrams()) {
    // 16 bytes of header, 128 of stream name and two 4-byte counts, which start at offset 144.
    ASSERT_EQ(d.size(), 152u);
    EXPECT_EQ(d.substr(0, 16), MessageHeader(5, 136));
    EXPECT_EQ(d.substr(16, 128), "udp-cam" + std::string(121, '\0'));
    uint32_t counts[2];
    std::memcpy(counts, d.data() + 144, sizeof(counts));
    received += counts[0];
    lost += counts[1];
  }
  EXPECT_EQ(received, 4u);
  EXPECT_EQ(lost, 2u);
}

TEST_F(PullClientTest, DisconnectJoinsTheThreadsSoNoCallbackRunsAfterIt) {
  // Lives outside the block, so it can still be examined after the client has been destroyed.
  Recorder recorder;
  {
    CPullClient client;
    client.SetUdpMode(1);
    ConnectDelivering(&client, &recorder);
    // Each callback takes longer than the 1 ms between frames, so samples pile up and Disconnect
    // most likely meets a callback in progress with more data waiting.
    recorder.m_onSample = [](const SampleHeader&) { Sleep(2); };
    ASSERT_TRUE(m_hub.Do(1, R"([{"op":"media","kind":"video","stream":"cam","size":100,"count":400,
        "interval_ms":1}])"));
    ASSERT_TRUE(recorder.WaitSamples(20));
    EXPECT_EQ(client.Disconnect(), 0);
    // A callback that outlived Disconnect would still be counted here; the unchanged sample count
    // after the pause shows that no new one started either.
    EXPECT_EQ(recorder.m_running, 0);
    const size_t delivered = recorder.Samples().size();
    Sleep(100);
    EXPECT_EQ(recorder.Samples().size(), delivered);
    EXPECT_TRUE(m_hub.Wait(1, "eof", 0, hub::kWaitMs));

    // Connected again, then destroyed while media flows.
    ConnectParam param = Param();
    ASSERT_EQ(client.Connect(&param), 0);
    client.StartDeliver();
    ASSERT_TRUE(m_hub.Do(2, R"([{"op":"media","kind":"video","stream":"cam","size":100,"count":400,
        "interval_ms":1}])"));
    // The recorder keeps the samples of the first connection, so the 20 new ones are counted on
    // top of those.
    ASSERT_TRUE(recorder.WaitSamples(delivered + 20));
  }
  // This time nothing called Disconnect: the destructor alone has to stop the threads.
  EXPECT_EQ(recorder.m_running, 0);
  const size_t delivered = recorder.Samples().size();
  Sleep(100);
  EXPECT_EQ(recorder.Samples().size(), delivered);
}

TEST_F(PullClientTest, ASecondConnectClosesTheFirst) {
  CPullClient client;
  Recorder recorder;
  ConnectDelivering(&client, &recorder);
  ConnectParam param = Param();
  // Connects again without a Disconnect in between; the client must close connection 1 itself, and
  // samples then come from connection 2.
  ASSERT_EQ(client.Connect(&param), 0);
  client.StartDeliver();
  EXPECT_TRUE(m_hub.Wait(1, "eof", 0, hub::kWaitMs));
  ASSERT_TRUE(m_hub.Wait(2, "done", 0, hub::kWaitMs));
  ASSERT_TRUE(m_hub.Do(2, R"([{"op":"media","kind":"video","stream":"cam","data":"02"}])"));
  ASSERT_TRUE(recorder.WaitSamples(1));
  EXPECT_EQ(recorder.Samples()[0].data, Unhex("02"));
}

// A callback may send through the same client while host threads send too: the callback lock
// comes before the send lock, and every message stays whole.
TEST_F(PullClientTest, CallbacksMaySendWhileHostThreadsSend) {
  CPullClient client;
  Recorder recorder;
  ConnectDelivering(&client, &recorder);
  std::atomic<int> fromCallback{0};
  recorder.m_onSample = [&](const SampleHeader&) {
    const BYTE data[3] = {1, 2, 3};
    // Counts only callbacks whose two sends both succeeded, so 100 at the end means that 200
    // messages were accepted.
    if (client.RequestKeyFrame() == 0 && client.SendUserMessage(data, 3) == 0) ++fromCallback;
  };
  std::atomic<bool> stop{false};
  std::atomic<int> fromHost{0};
  std::thread host([&] {
    const BYTE data[100] = {};
    // The limit keeps the amount of data bounded if the samples are slow to arrive or never do.
    for (int i = 0; i < 1000 && !stop; ++i) {
      if (client.SendUserMessage(data, sizeof(data)) == 0) ++fromHost;
      Sleep(0);
    }
  });
  ASSERT_TRUE(m_hub.Do(1, R"([{"op":"media","kind":"video","stream":"cam","size":50,"count":100,
      "interval_ms":2}])"));
  EXPECT_TRUE(recorder.WaitSamples(100));
  stop = true;
  // Joined before the sum is taken, so fromHost no longer changes. With 10 host messages the
  // server must see 2 + 200 + 10 = 212.
  host.join();
  // The last callback may still be sending; Disconnect would cut its sends short.
  const int messages = 2 + 2 * 100 + fromHost;
  EXPECT_TRUE(m_hub.Wait(1, "messages", messages, hub::kWaitMs));
  client.Disconnect();
  // Read only after Disconnect has joined the client's threads, since the last callback could
  // otherwise still be about to count itself.
  EXPECT_EQ(fromCallback, 100);
  ASSERT_TRUE(m_hub.Wait(1, "eof", 0, hub::kWaitMs));
  std::string reply = m_hub.Request(R"({"cmd":"received","conn":1})");
  EXPECT_EQ(hub::Control::Field(reply, "messages"), std::to_string(messages));
  // Per callback 16 bytes for the key frame request and 16 + 3 for the user message, per host
  // message 16 + 100. With 10 host messages that makes 644 + 3500 + 1160 = 5304 bytes.
  EXPECT_EQ(Unhex(hub::Control::Field(reply, "hex")).size(),
            static_cast<size_t>(48 + 596 + fromCallback * (16 + 19) + fromHost * 116));
}

// A fault on a client thread is reported with the guard's position and ends the process with
// exit code 1; structured and C++ exceptions alike.
class PullClientFaultTest : public PullClientTest {
 protected:
  void ExpectFaultEndsTheProcess(void (*fault)(), bool structured) {
    // In this style the child process starts the test program afresh and runs this test from its
    // beginning, so the lines before EXPECT_EXIT run in both processes.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LogCapture capture;
    // The media is part of the login script, so the child needs no further steps. The 50 frames
    // take about a second, so although those before StartDeliver are dropped, later ones still
    // reach the callback.
    ASSERT_TRUE(m_hub.Default(R"([{"op":"hello"},{"op":"login"},{"op":"reply"},
        {"op":"media","kind":"video","stream":"cam","data":"01","count":50,"interval_ms":20}])"));
    EXPECT_EXIT(
        {
          CPullClient client;
          Recorder recorder;
          recorder.m_onSample = [fault](const SampleHeader&) { fault(); };
          recorder.Attach(&client);
          ConnectParam param = Param();
          if (client.Connect(&param) == 0) {
            client.StartDeliver();
            recorder.WaitSamples(1, hub::kWaitMs);
            // The sample is recorded before the hook raises the fault, so the wait can return
            // first. The pause gives the process time to end; if it survives, the block finishes
            // normally and the death test fails.
            Sleep(1000);
          }
        },
        ::testing::ExitedWithCode(1), "");
    auto records = capture.Records();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].size(), 4u);
    EXPECT_EQ(records[0][0], "CatchException");
    // A structured exception is logged with its code, a C++ exception with 0x0.
    EXPECT_EQ(records[0][1] != "0x0", structured);
    // Searched for rather than compared, because the logged name may carry a directory.
    EXPECT_NE(records[0][2].find("pull_client.cpp"), std::string::npos);
    EXPECT_GT(std::stoi(records[0][3]), 0);
  }
};

TEST_F(PullClientFaultTest, AStructuredExceptionEndsTheProcess) {
  // The lambda captures nothing, so it converts to the plain function pointer the helper takes.
  ExpectFaultEndsTheProcess([] { RaiseException(0xE0001234u, EXCEPTION_NONCONTINUABLE, 0, nullptr); }, true);
}

TEST_F(PullClientFaultTest, ACppExceptionEndsTheProcess) {
  ExpectFaultEndsTheProcess([] { throw std::runtime_error("fault in a host callback"); }, false);
}

}  // namespace
