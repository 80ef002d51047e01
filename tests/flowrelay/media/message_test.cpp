/*
 * Checks the message layer from the bottom up: the two chunk header writers, the message header,
 * the received message and the shared message that is sent. Headers are compared as exact bytes,
 * in both the short form and the form with an extended timestamp. The shared message tests follow
 * who owns the payload through wrapping, borrowing, taking over and sharing, so they are careful
 * about which side frees a buffer. The last test runs in a death test, because a second payload
 * ends the process.
 */
#include "flowrelay/media/message.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "flowrelay/media/error.h"
#include "flowrelay/media/log.h"

namespace {

// Unsigned, so that a failed comparison prints byte values and 0xFF equals 0xFF whatever the sign
// of char.
std::vector<unsigned char> Bytes(std::initializer_list<int> values) {
  std::vector<unsigned char> out;
  for (int v : values) out.push_back(static_cast<unsigned char>(v));
  return out;
}

std::vector<unsigned char> Written(const char* out, int n) {
  // A refused header has length 0 and gives an empty vector; a negative length would turn the
  // range around.
  return std::vector<unsigned char>(out, out + (n > 0 ? n : 0));
}

TEST(ChunkHeader, TypeZeroBytes) {
  struct Case {
    int cid;
    uint32_t timestamp;
    int length;
    int type;
    int stream_id;
    std::vector<unsigned char> expect;
  };
  // From 0xFFFFFF on, the time field holds FF FF FF and the real time follows in four big-endian
  // bytes, so the header grows from 12 to 16 bytes; 0xFFFFFE still fits. The length keeps its low
  // 24 bits, so 0x7FFFFFFF goes out as FF FF FF. The stream id is little-endian: 0x01020304 gives
  // 04 03 02 01.
  const Case cases[] = {
      {3, 16, 5, 20, 1, Bytes({0x03, 0x00, 0x00, 0x10, 0x00, 0x00, 0x05, 0x14, 0x01, 0x00, 0x00, 0x00})},
      {6, 0xFFFFFE, 0x123456, 9, 0x01020304,
       Bytes({0x06, 0xFF, 0xFF, 0xFE, 0x12, 0x34, 0x56, 0x09, 0x04, 0x03, 0x02, 0x01})},
      {7, 0xFFFFFF, 300, 8, 1,
       Bytes({0x07, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x2C, 0x08, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF})},
      {4, 0x80000001u, 0x7FFFFFFF, 18, -1,
       Bytes({0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x01})},
      // Only the low 6 bits of the chunk stream id go out.
      {70, 0, 0, 20, 0, Bytes({0x06, 0, 0, 0, 0, 0, 0, 0x14, 0, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    // Four bytes more than the writer is told of, so that out[n] stays inside the array even after
    // a 16-byte header.
    char out[20];
    std::memset(out, 0x55, sizeof out);
    int n = fr_write_chunk_header_fmt0(c.cid, c.timestamp, c.length, static_cast<int8_t>(c.type), c.stream_id, out, 16);
    EXPECT_EQ(Written(out, n), c.expect) << "timestamp " << c.timestamp;
    // The byte right behind the header must still hold the fill value.
    EXPECT_EQ(static_cast<unsigned char>(out[n]), 0x55);
  }
}

TEST(ChunkHeader, TypeThreeBytes) {
  char out[8];
  // The writer runs while the arguments are evaluated, so out is filled before Written reads it.
  // The first byte is 0xC0 with the low 6 bits of the chunk stream id: 6 gives C6, and 67 gives C3
  // below.
  EXPECT_EQ(Written(out, fr_write_chunk_header_fmt3(6, 16777216, out, 5)), Bytes({0xC6, 0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Written(out, fr_write_chunk_header_fmt3(6, 100, out, 5)), Bytes({0xC6}));
  EXPECT_EQ(Written(out, fr_write_chunk_header_fmt3(2, 0xFFFFFF, out, 5)), Bytes({0xC2, 0x00, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Written(out, fr_write_chunk_header_fmt3(67, 0xFFFFFE, out, 5)), Bytes({0xC3}));
}

TEST(ChunkHeader, RefusesAShortBufferWhateverTheTimestamp) {
  char out[16];
  std::memset(out, 0x55, sizeof out);
  // The room asked for is that of the longest form: 15 is refused although this header would take
  // 12, and 4 is refused below although one byte would do. A refusal returns 0 and writes nothing.
  EXPECT_EQ(fr_write_chunk_header_fmt0(3, 16, 5, 20, 1, out, 15), 0);
  EXPECT_EQ(fr_write_chunk_header_fmt0(3, 0xFFFFFF, 5, 20, 1, out, 15), 0);
  EXPECT_EQ(fr_write_chunk_header_fmt3(3, 1, out, 4), 0);
  EXPECT_EQ(fr_write_chunk_header_fmt3(3, 0xFFFFFF, out, 4), 0);
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0x55);
}

TEST(MessageHeader, DefaultsSettersAndTypeTests) {
  FrMessageHeader h;
  EXPECT_EQ(h.time_delta, 0);
  EXPECT_EQ(h.payload_length, 0);
  EXPECT_EQ(h.type_id, 0);
  EXPECT_EQ(h.msg_stream_id, 0);
  EXPECT_EQ(h.time_value, 0);
  EXPECT_EQ(h.preferred_chunk_id, 3);

  // 2147483648 is one past the largest signed 32-bit value: time_value holds it whole, and
  // time_delta is compared by its 32-bit pattern.
  h.set_as_audio(100, 2147483648u, 1);
  EXPECT_EQ(h.time_value, 2147483648LL);
  EXPECT_EQ(h.type_id, 8);
  EXPECT_EQ(h.payload_length, 100);
  EXPECT_EQ(h.msg_stream_id, 1);
  EXPECT_EQ(h.preferred_chunk_id, 7);
  EXPECT_EQ(static_cast<uint32_t>(h.time_delta), 2147483648u);

  h.set_as_video(200, 40, 2);
  EXPECT_EQ(h.type_id, 9);
  EXPECT_EQ(h.time_value, 40);
  EXPECT_EQ(h.time_delta, 40);
  EXPECT_EQ(h.preferred_chunk_id, 6);

  h.set_as_script_data(300, 5);
  EXPECT_EQ(h.type_id, 18);
  // The video time of 40 must not survive, as script data carries no time of its own.
  EXPECT_EQ(h.time_value, 0);
  EXPECT_EQ(h.time_delta, 0);
  EXPECT_EQ(h.payload_length, 300);
  EXPECT_EQ(h.msg_stream_id, 5);
  EXPECT_EQ(h.preferred_chunk_id, 4);

  FrMessageHeader copy;
  EXPECT_EQ(&copy.copy_from(h), &copy);
  EXPECT_EQ(copy.payload_length, 300);
  EXPECT_EQ(copy.msg_stream_id, 5);
  EXPECT_EQ(copy.preferred_chunk_id, 4);

  using Test = bool (FrMessageHeader::*)() const;
  const std::pair<int, Test> tests[] = {
      {8, &FrMessageHeader::is_type_audio},           {9, &FrMessageHeader::is_type_video},
      {20, &FrMessageHeader::is_type_amf0_command},   {18, &FrMessageHeader::is_type_amf0_data},
      {17, &FrMessageHeader::is_type_amf3_command},   {15, &FrMessageHeader::is_type_amf3_data},
      {5, &FrMessageHeader::is_type_window_ack_size}, {3, &FrMessageHeader::is_type_acknowledgement},
      {1, &FrMessageHeader::is_type_set_chunk_size},  {4, &FrMessageHeader::is_type_user_control},
      {6, &FrMessageHeader::is_type_set_peer_bandwidth}, {22, &FrMessageHeader::is_type_aggregate},
  };
  // Runs over every value of the 8-bit type, negatives included, so each test must be true for its
  // own type alone. The counter is an int because an int8_t could not reach 128.
  for (int type = -128; type < 128; type++) {
    h.type_id = static_cast<int8_t>(type);
    for (const auto& t : tests) EXPECT_EQ((h.*t.second)(), type == t.first) << type;
  }
}

TEST(CommonMessage, AllocPayloadReplacesTheArrayAndKeepsTheCount) {
  FrCommonMessage msg;
  EXPECT_EQ(msg.payload, nullptr);
  EXPECT_EQ(msg.size, 0);
  msg.alloc_payload(10);
  ASSERT_NE(msg.payload, nullptr);
  // size counts the bytes received and is the caller's to set, so a new array leaves it at 4.
  msg.size = 4;
  msg.alloc_payload(20);
  ASSERT_NE(msg.payload, nullptr);
  std::memset(msg.payload, 1, 20);
  EXPECT_EQ(msg.size, 4);
}

TEST(CommonMessage, GrowPayloadKeepsTheBytesReceived) {
  FrCommonMessage msg;
  msg.grow_payload(3);
  std::memcpy(msg.payload, "abc", 3);
  msg.size = 3;
  // The argument is the new total and not an increment: 6 leaves room for "def" behind the three
  // bytes kept.
  msg.grow_payload(6);
  std::memcpy(msg.payload + 3, "def", 3);
  msg.size = 6;
  EXPECT_EQ(std::string(msg.payload, 6), "abcdef");
}

TEST(SharedPtrMessage, EveryFieldHasAValueBeforeTheFirstWrapAndAfterANullHeader) {
  FrSharedPtrMessage msg;
  EXPECT_EQ(msg.time_value, 0);
  EXPECT_EQ(msg.msg_stream_id, 0);
  EXPECT_EQ(msg.size, 0);
  EXPECT_EQ(msg.payload, nullptr);
  EXPECT_EQ(msg.shared_payload, nullptr);
  EXPECT_EQ(msg.inline_payload.payload_length, 0);
  EXPECT_EQ(msg.inline_payload.type_id, 0);
  EXPECT_EQ(msg.inline_payload.preferred_chunk_id, 0);
  EXPECT_EQ(msg.inline_payload.payload, nullptr);
  EXPECT_EQ(msg.inline_payload.size, 0);
  EXPECT_EQ(msg.inline_payload.share_count, 0);
  EXPECT_FALSE(msg.carries_media());

  char* bytes = new char[3]{1, 2, 3};
  // Without a header the size comes from the argument, while the header fields stay zero,
  // payload_length included.
  ASSERT_EQ(msg.wrap_payload(nullptr, bytes, 3), 0);
  ASSERT_NE(msg.shared_payload, nullptr);
  EXPECT_EQ(msg.shared_payload->payload, bytes);
  EXPECT_EQ(msg.shared_payload->size, 3);
  EXPECT_EQ(msg.shared_payload->payload_length, 0);
  // Zero stands for a single holder.
  EXPECT_EQ(msg.shared_payload->share_count, 0);
  EXPECT_EQ(msg.payload, bytes);
  EXPECT_EQ(msg.size, 3);
  char out[16];
  EXPECT_EQ(Written(out, msg.build_chunk_header(out, 16, true)), Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(SharedPtrMessage, WrapOwnsThePayloadAndBuildsItsChunkHeaders) {
  FrMessageHeader h;
  // The length 999 is wrong on purpose: payload_length must come out as 4, the size given to the
  // wrap.
  h.set_as_video(999, 0x01000000, 1);
  char* bytes = new char[4]{9, 8, 7, 6};
  FrSharedPtrMessage msg;
  ASSERT_EQ(msg.wrap_payload(&h, bytes, 4), 0);
  EXPECT_EQ(msg.shared_payload->payload_length, 4);
  EXPECT_EQ(msg.shared_payload->type_id, 9);
  EXPECT_EQ(msg.shared_payload->preferred_chunk_id, 6);
  EXPECT_EQ(msg.time_value, 0x01000000);
  EXPECT_EQ(msg.msg_stream_id, 1);
  EXPECT_TRUE(msg.carries_media());
  EXPECT_TRUE(msg.carries_video());
  EXPECT_FALSE(msg.carries_audio());

  char out[16];
  // The time 0x01000000 is above 0xFFFFFF, so both header forms carry the extended four bytes, 16
  // and 5 bytes long.
  EXPECT_EQ(Written(out, msg.build_chunk_header(out, sizeof out, true)),
            Bytes({0x06, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x04, 0x09, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Written(out, msg.build_chunk_header(out, sizeof out, false)), Bytes({0xC6, 0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(msg.build_chunk_header(out, 15, true), 0);
}

TEST(SharedPtrMessage, InplaceWrapBorrowsTheCallersBufferWithoutCopying) {
  char buffer[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
  FrMessageHeader h;
  h.set_as_audio(6, 100, 1);
  FrSharedPtrMessage msg;
  ASSERT_EQ(msg.wrap_payload_inplace(&h, buffer, 6), 0);
  // No shared record is made; the fields live in inline_payload, and payload is the caller's
  // pointer itself.
  EXPECT_EQ(msg.shared_payload, nullptr);
  EXPECT_EQ(msg.payload, buffer);
  EXPECT_EQ(msg.inline_payload.payload, buffer);
  EXPECT_EQ(msg.inline_payload.payload_length, 6);
  EXPECT_TRUE(msg.carries_audio());
  char out[16];
  EXPECT_EQ(Written(out, msg.build_chunk_header(out, sizeof out, true)),
            Bytes({0x07, 0x00, 0x00, 0x64, 0x00, 0x00, 0x06, 0x08, 0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Written(out, msg.build_chunk_header(out, sizeof out, false)), Bytes({0xC7}));

  // Lent again: the old buffer is replaced, not released.
  h.set_as_video(3, 140, 1);
  ASSERT_EQ(msg.wrap_payload_inplace(&h, buffer + 3, 3), 0);
  EXPECT_EQ(msg.payload, buffer + 3);
  EXPECT_TRUE(msg.carries_video());
  EXPECT_EQ(msg.time_value, 140);
  // The buffer is on the stack and must never reach delete[], so the message lets go of it before
  // it is destroyed.
  msg.inline_payload.payload = nullptr;
  msg.inline_payload.size = 0;
}

TEST(SharedPtrMessage, TakeFromMovesTheReceivedPayload) {
  auto* received = new FrCommonMessage();
  received->header.set_as_audio(5, 33, 1);
  received->alloc_payload(5);
  std::memcpy(received->payload, "hello", 5);
  received->size = 5;
  char* bytes = received->payload;

  FrSharedPtrMessage msg;
  ASSERT_EQ(msg.take_from(received), 0);
  // The source gives up its pointer, so deleting it below does not free the bytes that msg now
  // holds.
  EXPECT_EQ(received->payload, nullptr);
  EXPECT_EQ(received->size, 0);
  delete received;
  EXPECT_EQ(msg.payload, bytes);
  EXPECT_EQ(std::string(msg.payload, 5), "hello");
  EXPECT_EQ(msg.time_value, 33);
  EXPECT_TRUE(msg.carries_audio());
}

TEST(SharedPtrMessage, UpdateStreamIdRaisesTheChunkStreamFirst) {
  FrSharedPtrMessage msg;
  // True means that the id was already the one asked for. The call still raises a chunk stream id
  // of 0 to 2.
  EXPECT_TRUE(msg.update_stream_id(0));
  EXPECT_EQ(msg.inline_payload.preferred_chunk_id, 2);

  FrMessageHeader h;
  h.set_as_video(1, 0, 1);
  ASSERT_EQ(msg.wrap_payload(&h, new char[1]{0}, 1), 0);
  // The wrap set stream 1, so 7 is a change and returns false; the same call again returns true.
  // The chunk stream id 6 is high enough to stay.
  EXPECT_FALSE(msg.update_stream_id(7));
  EXPECT_EQ(msg.msg_stream_id, 7);
  EXPECT_TRUE(msg.update_stream_id(7));
  EXPECT_EQ(msg.shared_payload->preferred_chunk_id, 6);
}

TEST(SharedPtrMessage, ASharedRecordOutlivesTheFirstHolder) {
  auto* msg = new FrSharedPtrMessage();
  ASSERT_EQ(msg->wrap_payload(nullptr, new char[8](), 8), 0);
  FrSharedPtrMessage::FrSharedPtrPayload* record = msg->shared_payload;
  // Stands for a second holder. Deleting the message then only lowers the count to 0, and the
  // record is left for the test to delete.
  record->share_count = 1;
  delete msg;
  EXPECT_EQ(record->share_count, 0);
  EXPECT_EQ(record->size, 8);
  delete record;
}

// Writes records to stderr, where a death test can see them.
class StderrLog : public IFrLog {
 public:
  void log_failure(const char*, int, const char* fmt, ...) override {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    // The expected text below needs this line break between the record and the assertion message.
    std::fputc('\n', stderr);
  }
};

TEST(SharedPtrMessageDeathTest, ASecondPayloadIsAContractViolation) {
  FrSharedPtrMessage msg;
  ASSERT_EQ(msg.wrap_payload(nullptr, new char[1](), 1), 0);
  // The statement runs in a child process, so pointing the global logger at a local does not touch
  // the parent.
  EXPECT_DEATH(
      {
        StderrLog log;
        fr_global_logger = &log;
        msg.wrap_payload(nullptr, new char[1](), 1);
      },
      "should not set the payload twice. ret=1021\n.*assertion failed: false");
}

}  // namespace
