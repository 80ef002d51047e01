#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/message.h"
#include "flowrelay/media/stream.h"
#include "flowrelay/rtmp/chunk_protocol.h"
#include "flowrelay/rtmp/chunk_wire.h"
#include "flowrelay/rtmp/rtmp_url.h"
#include "flowrelay/socket_stream.h"
#include "peers/memory_transport.h"
#include "peers/rtmp_script_server.h"

namespace {

using wire::Be;

// A new message of the given tag type that owns a copy of payload.
FrSharedPtrMessage* Message(char type, uint32_t time, const std::string& payload, int stream_id = 1) {
  char* data = new char[payload.size()];
  std::copy(payload.begin(), payload.end(), data);
  FrSharedPtrMessage* msg = nullptr;
  EXPECT_EQ(fr_make_rtmp_message(type, time, data, static_cast<int>(payload.size()), stream_id, &msg), 0);
  return msg;
}

FrPacket* ChunkSize(int size) {
  FrSetChunkSizePacket* pkt = new FrSetChunkSizePacket();
  pkt->chunk_size = size;
  return pkt;
}

// A command packet whose body is the given bytes.
class BlobPacket : public FrPacket {
 public:
  explicit BlobPacket(const std::string& body) : body_(body) {}
  int preferred_chunk_id() override { return 3; }
  int message_type() override { return 20; }
  int body_size() override { return static_cast<int>(body_.size()); }
  int encode_body(FrStream* stream) override {
    stream->write_from_string(body_);
    return 0;
  }

 private:
  std::string body_;
};

class ChunkSend : public ::testing::Test {
 protected:
  FrLogRecorder log;
  MemoryTransport io;
  FrProtocol protocol{&io};
};

// Each chunk is a header entry and an entry lending the payload's slice, in one gather-write.
TEST_F(ChunkSend, AMessageGoesOutAsItsChunksInOneGatherWrite) {
  const std::string payload = wire::Payload(300, 1);
  ASSERT_EQ(protocol.send_message_then_free(Message(9, 100, payload), 1), 0);
  EXPECT_EQ(io.Writes(), (std::vector<int64_t>{12 + 128 + 1 + 128 + 1 + 44}));
  EXPECT_EQ(io.WritevEntries(), (std::vector<int>{6}));
  EXPECT_EQ(io.Sent(), wire::Chunked(6, 100, 9, 1, payload, 128));
}

TEST_F(ChunkSend, ExtendedTimestampsAreRepeatedAfterEveryTypeThreeHeader) {
  const std::string payload = wire::Payload(300, 2);
  ASSERT_EQ(protocol.send_message_then_free(Message(8, 0x1000000, payload), 1), 0);
  EXPECT_EQ(io.Writes(), (std::vector<int64_t>{16 + 128 + 5 + 128 + 5 + 44}));
  EXPECT_EQ(io.Sent(), wire::Chunked(7, 0x1000000, 8, 1, payload, 128));
}

// At the default chunk size a video frame is hundreds of chunks: the batch goes out in writes of
// 128 chunks each (the protocol's 256 entries), the bytes exactly those of one write per chunk.
TEST_F(ChunkSend, ABatchGoesOutInGatherWritesOfManyChunksWithTheSameBytes) {
  struct Sent {
    char type;
    uint32_t time;
    std::string payload;
    int cid;
  };
  const std::vector<Sent> sent = {{9, 40, wire::Payload(100000, 1), 6},
                                  {8, 0x1000000, wire::Payload(5000, 2), 7},
                                  {18, 0, wire::Payload(300, 3), 4},
                                  {9, 80, wire::Payload(128, 4), 6}};
  std::vector<FrSharedPtrMessage*> batch;
  std::string expected;
  int chunks = 0;
  for (const Sent& m : sent) {
    batch.push_back(Message(m.type, m.time, m.payload));
    expected += wire::Chunked(m.cid, m.time, m.type, 1, m.payload, 128);
    chunks += (static_cast<int>(m.payload.size()) + 127) / 128;
  }
  ASSERT_EQ(chunks, 826);
  ASSERT_EQ(protocol.send_messages_then_free(batch.data(), static_cast<int>(batch.size()), 1), 0);
  EXPECT_TRUE(io.Sent() == expected);
  EXPECT_EQ(io.WritevEntries(), (std::vector<int>{256, 256, 256, 256, 256, 256, 116}));

  // A packet longer than a chunk goes the same way.
  io.Sent().clear();
  io.WritevEntries().clear();
  const std::string body = wire::Payload(1000, 5);
  ASSERT_EQ(protocol.send_packet_then_free(new BlobPacket(body), 1), 0);
  EXPECT_EQ(io.Sent(), wire::Chunked(3, 0, 20, 1, body, 128));
  EXPECT_EQ(io.WritevEntries(), (std::vector<int>{16}));
}

// A gather-write carries at most 64 KiB, so that a send time-out bounds the time for that much
// on a slow link, whatever the chunk size: a larger chunk is split between writes.
TEST(ChunkSendWrites, AGatherWriteCarriesAtMost64KiB) {
  for (int chunk_size : {128, 4096, 60000, 1 << 20}) {
    SCOPED_TRACE(chunk_size);
    MemoryTransport io;
    FrProtocol protocol(&io);
    ASSERT_EQ(protocol.send_packet_then_free(ChunkSize(chunk_size), 0), 0);
    io.Sent().clear();
    io.Writes().clear();
    const std::string frame = wire::Payload(900000, 1);
    FrSharedPtrMessage* msgs[] = {Message(9, 40, frame), Message(8, 50, "audio")};
    ASSERT_EQ(protocol.send_messages_then_free(msgs, 2, 1), 0);
    EXPECT_TRUE(io.Sent() ==
                wire::Chunked(6, 40, 9, 1, frame, chunk_size) + wire::Chunked(7, 50, 8, 1, "audio", chunk_size));
    const std::vector<int64_t>& writes = io.Writes();
    ASSERT_FALSE(writes.empty());
    for (size_t i = 0; i < writes.size(); i++) {
      EXPECT_LE(writes[i], 65536);
      // Where the entries do not run out first, every write but the last is all but full.
      if (chunk_size >= 4096 && i + 1 < writes.size()) {
        EXPECT_GE(writes[i], 65536 - 16);
      }
    }
  }
}

// A reader that takes 256 KiB a second, a send time-out of 2 s and a 900000-byte message at the
// publisher's chunk size: more than 2 s in all, each write well within it.
TEST(ChunkSendWrites, AMessageLongerThanTheTimeOutAllowsReachesASlowReader) {
  const std::string frame = wire::Payload(900000, 2);
  const std::string expected = wire::SetChunkSize(60000) + wire::Chunked(6, 0, 9, 1, frame, 60000);
  std::string received;
  ScriptServer server([&](ScriptConnection& c) {
    std::string piece;
    while (received.size() < expected.size() &&
           c.ReadExactly(std::min<size_t>(16384, expected.size() - received.size()), &piece)) {
      received += piece;
      Sleep(62);
    }
  });
  SimpleSocketStream io;
  ASSERT_EQ(io.open_socket(), 0);
  ASSERT_EQ(io.connect_to("127.0.0.1", server.port()), 0);
  io.set_send_timeout(2000000);
  // Little room in the sender's socket, as on a link that is slow all the way.
  const int room = 16384;
  ASSERT_EQ(
      setsockopt(io.io_handle()->socket_fd, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&room), sizeof room),
      0);
  FrProtocol protocol(&io);
  ASSERT_EQ(protocol.send_packet_then_free(ChunkSize(60000), 0), 0);
  const auto start = std::chrono::steady_clock::now();
  const int ret = protocol.send_message_then_free(Message(9, 0, frame), 1);
  // The reader would wait for the rest.
  if (ret != 0) io.shutdown_socket();
  EXPECT_EQ(ret, 0);
  ASSERT_TRUE(server.Join());
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_GT(took.count(), 2000);
  EXPECT_TRUE(received == expected);
}

TEST_F(ChunkSend, ASentChunkSizeAppliesFromTheNextChunk) {
  ASSERT_EQ(protocol.send_packet_then_free(ChunkSize(60000), 0), 0);
  EXPECT_EQ(io.Sent(), wire::SetChunkSize(60000));
  io.Sent().clear();
  ASSERT_EQ(protocol.send_message_then_free(Message(9, 0, wire::Payload(300, 3)), 1), 0);
  EXPECT_EQ(io.Writes().back(), 312);
  EXPECT_EQ(io.Sent(), wire::Chunked(6, 0, 9, 1, wire::Payload(300, 3), 60000));
}

TEST_F(ChunkSend, ABatchTakesTheStreamIdUpToTheFirstMessageThatHasIt) {
  FrSharedPtrMessage* msgs[] = {Message(9, 0, "a", 0), nullptr, Message(9, 0, "b", 5), Message(9, 0, "c", 0)};
  ASSERT_EQ(protocol.send_messages_then_free(msgs, 4, 5), 0);
  EXPECT_EQ(io.Sent(), wire::Fmt0(6, 0, 1, 9, 5) + "a" + wire::Fmt0(6, 0, 1, 9, 5) + "b" + wire::Fmt0(6, 0, 1, 9, 0) + "c");
  EXPECT_EQ(msgs[0], nullptr);
}

TEST_F(ChunkSend, MessagesWithoutPayloadAreSkipped) {
  FrSharedPtrMessage* empty = new FrSharedPtrMessage();
  FrSharedPtrMessage* msgs[] = {empty, Message(18, 0, "meta")};
  ASSERT_EQ(protocol.send_messages_then_free(msgs, 2, 1), 0);
  EXPECT_EQ(io.Sent(), wire::Fmt0(4, 0, 4, 18, 1) + "meta");
}

TEST_F(ChunkSend, AKeptMessageIsSentAsItStandsAndCanBeSentAgain) {
  FrSharedPtrMessage msg;
  FrMessageHeader header;
  header.set_as_audio(2, 40, 3);
  char bytes[] = {'h', 'i'};
  ASSERT_EQ(msg.wrap_payload_inplace(&header, bytes, 2), 0);
  ASSERT_EQ(protocol.send_message_keep(&msg), 0);
  bytes[1] = 'o';
  ASSERT_EQ(protocol.send_message_keep(&msg), 0);
  EXPECT_EQ(io.Sent(), wire::Fmt0(7, 40, 2, 8, 3) + "hi" + wire::Fmt0(7, 40, 2, 8, 3) + "ho");
  msg.inline_payload.payload = nullptr;
  msg.inline_payload.size = 0;
}

// The chunk header has 24 bits for the length: one byte more would go out as a 0-byte message
// followed by 16 MiB that the peer takes for chunks.
TEST_F(ChunkSend, APayloadBeyondTheTwentyFourBitLengthIsRefusedAndNothingGoesOut) {
  ASSERT_EQ(protocol.send_packet_then_free(ChunkSize(65536), 0), 0);
  io.Sent().clear();
  std::string big(0x1000000, 'v');
  FrSharedPtrMessage msg;
  FrMessageHeader header;
  header.set_as_video(static_cast<int>(big.size()), 0, 1);
  ASSERT_EQ(msg.wrap_payload_inplace(&header, &big[0], static_cast<int>(big.size())), 0);
  EXPECT_EQ(protocol.send_message_keep(&msg), ERROR_CONTROL_ENCODE);
  EXPECT_TRUE(io.Sent().empty());
  EXPECT_EQ(log.Texts("error"),
            std::vector<std::string>{"message payload too large for a chunk header, size=16777216. ret=2008"});

  FrSharedPtrMessage* batch[] = {Message(9, 0, "a"), Message(9, 0, std::string(0x1000000, 'w'))};
  EXPECT_EQ(protocol.send_messages_then_free(batch, 2, 1), ERROR_CONTROL_ENCODE);
  EXPECT_TRUE(io.Sent().empty());

  // The largest length that fits still goes out whole.
  header.set_as_video(0xFFFFFF, 0, 1);
  ASSERT_EQ(msg.wrap_payload_inplace(&header, &big[0], 0xFFFFFF), 0);
  ASSERT_EQ(protocol.send_message_keep(&msg), 0);
  EXPECT_EQ(io.Sent().substr(0, 12), wire::Fmt0(6, 0, 0xFFFFFF, 9, 1));
  EXPECT_EQ(io.Sent().size(), 12u + 0xFFFFFF + 255);
  msg.inline_payload.payload = nullptr;
  msg.inline_payload.size = 0;
}

// A packet whose body encodes to nothing.
class EmptyPacket : public FrPacket {
 public:
  int encode_body(FrStream*) override { return 0; }
};

TEST_F(ChunkSend, AnEmptyPacketIsNotSentAndOneThatCannotEncodeFails) {
  EXPECT_EQ(protocol.send_packet_then_free(new EmptyPacket(), 0), 0);
  EXPECT_TRUE(io.Sent().empty());
  EXPECT_EQ(log.Texts("warn"), std::vector<std::string>{"packet is empty, ignore empty message."});

  EXPECT_EQ(protocol.send_packet_then_free(new FrPacket(), 0), ERROR_PACKET_UNSUPPORTED);
  EXPECT_EQ(log.Texts("error").back(), "encode RTMP packet to bytes oriented RTMP message failed. ret=1019");
  EXPECT_TRUE(io.Sent().empty());
}

TEST_F(ChunkSend, AFailedWriteStopsTheBatchWhichIsStillReleased) {
  struct Case {
    int error;
    size_t records;
  };
  for (const Case& c : {Case{ERROR_SOCKET_SEND, 0}, Case{ERROR_SOCKET_TIMED_OUT, 0}, Case{ERROR_FILE_WRITE, 1}}) {
    SCOPED_TRACE(c.error);
    MemoryTransport link;
    FrProtocol sender(&link);
    link.FailWritesFrom(1, c.error);
    log.Clear();
    // The first message fills more than one write of 128 chunks; the second write fails.
    FrSharedPtrMessage* msgs[] = {Message(9, 0, wire::Payload(200 * 128, 1)), Message(9, 0, "b")};
    EXPECT_EQ(sender.send_messages_then_free(msgs, 2, 1), c.error);
    EXPECT_EQ(link.Writes(), std::vector<int64_t>{12 + 128 + 127 * (1 + 128)});
    EXPECT_EQ(log.Texts("error").size(), c.records);
    if (c.records) {
      EXPECT_EQ(log.Texts("error")[0], "send packet with writev failed. ret=1045");
    }

    link.FailWritesFrom(0, c.error);
    EXPECT_EQ(sender.send_packet_then_free(ChunkSize(4096), 0), c.error);
  }
}

TEST_F(ChunkSend, SettingsLineAfterTheFirstBatch) {
  FrSetWindowAckSizePacket* window = new FrSetWindowAckSizePacket();
  window->ack_window_size = 2500000;
  ASSERT_EQ(protocol.send_packet_then_free(window, 0), 0);
  ASSERT_EQ(protocol.send_packet_then_free(ChunkSize(60000), 0), 0);
  EXPECT_TRUE(log.Texts("trace").empty());
  ASSERT_EQ(protocol.send_message_then_free(Message(9, 0, "x"), 1), 0);
  ASSERT_EQ(protocol.send_message_then_free(Message(9, 0, "y"), 1), 0);
  EXPECT_EQ(log.Texts("trace"),
            std::vector<std::string>{"protocol in.buffer=0, in.ack=0, out.ack=2500000, in.chunk=128, out.chunk=60000"});
}

// What one side sends the other reads back whole, at each chunk size, media and data alike.
TEST(ChunkRoundTrip, MessagesWrittenAndReadBack) {
  for (int chunk_size : {128, 4096, 60000}) {
    SCOPED_TRACE(chunk_size);
    MemoryTransport link;
    FrProtocol sender(&link);
    if (chunk_size != 128) {
      ASSERT_EQ(sender.send_packet_then_free(ChunkSize(chunk_size), 0), 0);
    }

    struct Sent {
      char type;
      uint32_t time;
      std::string payload;
    };
    const std::vector<Sent> sent = {
        {9, 0, wire::Payload(65536, 1)},          {8, 23, wire::Payload(371, 2)},
        {18, 0, wire::Payload(chunk_size, 3)},    {9, 40, wire::Payload(chunk_size + 1, 4)},
        {9, 0xFFFFFF, wire::Payload(70000, 5)},   {8, 0x7FFFFFFF, wire::Payload(1, 6)},
        {9, 0x12345678, wire::Payload(9000, 7)},
    };
    std::vector<FrSharedPtrMessage*> batch;
    for (const Sent& s : sent) batch.push_back(Message(s.type, s.time, s.payload));
    ASSERT_EQ(sender.send_messages_then_free(batch.data(), static_cast<int>(batch.size()), 1), 0);

    MemoryTransport peer;
    peer.Feed(link.Sent());
    peer.MaxRead(1000);
    FrProtocol receiver(&peer);
    if (chunk_size != 128) {
      FrCommonMessage* control = nullptr;
      ASSERT_EQ(receiver.recv_message(&control), 0);
      EXPECT_EQ(control->header.type_id, 1);
      delete control;
    }
    for (const Sent& s : sent) {
      SCOPED_TRACE(s.payload.size());
      FrCommonMessage* msg = nullptr;
      ASSERT_EQ(receiver.recv_message(&msg), 0);
      std::unique_ptr<FrCommonMessage> held(msg);
      EXPECT_EQ(msg->header.type_id, s.type);
      EXPECT_EQ(msg->header.time_value, s.type == 18 ? 0 : static_cast<int64_t>(s.time & 0x7FFFFFFF));
      EXPECT_EQ(msg->header.msg_stream_id, 1);
      EXPECT_EQ(std::string(msg->payload, msg->size), s.payload);
    }
    EXPECT_EQ(peer.Unread(), 0u);
  }
}

}  // namespace
