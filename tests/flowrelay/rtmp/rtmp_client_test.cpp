// The client role over the in-memory transport: the server's side is chunk bytes built by hand
// (and nginx's own bodies), what the client sent is read back with a server-side protocol and
// compared with bytes built by hand from the command tables.
#include "flowrelay/rtmp/rtmp_client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/rtmp_fixtures.h"
#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"
#include "flowrelay/rtmp/amf0.h"
#include "flowrelay/rtmp/amf0_bytes.h"
#include "flowrelay/rtmp/chunk_wire.h"
#include "flowrelay/rtmp/handshake.h"
#include "flowrelay/rtmp/packet.h"
#include "flowrelay/rtmp/request.h"
#include "flowrelay/rtmp/server_replies.h"
#include "peers/memory_transport.h"

namespace {

using amf0_bytes::B;
using amf0_bytes::Bool;
using amf0_bytes::Bytes;
using amf0_bytes::Cat;
using amf0_bytes::Null;
using amf0_bytes::Num;
using amf0_bytes::Object;
using amf0_bytes::Str;
using server_replies::ConnectResult;
using server_replies::Ecma;
using server_replies::Msg;
using server_replies::Result;
using server_replies::ServerHandshake;

// The messages the client sent after its handshake, read as a server reads them.
class Sent {
 public:
  // The handshake bytes C0C1 and C2 are skipped, since chunks begin right after them. Reading goes
  // on until recv_message fails, which happens when the recorded bytes run out, so a malformed
  // message also ends the list early. Tests that check msgs.size() would notice that.
  explicit Sent(const std::string& bytes) {
    in.Feed(bytes.substr(FR_HANDSHAKE_C0C1_SIZE + FR_HANDSHAKE_C2_SIZE));
    FrCommonMessage* msg = nullptr;
    while (server.recv_message(&msg) == 0) msgs.emplace_back(msg);
  }
  // The packet of message i as the server decodes it.
  std::unique_ptr<FrPacket> Packet(size_t i) {
    FrPacket* packet = nullptr;
    EXPECT_EQ(server.decode_message(msgs.at(i).get(), &packet, nullptr), 0);
    return std::unique_ptr<FrPacket>(packet);
  }
  // Copies the payload so that it compares directly with hand-built Bytes. at() throws on an index
  // past the last message, so a missing message does not become a stray read.
  Bytes Body(size_t i) { return Bytes(msgs.at(i)->payload, msgs.at(i)->payload + msgs.at(i)->size); }
  int Type(size_t i) { return msgs.at(i)->header.type_id; }
  int StreamId(size_t i) { return msgs.at(i)->header.msg_stream_id; }

  // Declared before server, which is given its address, so that it is built first and destroyed
  // last.
  MemoryTransport in;
  FrProtocol server{&in};
  std::vector<std::unique_ptr<FrCommonMessage>> msgs;
};

// Holds one client on its own in-memory transport. Tests that need several connections create
// local pairs that hide these members, because a handshake and a connect belong to one connection.
class RtmpClient : public ::testing::Test {
 protected:
  // All server bytes, handshake and replies, are fed before the client runs, because nothing
  // answers while it is waiting. Replies must therefore stand in the order in which the client
  // will read them, and a reply left out shows up as a failed receive.
  void Connect(const std::string& replies, FrRequest* req = nullptr, bool debug = true, int expected = 0) {
    io.Feed(ServerHandshake() + replies);
    ASSERT_EQ(client.handshake_simple(), 0);
    EXPECT_EQ(client.connect_app("live", "rtmp://127.0.0.1:1936/live", req, debug), expected);
  }

  FrLogRecorder log;
  MemoryTransport io;
  // Keeps a pointer to io, so io has to be declared above it.
  FrRtmpClient client{&io};
};

// The command object of the table, in its order, with empty URLs and the argument's tcUrl.
Bytes ConnectCommand(const std::string& swf, const std::string& tc_url, const std::string& page) {
  // Transaction id 1 belongs to connect. Since bodies are compared as bytes, the order of the
  // properties matters as much as their values.
  return Cat({Str("connect"), Num(1),
              Object({{"app", Str("live")},
                      {"flashVer", Str("WIN 15,0,0,239")},
                      {"swfUrl", Str(swf)},
                      {"tcUrl", Str(tc_url)},
                      {"fpad", Bool(false)},
                      {"capabilities", Num(239)},
                      {"audioCodecs", Num(3575)},
                      {"videoCodecs", Num(252)},
                      {"videoFunction", Num(1)},
                      {"pageUrl", Str(page)},
                      {"objectEncoding", Num(0)}})});
}

TEST_F(RtmpClient, ConnectSendsTheCommandObjectOfTheTableAndTheWindowSize) {
  // The null stands where a data array would be, so the server gives no identity and the trace
  // line below shows empty texts and zeros. Its dsu=1 follows the debug argument, which Connect
  // sets to true by default.
  Connect(Msg(20, ConnectResult(Null())));
  Sent sent(io.Sent());
  ASSERT_EQ(sent.msgs.size(), 2u);
  EXPECT_EQ(sent.Type(0), 20);
  EXPECT_EQ(sent.StreamId(0), 0);
  EXPECT_EQ(sent.Body(0), ConnectCommand("", "rtmp://127.0.0.1:1936/live", ""));
  EXPECT_EQ(sent.Type(1), 5);
  // 0x002625A0 is 2500000, the window acknowledgement size, sent in a message of type 5.
  EXPECT_EQ(sent.Body(1), B({0x00, 0x26, 0x25, 0xA0}));
  EXPECT_EQ(log.Texts("trace").back(), "connected, version=, ip=, pid=0, id=0, dsu=1");
}

TEST_F(RtmpClient, ARequestGivesTheUrlsAndItsArgumentsOnlyWhenDebugging) {
  // An empty tc_url makes the client use the URL passed to connect_app; otherwise the request's
  // own URL wins. The arguments depend only on the debug flag, as the last two cases show.
  struct Case {
    const char* tc_url;
    bool debug;
    const char* expected_tc_url;
    bool args_sent;
  } cases[] = {
      {"", true, "rtmp://127.0.0.1:1936/live", true},
      {"rtmp://origin/live", true, "rtmp://origin/live", true},
      {"rtmp://origin/live", false, "rtmp://origin/live", false},
  };
  // Each case gets a fresh transport and client that hide the fixture's, so message 0 is the
  // connect command of that case.
  for (const Case& c : cases) {
    MemoryTransport io;
    FrRtmpClient client(&io);
    io.Feed(ServerHandshake() + Msg(20, ConnectResult(Null())));
    FrRequest req;
    req.tcUrl = c.tc_url;
    req.swfUrl = "http://a/player.swf";
    req.pageUrl = "http://a/page";
    req.args = FrAmf0Any::new_object();
    req.args->set("token", FrAmf0Any::new_string("t1"));
    ASSERT_EQ(client.handshake_simple(), 0);
    ASSERT_EQ(client.connect_app("live", "rtmp://127.0.0.1:1936/live", &req, c.debug), 0);
    Sent sent(io.Sent());
    Bytes expected = ConnectCommand("http://a/player.swf", c.expected_tc_url, "http://a/page");
    // The arguments travel as a second object after the command object and are not merged into it.
    if (c.args_sent) expected = Cat({expected, Object({{"token", Str("t1")}})});
    EXPECT_EQ(sent.Body(0), expected) << c.tc_url << " " << c.debug;
    // The request keeps its own arguments.
    EXPECT_EQ(req.args->count(), 1);
  }
}

TEST_F(RtmpClient, TheIdentityComesFromTheDataArrayAndNumbersAreTruncated) {
  // The two fractions show the direction of rounding: 3.9 becomes 3 and -4.5 becomes -4, both
  // towards zero.
  io.Feed(ServerHandshake() + Msg(20, ConnectResult(Ecma({{"fr_primary", Str("p")},
                                                          {"fr_authors", Str("a")},
                                                          {"fr_version", Str("2.0.268")},
                                                          {"fr_server_ip", Str("10.0.0.5")},
                                                          {"fr_server", Str("flowrelay")},
                                                          {"fr_id", Num(3.9)},
                                                          {"fr_pid", Num(-4.5)}}))));
  ASSERT_EQ(client.handshake_simple(), 0);
  // The starting values differ from the expected ones, so an output that is never written cannot
  // pass.
  std::string ip = "-", server = "-", primary = "-", authors = "-", version = "-";
  int id = 7, pid = 7;
  ASSERT_EQ(client.connect_app_with_identity("live", "rtmp://h/live", nullptr, false, ip, server, primary, authors,
                                             version, id, pid),
            0);
  EXPECT_EQ(ip, "10.0.0.5");
  EXPECT_EQ(server, "flowrelay");
  EXPECT_EQ(primary, "p");
  EXPECT_EQ(authors, "a");
  EXPECT_EQ(version, "2.0.268");
  EXPECT_EQ(id, 3);
  EXPECT_EQ(pid, -4);
  EXPECT_EQ(log.Texts("trace").back(), "connected, version=2.0.268, ip=10.0.0.5, pid=-4, id=3, dsu=0");
}

// nginx's own answer has no data array; an object of that name does not count either.
TEST_F(RtmpClient, AnswersWithoutADataArrayLeaveTheIdentityAlone) {
  const Bytes nginx = fixtures::RtmpBody("nginx", "_result_1_NetConnection.Connect.Success");
  ASSERT_FALSE(nginx.empty());
  // Besides nginx's answer there are two near misses: the right keys in a plain object instead of
  // an ECMA array, and an ECMA array whose values have the wrong types, a string for the id and a
  // number for the version. All three still count as a successful connect.
  for (const Bytes& answer : {nginx, ConnectResult(Object({{"fr_id", Num(3)}, {"fr_version", Str("x")}})),
                              ConnectResult(Ecma({{"fr_id", Str("3")}, {"fr_version", Num(1)}}))}) {
    MemoryTransport io;
    FrRtmpClient client(&io);
    io.Feed(ServerHandshake() + Msg(20, answer));
    ASSERT_EQ(client.handshake_simple(), 0);
    std::string ip = "-", server = "-", primary = "-", authors = "-", version = "-";
    int id = 7, pid = 8;
    ASSERT_EQ(client.connect_app_with_identity("live", "rtmp://h/live", nullptr, false, ip, server, primary, authors,
                                               version, id, pid),
              0);
    // Five untouched dashes show in one comparison that none of the texts was written, not even
    // with an empty string.
    EXPECT_EQ(ip + server + primary + authors + version, "-----");
    EXPECT_EQ(id, 7);
    EXPECT_EQ(pid, 8);
  }
}

// A number from the wire that does not fit an int is refused, not converted.
TEST_F(RtmpClient, AnIdentityNumberOutOfRangeFailsTheConnect) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // An int ends at 2147483647 and -2147483648, so 3e9 and -3e9 are just too large on either side.
  // NaN needs its own case because it compares false with both limits. connect_app returns the
  // error too, although it hands no identity to its caller.
  for (const Bytes& data : {Ecma({{"fr_id", Num(nan)}}), Ecma({{"fr_pid", Num(3e9)}}), Ecma({{"fr_id", Num(-3e9)}}),
                            Ecma({{"fr_pid", Num(std::numeric_limits<double>::infinity())}})}) {
    MemoryTransport io;
    FrRtmpClient client(&io);
    io.Feed(ServerHandshake() + Msg(20, ConnectResult(data)));
    ASSERT_EQ(client.handshake_simple(), 0);
    EXPECT_EQ(client.connect_app("live", "rtmp://h/live", nullptr, false), ERROR_AMF0_DECODE);
  }
}

TEST_F(RtmpClient, AConnectWithoutAnAnswerLogsItsOwnLine) {
  // Only the handshake is fed, so the client sends its connect and then finds nothing to read.
  Connect("", nullptr, true, ERROR_SOCKET_RECV);
  // The whole list is compared, not just its last entry, so a second error line for the same
  // failure would break the test.
  EXPECT_EQ(log.Texts("error"), std::vector<std::string>{"expect connect app response message failed. ret=1007"});
}

TEST_F(RtmpClient, CreateStreamTakesTheServersStreamIdAndRefusesOneThatIsNoInt) {
  // The second result carries transaction id 2 because the connect has used 1 and createStream
  // takes the next number, as the sent body below confirms.
  Connect(Msg(20, ConnectResult(Null())) + Msg(20, Result(2, Num(1))));
  int stream_id = 0;
  ASSERT_EQ(client.create_stream(stream_id), 0);
  EXPECT_EQ(stream_id, 1);
  Sent sent(io.Sent());
  EXPECT_EQ(sent.Body(2), Cat({Str("createStream"), Num(2), Null()}));

  // 4294967296 is 2 to the power of 32, which would turn into 0 if it were cut to 32 bits, and
  // -2147483649 is one below the smallest int.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), 4294967296.0, -2147483649.0}) {
    MemoryTransport io;
    FrRtmpClient client(&io);
    io.Feed(ServerHandshake() + Msg(20, ConnectResult(Null())) + Msg(20, Result(2, Num(bad))));
    ASSERT_EQ(client.handshake_simple(), 0);
    ASSERT_EQ(client.connect_app("live", "rtmp://h/live", nullptr, false), 0);
    // A refused answer must leave the caller's variable alone, so it is set to a value that the
    // server never sends.
    stream_id = 5;
    EXPECT_EQ(client.create_stream(stream_id), ERROR_AMF0_DECODE);
    EXPECT_EQ(stream_id, 5);
  }
}

TEST_F(RtmpClient, PlaySendsPlayBufferLengthAndChunkSizeThenUsesTheLargeChunks) {
  Connect(Msg(20, ConnectResult(Null())));
  ASSERT_EQ(client.play("cam1", 1), 0);
  // Taken after play, so the difference at the end counts only the bytes of the video message.
  const size_t before = io.Sent().size();
  FrSharedPtrMessage* video = new FrSharedPtrMessage();
  FrMessageHeader header;
  // 70000 bytes is more than one chunk of 60000 but less than two, so the message must be split
  // exactly once if the new chunk size is in force.
  header.set_as_video(70000, 40, 1);
  const std::string frame = wire::Payload(70000, 9);
  char* payload = new char[frame.size()];
  std::memcpy(payload, frame.data(), frame.size());
  ASSERT_EQ(video->wrap_payload(&header, payload, 70000), 0);
  // The message is freed by the client from here on, so the test compares against frame and does
  // not touch video again.
  ASSERT_EQ(client.send_message_then_free(video, 1), 0);

  Sent sent(io.Sent());
  // The six are connect, window size, play, buffer length, chunk size and the video message.
  ASSERT_EQ(sent.msgs.size(), 6u);
  EXPECT_EQ(sent.StreamId(2), 1);
  EXPECT_EQ(sent.Body(2), Cat({Str("play"), Num(0), Null(), Str("cam1")}));
  EXPECT_EQ(sent.Type(3), 4);
  // A user control message with event type 3, which sets the buffer length: stream id 1 in four
  // bytes, then 0x03E8, which is 1000 ms.
  EXPECT_EQ(sent.Body(3), B({0x00, 0x03, 0, 0, 0, 1, 0, 0, 0x03, 0xE8}));
  EXPECT_EQ(sent.Type(4), 1);
  // 0xEA60 is 60000. The reading side has to apply this new size as well, otherwise it could not
  // put the video message below together again.
  EXPECT_EQ(sent.Body(4), B({0x00, 0x00, 0xEA, 0x60}));
  EXPECT_EQ(sent.Body(5), Bytes(frame.begin(), frame.end()));
  // One type-0 header, 60000 bytes, one type-3 header and the rest.
  EXPECT_EQ(io.Sent().size() - before, 12 + 60000 + 1 + 10000u);
}

// The chunk size is message 2 and the command message 3, so the server knows the larger size
// before any media arrives. The command goes out on the given stream id, not on stream 0.
TEST_F(RtmpClient, PublishSetsTheChunkSizeFirst) {
  Connect(Msg(20, ConnectResult(Null())));
  ASSERT_EQ(client.publish("cam1", 1), 0);
  Sent sent(io.Sent());
  ASSERT_EQ(sent.msgs.size(), 4u);
  EXPECT_EQ(sent.Type(2), 1);
  EXPECT_EQ(sent.Body(2), B({0x00, 0x00, 0xEA, 0x60}));
  EXPECT_EQ(sent.StreamId(3), 1);
  EXPECT_EQ(sent.Body(3), Cat({Str("publish"), Num(0), Null(), Str("cam1"), Str("live")}));
}

// The answers to "releaseStream" and "FCPublish" come first, as nginx sends them.
TEST_F(RtmpClient, FmlePublishSendsTransactionsTwoToFourAndPublishesOnTheNewStream) {
  // The results for 2 and 3 carry no stream id. The client has to get past them to the answer for
  // 4, whose number 7 becomes the stream id.
  Connect(Msg(20, ConnectResult(Null())) + Msg(20, Result(2, amf0_bytes::Undefined())) +
          Msg(20, Result(3, amf0_bytes::Undefined())) + Msg(20, Result(4, Num(7))));
  int stream_id = -1;
  ASSERT_EQ(client.fmle_publish("cam1", stream_id), 0);
  EXPECT_EQ(stream_id, 7);
  Sent sent(io.Sent());
  // The count also shows that this path sends no chunk size message, unlike publish: after connect
  // and window size come the three commands with ids 2 to 4 and then the publish.
  ASSERT_EQ(sent.msgs.size(), 6u);
  EXPECT_EQ(sent.Body(2), Cat({Str("releaseStream"), Num(2), Null(), Str("cam1")}));
  EXPECT_EQ(sent.Body(3), Cat({Str("FCPublish"), Num(3), Null(), Str("cam1")}));
  EXPECT_EQ(sent.Body(4), Cat({Str("createStream"), Num(4), Null()}));
  // The publish has to use the id from the server's answer, and 7 is chosen so that a fixed stream
  // id of 1 would be noticed.
  EXPECT_EQ(sent.StreamId(5), 7);
  EXPECT_EQ(sent.Body(5), Cat({Str("publish"), Num(0), Null(), Str("cam1"), Str("live")}));
}

TEST_F(RtmpClient, TheFallbackHandshakeKeepsItsBlocksThePlainOneReleasesThem) {
  io.Feed(ServerHandshake());
  ASSERT_EQ(client.handshake_complex_or_simple(), 0);
  EXPECT_NE(client.hs_bytes, nullptr);
  // The total is that of a single handshake, so the complex attempt sent nothing before the client
  // fell back to the simple one.
  EXPECT_EQ(io.Sent().size(), static_cast<size_t>(FR_HANDSHAKE_C0C1_SIZE + FR_HANDSHAKE_C2_SIZE));

  MemoryTransport plain_io;
  FrRtmpClient plain(&plain_io);
  // Nothing has been fed yet, so this error does not depend on the server. The blocks are already
  // allocated and stay for the next attempt, and the successful simple handshake below then frees
  // them.
  EXPECT_EQ(plain.handshake_complex(), ERROR_COMPLEX_HANDSHAKE_UNAVAILABLE);
  EXPECT_NE(plain.hs_bytes, nullptr);
  plain_io.Feed(ServerHandshake());
  ASSERT_EQ(plain.handshake_simple(), 0);
  EXPECT_EQ(plain.hs_bytes, nullptr);
}

TEST_F(RtmpClient, HandshakeErrorsComeBackUnchanged) {
  std::string encrypted = ServerHandshake();
  // The first byte is the version in S0, and 3 is the one for plain RTMP. Any other value has to
  // end the handshake with its own error and not with a general one.
  encrypted[0] = '\x06';
  io.Feed(encrypted);
  EXPECT_EQ(client.handshake_simple(), ERROR_HANDSHAKE_PLAIN_REQUIRED);
  MemoryTransport cut_io;
  FrRtmpClient cut(&cut_io);
  // S0 and S1 alone take 1537 bytes, so with 1000 the transport runs dry in the middle of S1 and
  // its receive error is passed on as it is.
  cut_io.Feed(ServerHandshake().substr(0, 1000));
  EXPECT_EQ(cut.handshake_simple(), ERROR_SOCKET_RECV);
}

}  // namespace
