/*
 * Checks the server side of the RTMP exchange against scripted clients held in memory, with no
 * socket. A test queues the client's messages on a Connection, hands its server_io to an
 * FrRtmpServer, calls the server's methods in session order (connect, identify, start, unpublish)
 * and compares the answers as text lines. An answer line reads as message type, slash, stream id,
 * then the body, so "20/1" is an AMF0 command on stream 1. Once the queued messages run out, a
 * read fails with ERROR_SOCKET_RECV, which stands for the peer's close. FrLogRecorder collects log
 * records from its construction on, so tests create it just before the calls whose records they
 * compare.
 */
#include "flowrelay/rtmp/rtmp_server.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/rtmp_fixtures.h"
#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/log.h"
#include "flowrelay/media/portability.h"
#include "flowrelay/rtmp/amf0.h"
#include "flowrelay/rtmp/chunk_wire.h"
#include "flowrelay/rtmp/handshake.h"
#include "flowrelay/rtmp/server_wire.h"

namespace {

using server_wire::Call;
using server_wire::Connection;
using server_wire::CreateStream;
using server_wire::FmleStart;
using server_wire::Play;
using server_wire::Publish;
using Lines = std::vector<std::string>;

// The records of a level that contain text.
Lines Having(const FrLogRecorder& log, const std::string& level, const std::string& text) {
  Lines out;
  for (const std::string& line : log.Texts(level)) {
    if (line.find(text) != std::string::npos) out.push_back(line);
  }
  return out;
}

// The server's own failure records, without those of the protocol beneath it.
Lines ServerErrors(const FrLogRecorder& log) {
  // A record is dropped only when it begins with the protocol's text; a server record that quoted
  // this text further on would stay in the list.
  Lines out;
  for (const std::string& line : log.Texts("error")) {
    if (line.find("send packet with writev failed.") != 0) out.push_back(line);
  }
  return out;
}

// The chunks of an AMF0 command message carrying body, as a client would send it.
std::string CommandChunks(const std::vector<char>& body, int stream_id = 0) {
  // Chunk stream 3, time stamp 0 and chunks of 128 bytes, the size RTMP assumes until a peer sends
  // "Set Chunk Size". A body of 300 bytes thus goes out as 128, 128 and 44.
  return wire::Chunked(3, 0, FR_MSG_AMF0_COMMAND, stream_id, std::string(body.begin(), body.end()), 128);
}

// A null tc_url leaves the property out altogether, which is a different case from an empty
// string. Callers add further properties before they send the packet.
FrConnectAppPacket* Connect(const char* tc_url) {
  FrConnectAppPacket* connect = new FrConnectAppPacket();
  connect->command_object->set("app", FrAmf0Any::new_string("live"));
  if (tc_url) connect->command_object->set("tcUrl", FrAmf0Any::new_string(tc_url));
  return connect;
}

TEST(RtmpServer, HandshakeFallsBackToThePlainOne) {
  MemoryTransport io;
  std::string c0c1(FR_HANDSHAKE_C0C1_SIZE, '\x41');
  // The first byte is the RTMP version, 3; the 1536 bytes after it are C1, all 'A', which makes
  // the echo in S2 easy to recognise below.
  c0c1[0] = 3;
  io.Feed(c0c1);
  io.Feed(std::string(FR_HANDSHAKE_C2_SIZE, '\x42'));
  FrRtmpServer server(&io);
  FrLogRecorder log;
  ASSERT_EQ(server.handshake(), 0);
  EXPECT_EQ(Having(log, "trace", "handshake"),
            (Lines{"directly use simple handshake for ssl disabled.", "simple handshake success."}));
  ASSERT_EQ(io.Sent().size(), static_cast<size_t>(FR_HANDSHAKE_S0S1S2_SIZE));
  // Offset 5 skips S0 (1 byte) and the time field of S1 (4 bytes); the four bytes after them are
  // zero in the plain handshake.
  EXPECT_EQ(io.Sent().substr(5, 4), std::string(4, '\0'));
  // S0 and S1 are together as long as C0 and C1, so this offset is the start of S2, which must
  // repeat C1 without the version byte.
  EXPECT_EQ(io.Sent().substr(FR_HANDSHAKE_C0C1_SIZE), c0c1.substr(1));
  // C2 must be consumed as well, otherwise its bytes would be read as the first chunk of the next
  // message.
  EXPECT_EQ(io.Unread(), 0u);
}

// ffmpeg's own "connect" with this tcUrl, and one with arguments after the command object.
TEST(RtmpServer, ConnectFillsTheRequest) {
  Connection c;
  c.SendRaw(CommandChunks(fixtures::RtmpBody("ffmpeg_client_to_nginx", "connect")));
  FrRtmpServer server(&c.server_io);
  FrRequest req;
  // The stream name does not come from "connect", so a value set earlier must survive the call.
  req.stream = "kept";
  ASSERT_EQ(server.connect_app(&req), 0);
  EXPECT_EQ(req.schema, "rtmp");
  EXPECT_EQ(req.app, "live");
  EXPECT_EQ(req.host, "127.0.0.1");
  EXPECT_EQ(req.vhost, "127.0.0.1");
  // The recorded port is not written down here: the first 17 characters, up to the colon, are
  // fixed, and the next check rebuilds the rest from the port the server parsed.
  EXPECT_EQ(req.tcUrl.compare(0, 17, "rtmp://127.0.0.1:"), 0) << req.tcUrl;
  EXPECT_EQ(req.tcUrl, "rtmp://127.0.0.1:" + req.port + "/live");
  EXPECT_EQ(req.stream, "kept");
  EXPECT_EQ(req.args, nullptr);

  // Blanks and the trailing slash are there to be stripped: the host comes out as "cam.example",
  // the port as "1936" and the app as "app/sub". The vhost in the query wins over the host, and
  // the query itself is kept in param with its question mark.
  FrConnectAppPacket* connect = Connect("rtmp:// cam.example:1936/ /app/sub/ ?vhost=red");
  connect->command_object->set("pageUrl", FrAmf0Any::new_string("http://page"));
  connect->command_object->set("swfUrl", FrAmf0Any::new_string("http://swf"));
  connect->command_object->set("objectEncoding", FrAmf0Any::new_number(3));
  connect->args = FrAmf0Any::new_object();
  connect->args->set("token", FrAmf0Any::new_string("t1"));
  c.Send(connect);
  // The request already holds arguments when the second connect arrives; afterwards it must hold
  // just the token of that connect.
  req.args = FrAmf0Any::new_object();
  ASSERT_EQ(server.connect_app(&req), 0);
  EXPECT_EQ(req.pageUrl, "http://page");
  EXPECT_EQ(req.swfUrl, "http://swf");
  EXPECT_EQ(req.objectEncoding, 3);
  EXPECT_EQ(req.host, "cam.example");
  EXPECT_EQ(req.port, "1936");
  EXPECT_EQ(req.vhost, "red");
  EXPECT_EQ(req.app, "app/sub");
  EXPECT_EQ(req.param, "?vhost=red");
  ASSERT_NE(req.args, nullptr);
  EXPECT_EQ(server_wire::ValueText(req.args), "{token:\"t1\"}");
}

// A tcUrl that is not a string counts as missing. The request is seeded with old values and the
// connect carries a pageUrl, so the checks show that nothing is copied into the request when the
// call fails.
TEST(RtmpServer, ConnectWithoutATextTcUrlLeavesTheRequestAlone) {
  for (bool as_number : {false, true}) {
    SCOPED_TRACE(as_number ? "tcUrl a number" : "no tcUrl");
    Connection c;
    FrConnectAppPacket* connect = Connect(nullptr);
    if (as_number) connect->command_object->set("tcUrl", FrAmf0Any::new_number(1));
    connect->command_object->set("pageUrl", FrAmf0Any::new_string("http://page"));
    c.Send(connect);
    FrRtmpServer server(&c.server_io);
    FrRequest req;
    req.tcUrl = "rtmp://old/app";
    req.app = "old";
    FrLogRecorder log;
    EXPECT_EQ(server.connect_app(&req), ERROR_REQUEST_NO_TCURL);
    EXPECT_EQ(req.tcUrl, "rtmp://old/app");
    EXPECT_EQ(req.app, "old");
    EXPECT_EQ(req.pageUrl, "");
    EXPECT_EQ(log.Texts("error"), Lines{"invalid request, must specifies the tcUrl. ret=2005"});
  }
}

TEST(RtmpServer, ConnectFailsWithTheReceiveError) {
  Connection c;
  FrRtmpServer server(&c.server_io);
  FrRequest req;
  FrLogRecorder log;
  EXPECT_EQ(server.connect_app(&req), ERROR_SOCKET_RECV);
  EXPECT_EQ(log.Texts("error"), Lines{"expect connect app message failed. ret=1007"});
}

// The expected "data" object of the connect reply as text, compared as a whole, so the order of
// the properties matters. The address stands between the authors and the pid, and is left out
// entirely for a null server_ip. The pid and the context id differ from run to run and are read
// when this is called, so it has to run under the same context as the reply.
std::string Identity(const char* server_ip) {
  return std::string("[version:\"3,5,3,888\",fr_sig:\"FR\",fr_server:\"flowrelay/2.0.268\",fr_license:\"Proprietary\","
                     "fr_role:\"cluster\",fr_url:\"https://flowrelay.example/\",fr_version:\"2.0.268\","
                     "fr_site:\"https://flowrelay.example/\",fr_email:\"flowrelay@flowrelay.example\","
                     "fr_copyright:\"Copyright (c) the flowrelay developers\",fr_primary:\"flowrelay/2\","
                     "fr_authors:\"the flowrelay developers\",") +
         (server_ip ? "fr_server_ip:\"" + std::string(server_ip) + "\"," : "") + "fr_pid:" + std::to_string(getpid()) +
         ",fr_id:" + std::to_string(fr_global_context->current_id()) + "]";
}

// A connect without objectEncoding keeps the request's value, which the reply echoes.
TEST(RtmpServer, ConnectReplyNamesTheServer) {
  // The cast gives both list elements the type const char*; a bare nullptr has a type of its own
  // and the list would not compile.
  for (const char* server_ip : {static_cast<const char*>(nullptr), "10.1.2.3"}) {
    SCOPED_TRACE(server_ip ? server_ip : "no address");
    Connection c;
    c.Send(Connect("rtmp://10.1.2.3/live"));
    FrRtmpServer server(&c.server_io);
    FrRequest req;
    ASSERT_EQ(server.connect_app(&req), 0);
    ASSERT_EQ(server.send_window_ack_size(2500000), 0);
    ASSERT_EQ(server.send_peer_bandwidth(2500000, 2), 0);
    ASSERT_EQ(server.send_chunk_size(4096), 0);
    ASSERT_EQ(server.respond_connect_app(&req, server_ip), 0);
    ASSERT_EQ(server.send_bw_done(), 0);
    // The control bodies are in hexadecimal: 2500000 is 002625a0, the bandwidth message adds its
    // limit type 02 as a fifth byte, and 4096 is 00001000. The reply to "connect" carries
    // transaction id 1, while "onBWDone" expects no answer and carries 0.
    EXPECT_EQ(c.Answers(),
              (Lines{"5/0 002625a0", "6/0 002625a002", "1/0 00001000",
                     "20/0 \"_result\" 1 {fmsVer:\"FMS/3,5,3,888\",capabilities:127,mode:1} "
                     "{level:\"status\",code:\"NetConnection.Connect.Success\",description:\"Connection succeeded\","
                     "objectEncoding:0,data:" +
                         Identity(server_ip) + "}",
                     "20/0 \"onBWDone\" 0 null"}));
  }
}

// The request may be null here. The test has no return value to look at, so a failed send is
// observed through the log alone.
TEST(RtmpServer, ConnectRejectIsAnErrorStatus) {
  Connection c;
  FrRtmpServer server(&c.server_io);
  server.respond_connect_reject(nullptr, "no such app");
  EXPECT_EQ(c.Answers(), Lines{"20/0 \"onStatus\" 0 null {level:\"error\",code:\"NetConnection.Connect.Rejected\","
                               "description:\"no such app\"}"});

  c.server_io.FailWritesFrom(0, ERROR_SOCKET_SEND);
  FrLogRecorder log;
  server.respond_connect_reject(nullptr, "no such app");
  EXPECT_EQ(log.Texts("error"), Lines{"send connect app response rejected message failed. ret=1009"});
}

// One client and what identification must make of it. The packets come from a function, so they
// are built only when their case runs. The duration is the one "play" asks for, -1 when it names
// none, and 0 for publishers, the value the test starts with.
struct IdentifyCase {
  const char* what;
  std::vector<FrPacket*> (*client)();
  FrClientType type;
  double duration;
  Lines answers;
};

// The orders in which clients ask; every client uses stream name "cam" and the server gives
// stream id 1.
TEST(RtmpServer, IdentifiesTheClient) {
  const std::string create_result = "20/0 \"_result\" 2 null 1";
  // The request that follows createStream decides between play, flash and Haivision, while
  // releaseStream alone settles the live encoder. In the first case four requests get two answers:
  // "_checkbw" comes before createStream and is answered with nulls, "getStreamLength" comes after
  // it and is not. A repeated createStream gets its own transaction id back, 7, with the same
  // stream id 1.
  const IdentifyCase cases[] = {
      {"play, with calls before and after createStream",
       [] {
         return std::vector<FrPacket*>{Call("_checkbw", 5), CreateStream(2), Call("getStreamLength", 3), Play("cam", 30)};
       },
       FrClientPlay, 30, Lines{"20/0 \"_result\" 5 null null", create_result}},
      {"play without createStream", [] { return std::vector<FrPacket*>{Play("cam")}; }, FrClientPlay, -1, Lines{}},
      {"live encoder", [] { return std::vector<FrPacket*>{FmleStart("releaseStream", 2, "cam")}; },
       FrClientFmlePublish, 0, Lines{"20/0 \"_result\" 2 null undefined"}},
      {"flash", [] { return std::vector<FrPacket*>{CreateStream(2), Publish("cam")}; }, FrClientFlashPublish, 0,
       Lines{create_result}},
      {"createStream before FCPublish",
       [] { return std::vector<FrPacket*>{CreateStream(2), FmleStart("FCPublish", 3, "cam")}; },
       FrClientHaivisionPublish, 0, Lines{create_result, "20/0 \"_result\" 3 null undefined"}},
      {"a second createStream",
       [] { return std::vector<FrPacket*>{CreateStream(2), CreateStream(7), Publish("cam")}; }, FrClientFlashPublish,
       0, Lines{create_result, "20/0 \"_result\" 7 null 1"}},
  };
  for (const IdentifyCase& k : cases) {
    SCOPED_TRACE(k.what);
    Connection c;
    // "play" travels on the stream that createStream gave out, everything else on stream 0. That
    // includes "publish" here, which identification accepts there too.
    for (FrPacket* packet : k.client()) c.Send(packet, dynamic_cast<FrPlayPacket*>(packet) ? 1 : 0);
    FrRtmpServer server(&c.server_io);
    FrClientType type = FrClientUnknown;
    std::string name;
    double duration = 0;
    ASSERT_EQ(server.identify_client(1, type, name, duration), 0);
    EXPECT_EQ(type, k.type);
    EXPECT_EQ(name, "cam");
    EXPECT_EQ(duration, k.duration);
    EXPECT_EQ(c.Answers(), k.answers);
    EXPECT_EQ(c.server_io.Unread(), 0u);
  }
}

// Control messages go silently, other messages and commands without a role here with a note.
TEST(RtmpServer, IdentificationDropsWhatItDoesNotWant) {
  Connection c;
  // Unwanted messages are placed on both sides of createStream, because identification goes on
  // reading after it has answered that call and must skip them in either stage.
  c.SendRaw(wire::WindowAckSize(2500000) + wire::SetBufferLength(0, 1000) +
            wire::Chunked(6, 0, FR_MSG_VIDEO, 1, "video", 128) + wire::Chunked(6, 0, FR_MSG_AMF0_DATA, 1, "\x05", 128));
  c.Send(CreateStream(2));
  c.SendRaw(wire::Chunked(6, 40, FR_MSG_AUDIO, 1, "audio", 128));
  c.Send(Call("FCSubscribe", 4));
  c.Send(Play("cam"), 1);
  FrRtmpServer server(&c.server_io);
  FrClientType type = FrClientUnknown;
  std::string name;
  double duration = 0;
  FrLogRecorder log;
  ASSERT_EQ(server.identify_client(1, type, name, duration), 0);
  EXPECT_EQ(type, FrClientPlay);
  // Six messages are dropped but only four leave a note, in order of arrival: video (0x9), data
  // (0x12, that is 18), audio (0x8) and the "FCSubscribe" command. The window size and the buffer
  // length leave none.
  EXPECT_EQ(Having(log, "trace", "ignore"), (Lines{"identify ignore messages except AMF0/AMF3 command message. type=0x9",
                                       "identify ignore messages except AMF0/AMF3 command message. type=0x12",
                                       "identify ignore messages except AMF0/AMF3 command message. type=0x8",
                                       "ignore AMF0/AMF3 command message."}));
  // No "_result" for the call after createStream.
  EXPECT_EQ(c.Answers(), Lines{"20/0 \"_result\" 2 null 1"});
}

// Each createStream is answered in turn: answering each one a call deeper than the last ran out
// of stack long before this many, in both builds.
TEST(RtmpServer, EveryCreateStreamIsAnsweredWithoutGrowingTheStack) {
  constexpr int kCreates = 100000;
  Connection c;
  // Transaction ids run from 2 to kCreates + 1, so the first and the last answer can be told apart
  // and the last one must carry 100001.
  for (int i = 0; i < kCreates; i++) c.Send(CreateStream(2 + i));
  c.Send(Publish("cam"), 1);
  FrRtmpServer server(&c.server_io);
  FrClientType type = FrClientUnknown;
  std::string name;
  double duration = 0;
  ASSERT_EQ(server.identify_client(1, type, name, duration), 0);
  EXPECT_EQ(type, FrClientFlashPublish);
  const Lines answers = c.Answers();
  // This has to be an ASSERT: front() and back() below are undefined on an empty list.
  ASSERT_EQ(answers.size(), static_cast<size_t>(kCreates));
  EXPECT_EQ(answers.front(), "20/0 \"_result\" 2 null 1");
  EXPECT_EQ(answers.back(), "20/0 \"_result\" " + std::to_string(kCreates + 1) + " null 1");
}

// The peer's close ends identification without a log line; a command that fails to decode
// (here "play" without its transaction id) ends it with one, before and after createStream.
TEST(RtmpServer, IdentificationFailures) {
  for (int k = 0; k < 3; k++) {
    SCOPED_TRACE(k);
    Connection c;
    // Round 0 sends nothing, round 1 the broken "play" as the first message, round 2 the same
    // after a createStream that is answered normally.
    if (k == 2) c.Send(CreateStream(2));
    if (k > 0) c.SendRaw(CommandChunks({0x02, 0x00, 0x04, 'p', 'l', 'a', 'y'}));
    FrRtmpServer server(&c.server_io);
    // Starts as a valid type, so that FrClientUnknown afterwards proves the server resets it even
    // when it fails.
    FrClientType type = FrClientPlay;
    std::string name;
    double duration = 0;
    FrLogRecorder log;
    EXPECT_EQ(server.identify_client(1, type, name, duration), k == 0 ? ERROR_SOCKET_RECV : ERROR_AMF0_DECODE);
    EXPECT_EQ(type, FrClientUnknown);
    if (k == 0) {
      EXPECT_EQ(log.Records(), Lines{});
    } else {
      ASSERT_FALSE(log.Texts("error").empty());
      // Only the last record is compared, since the layers that decode the message may log their
      // own errors before the server does.
      EXPECT_EQ(log.Texts("error").back(), "identify decode message failed. ret=2003");
    }
  }
}

// Whatever the write error, identify_client must return it unchanged; the cases differ in what is
// logged. A failed answer to a plain call is silent for a closed connection or a control error and
// a warning otherwise, whereas createStream and releaseStream log an error even when the
// connection is closed.
TEST(RtmpServer, IdentificationAnswerFailures) {
  struct Case {
    const char* what;
    FrPacket* (*request)();
    int error;
    Lines warnings, errors;
  };
  // The casts make each lambda return exactly FrPacket*; a lambda returning the derived packet
  // type would not convert to the function pointer in Case.
  const Case cases[] = {
      {"call, closed", [] { return static_cast<FrPacket*>(Call("_checkbw", 5)); }, ERROR_SOCKET_SEND, {}, {}},
      {"call, control", [] { return static_cast<FrPacket*>(Call("_checkbw", 5)); }, ERROR_CONTROL_B, {}, {}},
      {"call", [] { return static_cast<FrPacket*>(Call("_checkbw", 5)); }, ERROR_SOCKET_OPEN,
       {"response call failed. ret=1000"}, {}},
      {"createStream", [] { return static_cast<FrPacket*>(CreateStream(2)); }, ERROR_SOCKET_SEND, {},
       {"send createStream response message failed. ret=1009"}},
      {"releaseStream", [] { return static_cast<FrPacket*>(FmleStart("releaseStream", 2, "cam")); }, ERROR_SOCKET_SEND,
       {}, {"send releaseStream response message failed. ret=1009"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Connection c;
    c.Send(k.request());
    c.server_io.FailWritesFrom(0, k.error);
    FrRtmpServer server(&c.server_io);
    FrClientType type = FrClientUnknown;
    std::string name;
    double duration = 0;
    FrLogRecorder log;
    EXPECT_EQ(server.identify_client(1, type, name, duration), k.error);
    EXPECT_EQ(log.Texts("warn"), k.warnings);
    EXPECT_EQ(ServerErrors(log), k.errors);
  }

  // FCPublish after createStream.
  Connection c;
  c.Send(CreateStream(2));
  c.Send(FmleStart("FCPublish", 3, "cam"));
  // Write 0, the answer to createStream, still passes; write 1, the answer to FCPublish, fails.
  c.server_io.FailWritesFrom(1, ERROR_SOCKET_SEND);
  FrRtmpServer server(&c.server_io);
  FrClientType type = FrClientUnknown;
  std::string name;
  double duration = 0;
  FrLogRecorder log;
  EXPECT_EQ(server.identify_client(1, type, name, duration), ERROR_SOCKET_SEND);
  // The type is set before the answer is sent, so a caller sees it even though the call fails.
  EXPECT_EQ(type, FrClientHaivisionPublish);
  EXPECT_EQ(log.Texts("error"), Lines{"send FCPublish response message failed. ret=1009"});
}

// Expected texts of the status messages, for stream id 1, the id the tests pass in. They are
// compared whole, so a changed description or property order in the server shows up here.
const char kPlayReset[] =
    "20/1 \"onStatus\" 0 null {level:\"status\",code:\"NetStream.Play.Reset\",description:\"Playing and resetting "
    "stream.\",details:\"stream\",clientid:\"ASAICiss\"}";
const char kPlayStart[] =
    "20/1 \"onStatus\" 0 null {level:\"status\",code:\"NetStream.Play.Start\",description:\"Started playing "
    "stream.\",details:\"stream\",clientid:\"ASAICiss\"}";
const char kOnFCPublish[] =
    "20/1 \"onFCPublish\" 0 null {code:\"NetStream.Publish.Start\",description:\"Started publishing stream.\"}";
const char kPublishStart[] =
    "20/1 \"onStatus\" 0 null {level:\"status\",code:\"NetStream.Publish.Start\",description:\"Started publishing "
    "stream.\",clientid:\"ASAICiss\"}";

TEST(RtmpServer, StartPlay) {
  Connection c;
  FrRtmpServer server(&c.server_io);
  ASSERT_EQ(server.start_play(1), 0);
  // The first line is a user control message: two bytes of event type, 0000 for StreamBegin, then
  // four bytes of stream id, 00000001. The last two lines are data messages, type 18, not
  // commands.
  EXPECT_EQ(c.Answers(), (Lines{"4/0 000000000001", kPlayReset, kPlayStart, "18/1 \"|RtmpSampleAccess\" true true",
                                "18/1 \"onStatus\" {code:\"NetStream.Data.Start\"}"}));
}

TEST(RtmpServer, StartPlayStopsAtTheFirstFailedSend) {
  // In the order in which start_play sends, so the index is also the number of messages that get
  // out before the failure.
  const char* lines[] = {
      "send PCUC(StreamBegin) message failed. ret=1009",
      "send onStatus(NetStream.Play.Reset) message failed. ret=1009",
      "send onStatus(NetStream.Play.Start) message failed. ret=1009",
      "send |RtmpSampleAccess(true, true) message failed. ret=1009",
      "send onStatus(NetStream.Data.Start) message failed. ret=1009",
  };
  for (int failing = 0; failing < 5; failing++) {
    SCOPED_TRACE(lines[failing]);
    Connection c;
    FrRtmpServer server(&c.server_io);
    // One write per message from here on.
    ASSERT_EQ(server.send_chunk_size(60000), 0);
    // Writes count from the first one on the connection, so the chunk size message is write 0 and
    // StreamBegin write 1. With failing at 2, writes 0 to 2 pass, write 3 (NetStream.Play.Start)
    // fails, and 1 + 2 = 3 messages are found below.
    c.server_io.FailWritesFrom(1 + failing, ERROR_SOCKET_SEND);
    FrLogRecorder log;
    EXPECT_EQ(server.start_play(1), ERROR_SOCKET_SEND);
    EXPECT_EQ(log.Texts("error"), Lines{lines[failing]});
    EXPECT_EQ(c.Answers().size(), static_cast<size_t>(1 + failing));
  }
}

TEST(RtmpServer, PauseAndResume) {
  Connection c;
  FrRtmpServer server(&c.server_io);
  ASSERT_EQ(server.respond_play_pause(1, true), 0);
  // The status goes out before the control message, whose event type is 0001 (StreamEOF) for a
  // pause and 0000 (StreamBegin) for a resume.
  EXPECT_EQ(c.Answers(), (Lines{"20/1 \"onStatus\" 0 null {level:\"status\",code:\"NetStream.Pause.Notify\","
                                "description:\"Paused stream.\"}",
                                "4/0 000100000001"}));
  ASSERT_EQ(server.respond_play_pause(1, false), 0);
  // Answers() returns what was sent since its previous call, so the two pause messages do not
  // appear again.
  EXPECT_EQ(c.Answers(), (Lines{"20/1 \"onStatus\" 0 null {level:\"status\",code:\"NetStream.Unpause.Notify\","
                                "description:\"Unpaused stream.\"}",
                                "4/0 000000000001"}));

  const char* lines[] = {
      "send onStatus(NetStream.Pause.Notify) message failed. ret=1009",
      "send PCUC(StreamEOF) message failed. ret=1009",
      "send onStatus(NetStream.Unpause.Notify) message failed. ret=1009",
      "send PCUC(StreanBegin) message failed. ret=1009",
  };
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(lines[i]);
    Connection f;
    // The lines are two sends of pause, then two of resume: i < 2 selects pause, and i % 2 the
    // write that fails. For i = 3 that is a resume whose status passes and whose StreamBegin
    // fails.
    f.server_io.FailWritesFrom(i % 2, ERROR_SOCKET_SEND);
    FrRtmpServer failing(&f.server_io);
    FrLogRecorder log;
    EXPECT_EQ(failing.respond_play_pause(1, i < 2), ERROR_SOCKET_SEND);
    EXPECT_EQ(log.Texts("error"), Lines{lines[i]});
  }
}

// The live encoder's order after identification: FCPublish, createStream, publish.
TEST(RtmpServer, LiveEncoderPublish) {
  // Identification stops at releaseStream and leaves the rest queued for start_fmle_publish. That
  // call passes over "_checkbw" without an answer, and over the chunk size message on its way to
  // "publish".
  Connection c;
  c.Send(FmleStart("releaseStream", 2, "cam"));
  c.Send(Call("_checkbw", 6));
  c.Send(FmleStart("FCPublish", 3, "cam"));
  c.Send(CreateStream(4));
  c.SendRaw(wire::SetChunkSize(4096));
  c.Send(Publish("cam"), 1);
  FrRtmpServer server(&c.server_io);
  FrClientType type = FrClientUnknown;
  std::string name;
  double duration = 0;
  ASSERT_EQ(server.identify_client(1, type, name, duration), 0);
  ASSERT_EQ(type, FrClientFmlePublish);
  ASSERT_EQ(server.start_fmle_publish(1), 0);
  // The first answer was written by identify_client, the other four by start_fmle_publish. The
  // createStream answer gives out the stream id passed to that call.
  EXPECT_EQ(c.Answers(), (Lines{"20/0 \"_result\" 2 null undefined", "20/0 \"_result\" 3 null undefined",
                                "20/0 \"_result\" 4 null 1", kOnFCPublish, kPublishStart}));
  EXPECT_EQ(c.server_io.Unread(), 0u);
}

TEST(RtmpServer, CreateStreamFirstPublish) {
  Connection c;
  c.Send(CreateStream(2));
  c.Send(FmleStart("FCPublish", 3, "cam"));
  c.Send(Publish("cam"), 1);
  FrRtmpServer server(&c.server_io);
  FrClientType type = FrClientUnknown;
  std::string name;
  double duration = 0;
  ASSERT_EQ(server.identify_client(1, type, name, duration), 0);
  ASSERT_EQ(type, FrClientHaivisionPublish);
  // Identification has already read and answered createStream and FCPublish, so only "publish" is
  // left for this call to wait for; start_fmle_publish would wait for an FCPublish that does not
  // come again.
  ASSERT_EQ(server.start_haivision_publish(1), 0);
  EXPECT_EQ(c.Answers(), (Lines{"20/0 \"_result\" 2 null 1", "20/0 \"_result\" 3 null undefined", kOnFCPublish,
                                kPublishStart}));
}

TEST(RtmpServer, FlashPublishAndUnpublish) {
  Connection c;
  FrRtmpServer server(&c.server_io);
  // Nothing is queued and the call still succeeds: it reads no message, because a flash client's
  // "publish" was already consumed when it was identified.
  ASSERT_EQ(server.start_flash_publish(1), 0);
  EXPECT_EQ(c.Answers(), Lines{kPublishStart});
  ASSERT_EQ(server.fmle_unpublish(1, 7), 0);
  // The "_result" repeats transaction id 7, which the caller took from the client's request, and
  // goes out on the media stream, unlike the answers during identification, which use stream 0.
  EXPECT_EQ(c.Answers(),
            (Lines{"20/1 \"onFCUnpublish\" 0 null {code:\"NetStream.Unpublish.Success\",description:\"Stop publishing "
                   "stream.\"}",
                   "20/1 \"_result\" 7 null undefined",
                   "20/1 \"onStatus\" 0 null {level:\"status\",code:\"NetStream.Unpublish.Success\","
                   "description:\"Stream is now unpublished\",clientid:\"ASAICiss\"}"}));
}

TEST(RtmpServer, PublishFailures) {
  struct Case {
    const char* what;
    int failing_write;
    int error;
    const char* line;
  };
  // The numbers follow the order of writes in start_fmle_publish: 0 answers FCPublish, 1 answers
  // createStream, 2 is onFCPublish and 3 the status. With -1 the client sends nothing and the
  // first read fails instead.
  const Case cases[] = {
      {"no FCPublish", -1, ERROR_SOCKET_RECV, "recv FCPublish message failed. ret=1007"},
      {"FCPublish answer", 0, ERROR_SOCKET_SEND, "send FCPublish response message failed. ret=1009"},
      {"createStream answer", 1, ERROR_SOCKET_SEND, "send createStream response message failed. ret=1009"},
      {"onFCPublish", 2, ERROR_SOCKET_SEND, "send onFCPublish(NetStream.Publish.Start) message failed. ret=1009"},
      {"Publish.Start", 3, ERROR_SOCKET_SEND, "send onStatus(NetStream.Publish.Start) message failed. ret=1009"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Connection c;
    if (k.failing_write >= 0) {
      c.Send(FmleStart("FCPublish", 3, "cam"));
      c.Send(CreateStream(4));
      c.Send(Publish("cam"), 1);
      c.server_io.FailWritesFrom(k.failing_write, k.error);
    }
    FrRtmpServer server(&c.server_io);
    FrLogRecorder log;
    EXPECT_EQ(server.start_fmle_publish(1), k.error);
    EXPECT_EQ(log.Texts("error").back(), k.line);
  }

  // The client goes away before FCPublish (stage 0) or right after it (stage 1), so the log names
  // the message the server was waiting for.
  for (int stage = 0; stage < 2; stage++) {
    Connection c;
    if (stage == 1) c.Send(FmleStart("FCPublish", 3, "cam"));
    FrRtmpServer server(&c.server_io);
    FrLogRecorder log;
    EXPECT_EQ(server.start_fmle_publish(1), ERROR_SOCKET_RECV);
    EXPECT_EQ(log.Texts("error").back(),
              stage == 0 ? "recv FCPublish message failed. ret=1007" : "recv createStream message failed. ret=1007");
  }
  Connection c;
  FrRtmpServer server(&c.server_io);
  FrLogRecorder log;
  EXPECT_EQ(server.start_haivision_publish(1), ERROR_SOCKET_RECV);
  EXPECT_EQ(log.Texts("error").back(), "recv publish message failed. ret=1007");
}

// Unpublish answers are quiet for a closed connection and a control error, and logged otherwise.
TEST(RtmpServer, UnpublishFailures) {
  // In the order fmle_unpublish sends them. They all end in ret=1000 because ERROR_SOCKET_OPEN is
  // the one error in this test that is logged.
  const char* lines[] = {
      "send onFCUnpublish(NetStream.unpublish.Success) message failed. ret=1000",
      "send FCUnpublish response message failed. ret=1000",
      "send onStatus(NetStream.Unpublish.Success) message failed. ret=1000",
  };
  for (int failing = 0; failing < 3; failing++) {
    for (int error : {ERROR_SOCKET_SEND, ERROR_CONTROL_A, ERROR_SOCKET_OPEN}) {
      SCOPED_TRACE(std::to_string(failing) + " " + std::to_string(error));
      Connection c;
      c.server_io.FailWritesFrom(failing, error);
      FrRtmpServer server(&c.server_io);
      FrLogRecorder log;
      // The quiet errors are still returned to the caller; only the log record is left out.
      EXPECT_EQ(server.fmle_unpublish(1, 7), error);
      EXPECT_EQ(ServerErrors(log), error == ERROR_SOCKET_OPEN ? Lines{lines[failing]} : Lines{});
    }
  }
}

}  // namespace
