/*
 * Checks how FrProtocol turns RTMP messages into typed packets, by message type, command name and,
 * for results, the request with the same transaction id. Requests therefore have to be sent before
 * their results are decoded. The first group of tests hands whole messages straight to
 * decode_message(); the second feeds chunked bytes into a memory transport and lets
 * expect_packet() read until the awaited class arrives. The log recorder shows which failures are
 * reported as errors, which as warnings and which not at all.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "fixtures/rtmp_fixtures.h"
#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/message.h"
#include "flowrelay/rtmp/amf0_bytes.h"
#include "flowrelay/rtmp/chunk_protocol.h"
#include "flowrelay/rtmp/chunk_wire.h"
#include "flowrelay/rtmp/packet.h"
#include "peers/memory_transport.h"

namespace {

using amf0_bytes::Bytes;
using amf0_bytes::Cat;
using amf0_bytes::Null;
using amf0_bytes::Num;
using amf0_bytes::Object;
using amf0_bytes::Str;

// Builds a message as if its chunks had already been joined. The payload has to be allocated
// before the copy, and size is set apart from the header's payload_length.
std::unique_ptr<FrCommonMessage> Message(int type, const Bytes& body, int stream_id = 0) {
  std::unique_ptr<FrCommonMessage> msg(new FrCommonMessage());
  msg->header.type_id = static_cast<int8_t>(type);
  msg->header.payload_length = static_cast<int>(body.size());
  msg->header.msg_stream_id = stream_id;
  msg->alloc_payload(static_cast<int>(body.size()));
  std::memcpy(msg->payload, body.data(), body.size());
  msg->size = static_cast<int>(body.size());
  return msg;
}

// The chunks of a message on chunk stream 3, as a peer would send it.
std::string Chunks(int type, const Bytes& body, int stream_id = 0) {
  // Bodies above 128 bytes are split, 128 being RTMP's chunk size until a peer announces another.
  return wire::Chunked(3, 0, type, stream_id, std::string(body.begin(), body.end()), 128);
}

// An empty fixture marks the test as failed and names what was asked for, but the body is still
// returned and the test runs on.
Bytes Body(const std::string& sender, const std::string& names) {
  Bytes body = fixtures::RtmpBody(sender, names);
  EXPECT_FALSE(body.empty()) << sender << " " << names;
  return body;
}

// One protocol object serves a whole test, so requests passed to Send() are still on record when
// Decode() meets their results.
class ChunkDecode : public ::testing::Test {
 protected:
  // The decoded packet (NULL for none) and the result.
  std::unique_ptr<FrPacket> Decode(int type, const Bytes& body, int* ret, char* name = nullptr) {
    auto msg = Message(type, body);
    FrPacket* packet = nullptr;
    *ret = protocol.decode_message(msg.get(), &packet, name);
    if (*ret != 0) {
      // A failed decode must leave the caller's pointer NULL, or the caller would own a half-read
      // packet.
      EXPECT_EQ(packet, nullptr);
    }
    return std::unique_ptr<FrPacket>(packet);
  }
  std::unique_ptr<FrPacket> Decoded(int type, const Bytes& body) {
    // Starts as a failure, so a result that was never written cannot pass for success.
    int ret = -1;
    auto packet = Decode(type, body, &ret);
    EXPECT_EQ(ret, 0);
    return packet;
  }
  // The protocol takes ownership and frees the packet, so callers pass a fresh one and must not
  // touch it afterwards.
  void Send(FrPacket* packet) { ASSERT_EQ(protocol.send_packet_then_free(packet, 0), 0); }

  FrLogRecorder log;
  MemoryTransport io;
  // Declared after io, whose address it keeps, so it is also destroyed first.
  FrProtocol protocol{&io};
};

TEST_F(ChunkDecode, AResultIsDecodedByTheRequestItAnswers) {
  const Bytes connected = Body("nginx", "_result_1_NetConnection.Connect.Success");
  int ret = 0;
  EXPECT_FALSE(Decode(20, connected, &ret));
  EXPECT_EQ(ret, ERROR_UNKNOWN_REQUEST);
  EXPECT_EQ(log.Texts("error"), std::vector<std::string>{"decode AMF0/AMF3 request failed. ret=2017"});

  // The same bytes that failed above now decode, because a connect request with transaction id 1
  // is on record.
  Send(new FrConnectAppPacket());
  auto packet = Decoded(20, connected);
  ASSERT_TRUE(packet);
  EXPECT_EQ(typeid(*packet), typeid(FrConnectAppResPacket));
  // The request stays recorded.
  EXPECT_TRUE(Decoded(20, connected));
}

// NaN equals no number, yet a map of doubles would match it to the first request.
TEST_F(ChunkDecode, AResultWhoseTransactionIdIsNotANumberAnswersNoRequest) {
  // Puts a request on record that a faulty lookup could wrongly return; with an empty record the
  // test would prove nothing.
  Send(new FrConnectAppPacket());
  const Bytes answer = Cat({Str("_result"), Num(std::nan("")), Object({}),
                            Object({{"code", Str("NetConnection.Connect.Success")}})});
  int ret = 0;
  EXPECT_FALSE(Decode(20, answer, &ret));
  EXPECT_EQ(ret, ERROR_UNKNOWN_REQUEST);
  EXPECT_EQ(log.Texts("error"), std::vector<std::string>{"decode AMF0/AMF3 request failed. ret=2017"});
}

TEST_F(ChunkDecode, ThePublishingSequenceOfLiveEncoders) {
  Send(FrFMLEStartPacket::make_release_stream("cam"));
  Send(FrFMLEStartPacket::make_fc_publish("cam"));
  FrCreateStreamPacket* create = new FrCreateStreamPacket();
  // The two requests before it use ids 2 and 3, so 4 keeps this one distinct and matches the
  // captured "_result_4".
  create->transaction_id = 4;
  Send(create);

  auto created = Decoded(20, Body("nginx", "_result_4"));
  ASSERT_TRUE(dynamic_cast<FrCreateStreamResPacket*>(created.get()));
  EXPECT_EQ(dynamic_cast<FrCreateStreamResPacket*>(created.get())->stream_id, 1);
  // Id 2 belongs to releaseStream, so the same "_result" name now leads to a different response
  // class than id 4 did.
  auto released = Decoded(20, Cat({Str("_result"), Num(2), Null(), amf0_bytes::Undefined()}));
  ASSERT_TRUE(released);
  EXPECT_EQ(typeid(*released), typeid(FrFMLEStartResPacket));
  // ffmpeg's server leaves out the trailing undefined.
  auto bare = Decoded(20, Body("ffmpeg_server", "_result_2"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(typeid(*bare), typeid(FrFMLEStartResPacket));
}

TEST_F(ChunkDecode, AResultToARequestWithoutAResponseClass) {
  FrFMLEStartPacket* odd = FrFMLEStartPacket::make_release_stream("cam");
  // Renaming the packet puts a command on record that has no response class. The lookup of id 7
  // then succeeds but the choice of class fails, so the error line can name the request, unlike
  // the one for an unknown id.
  odd->command_name = "closeStream";
  odd->transaction_id = 7;
  Send(odd);
  int ret = 0;
  EXPECT_FALSE(Decode(20, Cat({Str("_result"), Num(7), Null()}), &ret));
  EXPECT_EQ(ret, ERROR_UNKNOWN_REQUEST);
  EXPECT_EQ(log.Texts("error"), std::vector<std::string>{
                                    "decode AMF0/AMF3 request failed. request_name=closeStream, transactionId=7.00, ret=2017"});
}

TEST_F(ChunkDecode, CommandsAndDataByName) {
  struct Case {
    int type;
    Bytes body;
    // A reference, because std::type_info cannot be copied; the object typeid refers to lives
    // until the program ends.
    const std::type_info& kind;
  };
  // Several names share a class, and commands without a class of their own, such as deleteStream
  // and onBWDone, become FrCallPacket. The "|RtmpSampleAccess" data yields a plain FrPacket.
  const Case cases[] = {
      {20, Body("ffmpeg_client_to_nginx", "connect"), typeid(FrConnectAppPacket)},
      {20, Body("ffmpeg_client_to_nginx", "createStream"), typeid(FrCreateStreamPacket)},
      {20, Body("ffmpeg_client_to_nginx", "play"), typeid(FrPlayPacket)},
      {20, Cat({Str("pause"), Num(0), Null(), amf0_bytes::Bool(true), Num(100)}), typeid(FrPausePacket)},
      {20, Body("ffmpeg_client_to_nginx", "releaseStream"), typeid(FrFMLEStartPacket)},
      {20, Body("ffmpeg_client_to_nginx", "FCPublish"), typeid(FrFMLEStartPacket)},
      {20, Body("ffmpeg_client_to_nginx", "FCUnpublish"), typeid(FrFMLEStartPacket)},
      {20, Body("ffmpeg_client_to_nginx", "publish"), typeid(FrPublishPacket)},
      {20, Cat({Str("closeStream"), Num(0), Null()}), typeid(FrCloseStreamPacket)},
      {20, Cat({Str("onFrBandCheckFinished"), Num(0), Null(), amf0_bytes::Object({})}), typeid(FrBandwidthPacket)},
      {20, Cat({Str("finalClientPacket"), Num(0), Null()}), typeid(FrBandwidthPacket)},
      {20, Body("ffmpeg_client_to_nginx", "deleteStream"), typeid(FrCallPacket)},
      {20, Body("ffmpeg_server", "onBWDone"), typeid(FrCallPacket)},
      {18, Body("ffmpeg_client_to_nginx", "@setDataFrame_onMetaData"), typeid(FrOnMetaDataPacket)},
      {18, Body("nginx", "onMetaData"), typeid(FrOnMetaDataPacket)},
      {18, Body("nginx", "|RtmpSampleAccess"), typeid(FrPacket)},
      {15, Body("nginx", "|RtmpSampleAccess"), typeid(FrPacket)},
      {4, Body("nginx", "0000"), typeid(FrUserControlPacket)},
      {5, fixtures::RtmpControl("nginx", 5), typeid(FrSetWindowAckSizePacket)},
      {1, fixtures::RtmpControl("nginx", 1), typeid(FrSetChunkSizePacket)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind.name());
    auto packet = Decoded(c.type, c.body);
    ASSERT_TRUE(packet);
    // typeid compares the exact class, where a dynamic_cast would also accept a class derived from
    // the expected one.
    EXPECT_EQ(typeid(*packet), c.kind);
  }
}

TEST_F(ChunkDecode, AnAmf3CommandSkipsItsLeadingByte) {
  char name[128];
  int ret = -1;
  // Type 17 carries one byte ahead of the AMF0 values; if it were not skipped, the command name
  // would be read from the wrong place.
  auto packet = Decode(17, Cat({amf0_bytes::B({0}), Body("nginx", "onStatus_NetStream.Play.Start")}), &ret, name);
  EXPECT_EQ(ret, 0);
  ASSERT_TRUE(packet);
  EXPECT_EQ(typeid(*packet), typeid(FrCallPacket));
  EXPECT_STREQ(name, "onStatus");
  EXPECT_EQ(dynamic_cast<FrCallPacket*>(packet.get())->command_name, "onStatus");
}

TEST_F(ChunkDecode, ALongCommandNameIsCutForTheCaller) {
  char name[128];
  // Filling the buffer with 'x' proves that the terminator is written: 200 characters are cut to
  // 127, and the last of the 128 bytes ends the string.
  std::memset(name, 'x', sizeof name);
  int ret = -1;
  Decode(20, Cat({Str(std::string(200, 'n')), Num(0), Null()}), &ret, name);
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(std::string(name), std::string(127, 'n'));
}

TEST_F(ChunkDecode, MessagesWithoutAPacket) {
  // All five decode with result 0 and no packet. Types 3 and 6 pass silently, while 8, 9 and 22
  // leave a trace line.
  for (int type : {8, 9, 22, 3, 6}) {
    SCOPED_TRACE(type);
    // Drops the lines of the previous type, so each pass compares only its own.
    log.Clear();
    EXPECT_FALSE(Decoded(type, amf0_bytes::B({1, 2, 3, 4, 5})));
    EXPECT_EQ(log.Texts("trace"), type == 3 || type == 6 ? std::vector<std::string>{}
                                                         : std::vector<std::string>{"drop unknown message, type=" +
                                                                                    std::to_string(type)});
  }
}

TEST_F(ChunkDecode, ABodyThatIsNoCommandIsAnError) {
  int ret = 0;
  // 0x05 marks an AMF0 null, so the read of the command name, which must be a string, fails first.
  EXPECT_FALSE(Decode(20, amf0_bytes::B({0x05}), &ret));
  EXPECT_EQ(ret, ERROR_AMF0_DECODE);
  EXPECT_EQ(log.Texts("error").back(), "decode AMF0/AMF3 command name failed. ret=2003");
  // The name is readable here but nothing follows it, so the failure moves on to the transaction
  // id.
  EXPECT_FALSE(Decode(20, Str("_error"), &ret));
  EXPECT_EQ(ret, ERROR_AMF0_DECODE);
  EXPECT_EQ(log.Texts("error").back(), "decode AMF0/AMF3 transcationId failed. ret=2003");
  // A half-made packet is released, which the sanitizer build checks.
  EXPECT_FALSE(Decode(20, Cat({Str("publish"), Num(5)}), &ret));
  EXPECT_EQ(ret, ERROR_AMF0_DECODE);
}

// expect_packet over chunk streams as peers send them.
class ExpectPacket : public ChunkDecode {
 protected:
  // Puts requests 2, 3 and 4 on record, so that results to them can be matched; the tests wait for
  // the answer to 4, the createStream.
  void SetUp() override {
    Send(FrFMLEStartPacket::make_release_stream("cam"));
    Send(FrFMLEStartPacket::make_fc_publish("cam"));
    FrCreateStreamPacket* create = new FrCreateStreamPacket();
    create->transaction_id = 4;
    Send(create);
  }
  // On success the caller owns both the message and the packet, so both are deleted here. On
  // failure both must be NULL, which makes the deletes harmless, and *stream_id is left as it was.
  int Expect(double* stream_id) {
    FrCommonMessage* msg = nullptr;
    FrCreateStreamResPacket* packet = nullptr;
    const int ret = protocol.expect_packet(&msg, &packet);
    if (ret == 0) {
      EXPECT_NE(msg, nullptr);
      *stream_id = packet->stream_id;
    } else {
      EXPECT_EQ(msg, nullptr);
      EXPECT_EQ(packet, nullptr);
    }
    delete msg;
    delete packet;
    return ret;
  }
};

TEST_F(ExpectPacket, OtherMessagesArriveFirst) {
  // Neither this call nor the metadata is of the awaited class, so both are read and dropped
  // without ending the wait.
  io.Feed(Chunks(20, Body("ffmpeg_server", "onBWDone")));
  io.Feed(Chunks(18, Body("nginx", "onMetaData"), 1));
  // A chunk size that takes effect while waiting: the video after it comes in one chunk.
  io.Feed(wire::SetChunkSize(4096) + wire::Chunked(6, 0, 9, 1, std::string(3000, 'v'), 4096));
  io.Feed(Chunks(20, Body("nginx", "_result_4")));
  double stream_id = 0;
  ASSERT_EQ(Expect(&stream_id), 0);
  EXPECT_EQ(stream_id, 1);
  // Nothing is left over, so the messages ahead of the answer were consumed whole, including the
  // 3000-byte video sent under the new chunk size.
  EXPECT_EQ(io.Unread(), 0u);
}

// ffmpeg's listen mode answers "releaseStream" and "FCPublish" in forms that older decoders
// refuse; answers that are not awaited are skipped even when they fail to decode.
TEST_F(ExpectPacket, AnswersThatFailToDecodeAsAnotherClassAreSkipped) {
  // This answer and the next one do decode, into classes that are not awaited, and so leave no
  // warning.
  io.Feed(Chunks(20, Body("ffmpeg_server", "_result_2")));
  io.Feed(Chunks(20, Body("ffmpeg_server", "onFCPublish")));
  // An FMLE result whose fourth value is no undefined, a call with a value of no known kind,
  // a result to nothing that was asked.
  io.Feed(Chunks(20, Cat({Str("_result"), Num(3), Null(), Null()})));
  // The name and id are readable and the value after them is not, so the failure comes in the
  // middle of a call packet.
  io.Feed(Chunks(20, Cat({Str("onStatus"), Num(0), amf0_bytes::B({0x0D})})));
  io.Feed(Chunks(20, Cat({Str("_result"), Num(99), Null()})));
  io.Feed(Chunks(20, Body("ffmpeg_server", "_result_4")));
  double stream_id = 0;
  ASSERT_EQ(Expect(&stream_id), 0);
  EXPECT_EQ(stream_id, 1);
  // One warning for each of the results to 3 and 99 and for the onStatus call. The first is the
  // result to 3, whose values cannot be decoded, hence 2003.
  EXPECT_EQ(log.Texts("warn").size(), 3u);
  EXPECT_EQ(log.Texts("warn")[0], "ignore the message that failed to decode, type=20. ret=2003");
}

TEST_F(ExpectPacket, TheAwaitedClassFailingToDecodeIsAnError) {
  // Id 4 matches the createStream request, so the body is decoded as the awaited class, where a
  // string stands in place of the numeric stream id. That ends the wait with an error instead of a
  // warning.
  io.Feed(Chunks(20, Cat({Str("_result"), Num(4), Null(), Str("one")})));
  double stream_id = 0;
  EXPECT_EQ(Expect(&stream_id), ERROR_AMF0_DECODE);
  EXPECT_EQ(log.Texts("error").back(), "decode message failed. ret=2003");
}

TEST_F(ExpectPacket, ReceiveErrorsEndTheWait) {
  io.Feed(Chunks(20, Body("ffmpeg_server", "onBWDone")));
  double stream_id = 0;
  // The call is skipped, then the transport runs out of input. This result goes back to the caller
  // without an error line.
  EXPECT_EQ(Expect(&stream_id), ERROR_SOCKET_RECV);
  EXPECT_TRUE(log.Texts("error").empty());

  // Only the first five bytes of the message arrive, so the read stops partway and the transport
  // returns the error set below, which is logged as well as returned.
  io.Feed(Chunks(20, Body("ffmpeg_server", "onBWDone")).substr(0, 5));
  io.EndError(ERROR_FILE_READ);
  EXPECT_EQ(Expect(&stream_id), ERROR_FILE_READ);
  EXPECT_EQ(log.Texts("error").back(), "recv message failed. ret=1044");
}

}  // namespace
