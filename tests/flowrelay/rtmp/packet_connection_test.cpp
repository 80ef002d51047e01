/*
 * Checks the connection and stream command packets against hand-built AMF0 bodies and bodies
 * recorded from real peers. Most tests decode a body, compare the fields and encode the packet
 * again, expecting the same bytes where nothing was dropped. Failing bodies are cut or altered at
 * one field, and the error code and log text show which field stopped the decoder. The first tests
 * cover what the packet classes share: message type, chunk stream and the answer for a direction
 * that a class does not support. A log recorder lives in the scope of the calls it watches, and is
 * cleared where earlier records would blur a check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/rtmp_fixtures.h"
#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"
#include "flowrelay/rtmp/amf0.h"
#include "flowrelay/rtmp/amf0_bytes.h"
#include "flowrelay/rtmp/packet.h"

namespace {

using namespace amf0_bytes;

// Fixes the message type and preferred chunk stream of each listed class. The close stream and
// pause packets give 0 and 0, the same pair as the base class.
TEST(Packet, EveryClassDeclaresItsMessageTypeAndChunkStream) {
  struct Case {
    const char* name;
    std::function<FrPacket*()> make;
    int type;
    int chunk;
  };
  std::vector<Case> cases = {
      {"FrPacket", [] { return new FrPacket(); }, 0, 0},
      {"FrConnectAppPacket", [] { return new FrConnectAppPacket(); }, 20, 3},
      {"FrConnectAppResPacket", [] { return new FrConnectAppResPacket(); }, 20, 3},
      {"FrCallPacket", [] { return new FrCallPacket(); }, 20, 3},
      {"FrCallResPacket", [] { return new FrCallResPacket(1); }, 20, 3},
      {"FrCreateStreamPacket", [] { return new FrCreateStreamPacket(); }, 20, 3},
      {"FrCreateStreamResPacket", [] { return new FrCreateStreamResPacket(1, 1); }, 20, 3},
      {"FrCloseStreamPacket", [] { return new FrCloseStreamPacket(); }, 0, 0},
      {"FrFMLEStartPacket", [] { return new FrFMLEStartPacket(); }, 20, 3},
      {"FrFMLEStartResPacket", [] { return new FrFMLEStartResPacket(1); }, 20, 3},
      {"FrPublishPacket", [] { return new FrPublishPacket(); }, 20, 5},
      {"FrPausePacket", [] { return new FrPausePacket(); }, 0, 0},
      {"FrPlayPacket", [] { return new FrPlayPacket(); }, 20, 5},
      {"FrPlayResPacket", [] { return new FrPlayResPacket(); }, 20, 5},
      {"FrOnBWDonePacket", [] { return new FrOnBWDonePacket(); }, 20, 3},
      {"FrOnStatusCallPacket", [] { return new FrOnStatusCallPacket(); }, 20, 5},
      {"FrOnStatusDataPacket", [] { return new FrOnStatusDataPacket(); }, 18, 5},
      {"FrSampleAccessPacket", [] { return new FrSampleAccessPacket(); }, 18, 5},
      {"FrOnMetaDataPacket", [] { return new FrOnMetaDataPacket(); }, 18, 4},
      {"FrSetChunkSizePacket", [] { return new FrSetChunkSizePacket(); }, 1, 2},
      {"FrAcknowledgementPacket", [] { return new FrAcknowledgementPacket(); }, 3, 2},
      {"FrUserControlPacket", [] { return new FrUserControlPacket(); }, 4, 2},
      {"FrSetWindowAckSizePacket", [] { return new FrSetWindowAckSizePacket(); }, 5, 2},
      {"FrSetPeerBandwidthPacket", [] { return new FrSetPeerBandwidthPacket(); }, 6, 2},
      {"FrBandwidthPacket", [] { return new FrBandwidthPacket(); }, 20, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<FrPacket> p(c.make());
    EXPECT_EQ(p->message_type(), c.type);
    EXPECT_EQ(p->preferred_chunk_id(), c.chunk);
  }
}

// A class that only sends or only receives answers the other direction with 1019, and
// encode_to_payload hands nothing out then.
TEST(Packet, TheUnsupportedDirectionFailsWith1019) {
  // The base class stands in this list and in the receive-only list below, since it supports
  // neither direction.
  std::vector<std::function<FrPacket*()>> send_only = {
      [] { return new FrPacket(); },
      [] { return new FrCallResPacket(1); },
      [] { return new FrPlayResPacket(); },
      [] { return new FrOnBWDonePacket(); },
      [] { return new FrOnStatusCallPacket(); },
      [] { return new FrOnStatusDataPacket(); },
      [] { return new FrSampleAccessPacket(); },
      [] { return new FrSetPeerBandwidthPacket(); },
  };
  for (auto& make : send_only) {
    std::unique_ptr<FrPacket> p(make());
    FrLogRecorder log;
    EXPECT_EQ(DecodePacket(p.get(), B({0x02, 0x00, 0x00})), ERROR_PACKET_UNSUPPORTED);
    // Comparing the whole list proves that the refusal logs exactly one error and does not go on
    // to read the body.
    EXPECT_EQ(log.Texts("error"), (std::vector<std::string>{"current packet is not support to decode. ret=1019"}));
  }

  std::vector<std::function<FrPacket*()>> receive_only = {
      [] { return new FrPacket(); }, [] { return new FrCloseStreamPacket(); }, [] { return new FrPausePacket(); }};
  for (auto& make : receive_only) {
    std::unique_ptr<FrPacket> p(make());
    FrLogRecorder log;
    EXPECT_EQ(p->body_size(), 0);
    // Size and payload start with values other than 0 and null, so the checks below prove that the
    // failing call resets both.
    int size = 7;
    char* payload = reinterpret_cast<char*>(&size);
    EXPECT_EQ(p->encode_to_payload(&size, &payload), ERROR_PACKET_UNSUPPORTED);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(payload, nullptr);
    // Two errors are expected in this order: the refusal to encode the body, then the report from
    // encode_to_payload, which passes the same code on.
    EXPECT_EQ(log.Texts("error"), (std::vector<std::string>{"current packet is not support to encode. ret=1019",
                                                            "encode the packet failed. ret=1019"}));
  }
}

TEST(Packet, CreateStreamEncodesToItsVector) {
  FrCreateStreamPacket p;
  Bytes expect = Cat({Str("createStream"), Num(2), Null()});
  // Spells the body out by hand, so the expectation does not rest on the Str, Num and Null helpers
  // alone. The number 2 is the marker 0x00 and the big-endian double 0x40 followed by seven zero
  // bytes, and the total is 3 + 12 + 9 + 1 = 25 bytes.
  EXPECT_EQ(expect, Cat({B({0x02, 0x00, 0x0C}), Text("createStream"), B({0x00, 0x40, 0, 0, 0, 0, 0, 0, 0, 0x05})}));
  EXPECT_EQ(p.body_size(), 25);
  EXPECT_EQ(EncodePacket(&p), expect);
  // What ffmpeg sends, with its own transaction number.
  Bytes ffmpeg = fixtures::RtmpBody("ffmpeg_client_to_nginx", "createStream");
  FrCreateStreamPacket got;
  ASSERT_EQ(DecodePacket(&got, ffmpeg), 0);
  EXPECT_EQ(got.transaction_id, 4);
  // The recorded transaction number 4 replaces the default 2 and is written back, so the packet
  // keeps what it read.
  EXPECT_EQ(EncodePacket(&got), ffmpeg);

  FrLogRecorder log;
  FrCreateStreamPacket no_null;
  // The body ends after the number. The null is required here, unlike in FrCallPacket, where the
  // command object may be absent.
  EXPECT_EQ(DecodePacket(&no_null, Cat({Str("createStream"), Num(2)})), ERROR_AMF0_DECODE);
  EXPECT_EQ(log.Texts("error").back(), "amf0 decode createStream command_object failed. ret=2003");
}

TEST(Packet, CreateStreamResultsOfRealServersDecode) {
  Bytes nginx = Cat({Str("_result"), Num(4), Null(), Num(1)});
  // Ties the helpers to literal bytes again: 4 is the double 0x40 0x10 and 1 is 0x3F 0xF0, each
  // padded with zero bytes to eight.
  EXPECT_EQ(nginx, Cat({B({0x02, 0x00, 0x07}), Text("_result"), B({0x00, 0x40, 0x10, 0, 0, 0, 0, 0, 0, 0x05}),
                        B({0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0})}));
  for (const char* sender : {"nginx", "ffmpeg_server"}) {
    SCOPED_TRACE(sender);
    Bytes body = fixtures::RtmpBody(sender, "_result_4");
    EXPECT_EQ(body, nginx);
    // Built with zeros so that the 4 and the 1 checked below can only come from the body.
    FrCreateStreamResPacket p(0, 0);
    ASSERT_EQ(DecodePacket(&p, body), 0);
    EXPECT_EQ(p.transaction_id, 4);
    EXPECT_EQ(p.stream_id, 1);
  }
  FrCreateStreamResPacket made(4, 1);
  EXPECT_EQ(EncodePacket(&made), nginx);

  FrLogRecorder log;
  FrCreateStreamResPacket cut(0, 0);
  EXPECT_EQ(DecodePacket(&cut, Cat({Str("_result"), Num(4), Null()})), ERROR_AMF0_DECODE);
  EXPECT_EQ(log.Texts("error").back(), "amf0 decode createStream stream_id failed. ret=2003");
  FrCreateStreamResPacket error_answer(0, 0);
  // "_error" is refused at the name, although the rest of the body has the right shape. A caller
  // therefore gets a decode error for a refused createStream and not a packet with a stream
  // number.
  EXPECT_EQ(DecodePacket(&error_answer, Cat({Str("_error"), Num(4), Null(), Num(1)})), ERROR_AMF0_DECODE);
  EXPECT_EQ(log.Texts("error").back(), "amf0 decode createStream command_name failed. command_name=_error, ret=2003");
}

TEST(Packet, FfmpegsConnectDecodes) {
  for (const char* sender : {"ffmpeg_client_to_nginx", "ffmpeg_client_to_ffmpeg_server"}) {
    SCOPED_TRACE(sender);
    Bytes body = fixtures::RtmpBody(sender, "connect");
    FrConnectAppPacket p;
    FrLogRecorder log;
    ASSERT_EQ(DecodePacket(&p, body), 0);
    // A connect with transaction number 1 and no trailing arguments must pass without any log
    // record. The warnings for other shapes are covered in the next test.
    EXPECT_TRUE(log.Records().empty());
    EXPECT_EQ(p.command_name, "connect");
    EXPECT_EQ(p.transaction_id, 1);
    EXPECT_EQ(p.args, nullptr);
    ASSERT_NE(p.command_object->get_if_string("tcUrl"), nullptr);
    // rfind with position 0 tests for a prefix, which leaves the port and the rest of the address
    // open, as they differ between recordings.
    EXPECT_EQ(p.command_object->get_if_string("tcUrl")->as_string().rfind("rtmp://127.0.0.1:", 0), 0u);
    EXPECT_EQ(p.command_object->get_if_string("type")->as_string(), "nonprivate");
    EXPECT_EQ(EncodePacket(&p), body);
  }
}

// Covers the tolerant and the strict sides of connect decoding. An argument that is not an object
// and an unexpected transaction number lead to a warning, while a wrong name, a missing part or a
// broken argument fails.
TEST(Packet, ConnectArgumentsAndTransactionNumber) {
  Bytes head = Cat({Str("connect"), Num(1), Object({{"app", Str("live")}})});

  FrConnectAppPacket with_object;
  ASSERT_EQ(DecodePacket(&with_object, Cat({head, Object({{"k", Str("v")}})})), 0);
  ASSERT_NE(with_object.args, nullptr);
  EXPECT_EQ(with_object.args->get_if_string("k")->as_string(), "v");
  EXPECT_EQ(EncodePacket(&with_object), Cat({head, Object({{"k", Str("v")}})}));

  FrLogRecorder log;
  FrConnectAppPacket with_string;
  // The string is valid AMF0 but no object, so it is dropped with a warning and args stays null.
  // Encoding then gives the head alone, which makes this a case where the round trip is not byte
  // exact.
  ASSERT_EQ(DecodePacket(&with_string, Cat({head, Str("x")})), 0);
  EXPECT_EQ(with_string.args, nullptr);
  EXPECT_EQ(log.Texts("warn"), (std::vector<std::string>{"drop the args, see: '4.1.1. connect', marker=0x2"}));
  EXPECT_EQ(EncodePacket(&with_string), head);

  log.Clear();
  FrConnectAppPacket second;
  // The warning text carries ret=2003, yet the call returns 0 and the packet keeps the number 2.
  // Code that watches the log must not take this for a failed decode.
  ASSERT_EQ(DecodePacket(&second, Cat({Str("connect"), Num(2), Object({})})), 0);
  EXPECT_EQ(second.transaction_id, 2);
  EXPECT_EQ(
      log.Texts("warn"),
      (std::vector<std::string>{"amf0 decode connect transaction_id failed. required=1.0, actual=2.0, ret=2003"}));

  // An empty name on the wire leaves "connect" in place.
  FrConnectAppPacket unnamed;
  ASSERT_EQ(DecodePacket(&unnamed, Cat({Str(""), Num(1), Object({})})), 0);
  EXPECT_EQ(unnamed.command_name, "connect");

  log.Clear();
  FrConnectAppPacket other;
  EXPECT_EQ(DecodePacket(&other, Cat({Str("connectx"), Num(1), Object({})})), ERROR_AMF0_DECODE);
  FrConnectAppPacket bad_args;
  // The marker 0x0D already fails while the type of the argument is being found, which gives the
  // marker error 2004. In the next case the string marker 0x02 is recognised and the value is cut
  // inside its length, which gives 2003.
  EXPECT_EQ(DecodePacket(&bad_args, Cat({head, B({0x0D})})), ERROR_AMF0_MARKER);
  FrConnectAppPacket cut_args;
  EXPECT_EQ(DecodePacket(&cut_args, Cat({head, B({0x02, 0x00})})), ERROR_AMF0_DECODE);
  FrConnectAppPacket no_object;
  EXPECT_EQ(DecodePacket(&no_object, Cat({Str("connect"), Num(1)})), ERROR_AMF0_DECODE);
  FrConnectAppPacket no_number;
  EXPECT_EQ(DecodePacket(&no_number, Str("connect")), ERROR_AMF0_DECODE);
  std::vector<std::string> errors = log.Texts("error");
  // Searches the collected list instead of comparing it whole, because one failed decode can log a
  // lower-level error besides the packet's own.
  auto has = [&](const std::string& text) { return std::find(errors.begin(), errors.end(), text) != errors.end(); };
  EXPECT_TRUE(has("amf0 decode connect command_name failed. command_name=connectx, ret=2003"));
  EXPECT_TRUE(has("amf0 find connect args failed. ret=2004"));
  EXPECT_TRUE(has("amf0 decode connect args failed. ret=2003"));
  EXPECT_TRUE(has("amf0 decode connect command_object failed. ret=2003"));
  EXPECT_TRUE(has("amf0 decode connect transaction_id failed. ret=2003"));
}

// Decodes the connect answers of two servers with one set of expectations, then writes each back
// to its recorded bytes, so the order of the properties must survive too.
TEST(Packet, ConnectResultsOfRealServersDecode) {
  for (const char* sender : {"nginx", "ffmpeg_server"}) {
    SCOPED_TRACE(sender);
    Bytes body = fixtures::RtmpBody(sender, "_result_1_NetConnection.Connect.Success");
    ASSERT_FALSE(body.empty());
    FrConnectAppResPacket p;
    ASSERT_EQ(DecodePacket(&p, body), 0);
    EXPECT_EQ(p.props->get_if_string("fmsVer")->as_string(), "FMS/3,0,1,123");
    EXPECT_EQ(p.props->get_if_number("capabilities")->as_number(), 31);
    EXPECT_EQ(p.info->get_if_string("level")->as_string(), "status");
    EXPECT_EQ(p.info->get_if_string("code")->as_string(), "NetConnection.Connect.Success");
    EXPECT_EQ(p.info->get_if_number("objectEncoding")->as_number(), 0);
    // get returns null for a key that the object does not hold, and neither server sends this one.
    EXPECT_EQ(p.info->get("data"), nullptr);
    EXPECT_EQ(EncodePacket(&p), body);
  }
}

TEST(Packet, ConnectResultShapes) {
  Bytes info = Object({{"code", Str("NetConnection.Connect.Success")}});
  FrLogRecorder log;
  FrConnectAppResPacket null_props;
  // A null in place of the properties is skipped with a warning. The packet keeps its empty props
  // object, so callers can still use props without a null check after this decode.
  ASSERT_EQ(DecodePacket(&null_props, Cat({Str("_result"), Num(1), Null(), info})), 0);
  EXPECT_EQ(null_props.props->count(), 0);
  EXPECT_EQ(null_props.info->get_if_string("code")->as_string(), "NetConnection.Connect.Success");
  EXPECT_EQ(log.Texts("warn"), (std::vector<std::string>{"ignore connect response props marker=0x5."}));

  FrConnectAppResPacket cut;
  // With nothing after the number, the failure is reported for info. The absent properties do not
  // raise an error of their own.
  EXPECT_EQ(DecodePacket(&cut, Cat({Str("_result"), Num(1)})), ERROR_AMF0_DECODE);
  EXPECT_EQ(log.Texts("error").back(), "amf0 decode connect info failed. ret=2003");

  FrConnectAppResPacket made;
  made.props->set("fmsVer", FrAmf0Any::new_string("FMS/3,0,1,123"));
  made.info->set("code", FrAmf0Any::new_string("NetConnection.Connect.Success"));
  // The name "_result" and the number 1 were never set in this test, so they come from the
  // packet's constructor.
  EXPECT_EQ(EncodePacket(&made), Cat({Str("_result"), Num(1), Object({{"fmsVer", Str("FMS/3,0,1,123")}}), info}));
}

// A generic call may end after any of its parts. The parts not reached keep their defaults: 0 for
// the number and null pointers for the command object and the arguments.
TEST(Packet, CallsDecodeWhateverFollowsTheirName) {
  struct Case {
    const char* name;
    Bytes body;
    double transaction_id;
    bool has_command_object;
    bool has_arguments;
  };
  std::vector<Case> cases = {
      // ffmpeg's server sends "onFCPublish" alone, and other notifications may stop early too.
      {"name only", Str("onFCPublish"), 0, false, false},
      {"name and number", Cat({Str("onBWDone"), Num(0)}), 0, false, false},
      {"name, number and null", Cat({Str("onBWCheck"), Num(3), Null()}), 3, true, false},
      {"all four", Cat({Str("onStatus"), Num(0), Null(), Object({{"code", Str("x")}})}), 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrCallPacket p;
    ASSERT_EQ(DecodePacket(&p, c.body), 0);
    EXPECT_EQ(p.transaction_id, c.transaction_id);
    EXPECT_EQ(p.command_object != nullptr, c.has_command_object);
    EXPECT_EQ(p.arguments != nullptr, c.has_arguments);
    if (c.has_command_object) {
      // An AMF0 null on the wire gives an object that answers is_null, while an absent part gives
      // a null pointer. Callers need to tell these apart before they use the pointer.
      EXPECT_TRUE(p.command_object->is_null());
    }
  }

  FrLogRecorder log;
  FrCallPacket unnamed;
  // A generic call has no default name to fall back on, so an empty one is an error here, while
  // connect and closeStream accept it and keep their own.
  EXPECT_EQ(DecodePacket(&unnamed, Cat({Str(""), Num(0), Null()})), ERROR_AMF0_DECODE);
  EXPECT_EQ(log.Texts("error").back(), "amf0 decode call command_name failed. command_name=, ret=2003");
  FrCallPacket unknown;
  EXPECT_EQ(DecodePacket(&unknown, Cat({Str("x"), Num(0), B({0x0C})})), ERROR_AMF0_MARKER);
  EXPECT_EQ(log.Texts("error").back(), "amf0 discovery call command_object failed. ret=2004");
  FrCallPacket cut;
  // The string announces 9 bytes and none follow. An optional part may be absent, but once it has
  // begun it must be complete.
  EXPECT_EQ(DecodePacket(&cut, Cat({Str("x"), Num(0), Null(), B({0x02, 0x00, 0x09})})), ERROR_AMF0_DECODE);
  EXPECT_EQ(log.Texts("error").back(), "amf0 decode call arguments failed. ret=2003");
  FrCallPacket bad_number;
  // The null stands where the number belongs. It is not moved on to the command object, so the
  // order of the parts is fixed.
  EXPECT_EQ(DecodePacket(&bad_number, Cat({Str("x"), Null()})), ERROR_AMF0_DECODE);
  EXPECT_EQ(log.Texts("error").back(), "amf0 decode call transaction_id failed. ret=2003");
}

// Runs recorded status messages through the generic call class, including an error answer.
// "NetStream.Publish.BadName" is an ordinary successful decode, so the level property, and not the
// return code, tells the caller about the refusal.
TEST(Packet, RealServersCallsDecode) {
  struct Case {
    const char* sender;
    const char* names;
    const char* level;
    const char* code;
  };
  std::vector<Case> cases = {
      {"nginx", "onStatus_NetStream.Publish.Start", "status", "NetStream.Publish.Start"},
      {"nginx", "onStatus_NetStream.Play.Start", "status", "NetStream.Play.Start"},
      {"nginx", "onStatus_NetStream.Publish.BadName", "error", "NetStream.Publish.BadName"},
      {"nginx", "onStatus_NetStream.Unpublish.Success", "status", "NetStream.Unpublish.Success"},
      {"ffmpeg_server", "onStatus_NetStream.Publish.Start", "status", "NetStream.Publish.Start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    Bytes body = fixtures::RtmpBody(c.sender, c.names);
    FrCallPacket p;
    ASSERT_EQ(DecodePacket(&p, body), 0);
    EXPECT_EQ(p.command_name, "onStatus");
    // The pointer is tested before is_null, and the assertion ends the test on failure so the
    // lines below never follow a null pointer.
    ASSERT_TRUE(p.command_object && p.command_object->is_null());
    ASSERT_TRUE(p.arguments && p.arguments->is_object());
    EXPECT_EQ(p.arguments->as_object()->get_if_string("level")->as_string(), c.level);
    EXPECT_EQ(p.arguments->as_object()->get_if_string("code")->as_string(), c.code);
    EXPECT_EQ(EncodePacket(&p), body);
  }

  FrCallPacket on_fc_publish;
  ASSERT_EQ(DecodePacket(&on_fc_publish, fixtures::RtmpBody("ffmpeg_server", "onFCPublish")), 0);
  EXPECT_EQ(on_fc_publish.command_name, "onFCPublish");

  FrCallPacket bw_done;
  Bytes body = fixtures::RtmpBody("ffmpeg_server", "onBWDone");
  ASSERT_EQ(DecodePacket(&bw_done, body), 0);
  ASSERT_TRUE(bw_done.arguments && bw_done.arguments->is_number());
  // The arguments need not be an object: this server sends a plain number, and the packet holds
  // and rewrites it in its own type.
  EXPECT_EQ(bw_done.arguments->as_number(), 8192);
  EXPECT_EQ(EncodePacket(&bw_done), body);

  // The commands a server receives that have no class of their own.
  for (const char* names : {"getStreamLength", "deleteStream"}) {
    FrCallPacket p;
    EXPECT_EQ(DecodePacket(&p, fixtures::RtmpBody("ffmpeg_client_to_nginx", names)), 0) << names;
  }
}

// The optional parts are written just when their pointers are set, so an answer to a call can be
// 19 bytes long: 3 + 7 for "_result" and 9 for the number.
TEST(Packet, CallResultWritesWhatItHolds) {
  FrCallResPacket bare(3);
  Bytes head = Cat({Str("_result"), Num(3)});
  EXPECT_EQ(EncodePacket(&bare).size(), 19u);
  EXPECT_EQ(EncodePacket(&bare), head);

  FrCallResPacket full(3);
  full.command_object = FrAmf0Any::new_null();
  full.response = FrAmf0Any::new_number(7);
  EXPECT_EQ(EncodePacket(&full), Cat({head, Null(), Num(7)}));

  FrCallResPacket response_only(3);
  response_only.response = FrAmf0Any::new_boolean(true);
  // No null is put in place of the missing command object. A reader that goes by position finds
  // the boolean where the command object would stand, so set command_object to an AMF0 null when
  // the position matters.
  EXPECT_EQ(EncodePacket(&response_only), Cat({head, Bool(true)}));
}

TEST(Packet, CloseStreamTakesAnyName) {
  FrCloseStreamPacket p;
  // The name on the wire replaces the default, which lets this class take "deleteStream" as well.
  // The stream number after the null does not make the decode fail.
  ASSERT_EQ(DecodePacket(&p, Cat({Str("deleteStream"), Num(6), Null(), Num(1)})), 0);
  EXPECT_EQ(p.command_name, "deleteStream");
  EXPECT_EQ(p.transaction_id, 6);
  FrCloseStreamPacket unnamed;
  ASSERT_EQ(DecodePacket(&unnamed, Cat({Str(""), Num(0), Null()})), 0);
  EXPECT_EQ(unnamed.command_name, "closeStream");

  FrLogRecorder log;
  FrCloseStreamPacket no_null;
  EXPECT_EQ(DecodePacket(&no_null, Cat({Str("closeStream"), Num(0)})), ERROR_AMF0_DECODE);
  // The reader of the null marker logs first and the packet adds its own context after it, both
  // with the same code.
  EXPECT_EQ(log.Texts("error"), (std::vector<std::string>{"amf0 read null marker failed. ret=2003",
                                                          "amf0 decode closeStream command_object failed. ret=2003"}));
}

// The suffix DeathTest makes googletest run this suite ahead of the ordinary ones. Each statement
// runs in a child process whose error output must match the pattern, so the text of the asserted
// condition is part of what is tested.
TEST(PacketDeathTest, TheBaseAssertsAStream) {
  FrPacket p;
  EXPECT_DEATH(p.decode(nullptr), "stream != 0");
  EXPECT_DEATH(p.encode_body(nullptr), "stream != 0");
}

}  // namespace
