/*
 * Feeds hand-built RTMP chunk bytes to FrProtocol and checks the messages, error codes, log lines
 * and reply bytes that come out. Most tests queue bytes in a MemoryTransport, call recv_message
 * until the expected messages or an error appear, then compare against the same wire:: helpers
 * that built the input. What was sent is read back from the transport, and what was logged from an
 * FrLogRecorder. State carries over between calls on one protocol (chunk size, acknowledgement
 * window, last header per chunk stream), so the order of feeds and receives matters, and cases
 * that must not influence each other get their own transport and protocol.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/message.h"
#include "flowrelay/rtmp/chunk_protocol.h"
#include "flowrelay/rtmp/chunk_wire.h"
#include "flowrelay/rtmp/handshake.h"
#include "flowrelay/rtmp/rtmp_url.h"
#include "peers/loopback_transport.h"
#include "peers/memory_transport.h"
#include "peers/rtmp_script_server.h"

namespace {

using wire::Be;

// Builds the string from pointer and size, so zero bytes inside a payload survive the comparison.
std::string PayloadOf(const FrCommonMessage& msg) { return std::string(msg.payload, msg.size); }

// Shared setup: one protocol reading from one in-memory transport, with the log captured. Tests
// that need a second, unaffected connection create a local transport and protocol beside these.
class ChunkReceive : public ::testing::Test {
 protected:
  // The next message, or NULL with the error in *ret.
  std::unique_ptr<FrCommonMessage> Recv(int* ret = nullptr) {
    FrCommonMessage* msg = nullptr;
    const int r = protocol.recv_message(&msg);
    if (ret) *ret = r;
    // Checked on each receive: success comes with a message, and failure leaves the pointer null.
    // The returned unique_ptr then owns the message, so callers need not delete it.
    EXPECT_TRUE(r == 0 ? msg != nullptr : msg == nullptr);
    return std::unique_ptr<FrCommonMessage>(msg);
  }
  // For receives expected to fail: a message that did arrive is freed at once and only the code is
  // returned.
  int RecvError() {
    int ret = 0;
    Recv(&ret);
    return ret;
  }

  // Members are built in this order and destroyed in reverse: the transport has to exist before
  // the protocol that takes its address, and has to outlive it.
  FrLogRecorder log;
  MemoryTransport io;
  FrProtocol protocol{&io};
};

// Covers the one, two and three byte basic headers at the edges of their ranges. The longer forms
// add 64 to what follows: 00 10 gives 16 + 64 = 80, and 01 10 02 gives 16 + 2 * 256 + 64 = 592,
// the low byte coming first.
TEST_F(ChunkReceive, BasicHeaderForms) {
  struct Case {
    std::string basic;
    int cid;
  };
  const Case cases[] = {
      {std::string("\x03", 1), 3},      {std::string("\x3f", 1), 63},         {std::string("\x00\x00", 2), 64},
      {std::string("\x00\x10", 2), 80}, {std::string("\x00\xff", 2), 319},    {std::string("\x01\x10\x02", 3), 592},
      {std::string("\x01\xff\xff", 3), 65599},
  };
  int seed = 0;
  for (const Case& c : cases) {
    // Cuts off the basic header the helper made and puts the literal bytes in its place, so the
    // parser is tested against the table and not against the helper's own encoding.
    io.Feed(c.basic + wire::Fmt0(c.cid, 5, 3, 9, 1).substr(wire::Basic(0, c.cid).size()) + wire::Payload(3, ++seed));
  }
  seed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cid);
    auto msg = Recv();
    ASSERT_TRUE(msg);
    // The id is compared in its decoded form, so a wrong offset or byte order shows up here even
    // when the payload is right.
    EXPECT_EQ(msg->header.preferred_chunk_id, c.cid);
    EXPECT_EQ(PayloadOf(*msg), wire::Payload(3, ++seed));
  }
}

TEST_F(ChunkReceive, AMessageIsHandedOutWhenItsLastChunkArrives) {
  const std::string payload = wire::Payload(300, 1);
  const std::string bytes = wire::Chunked(4, 100, 9, 1, payload, 128);
  // Pins the layout the split below relies on: 300 bytes make chunks of 128, 128 and 44, after a
  // 12 byte header and then 1 byte type 3 headers.
  ASSERT_EQ(bytes.size(), 12u + 128 + 1 + 128 + 1 + 44);

  io.Feed(bytes.substr(0, 12 + 128 + 1 + 128));
  // Two whole chunks are in and the transport has run dry. The 256 payload bytes must stay with
  // the chunk stream across this failed call, because the next feed starts at the third chunk's
  // header.
  EXPECT_EQ(RecvError(), ERROR_SOCKET_RECV);
  io.Feed(bytes.substr(12 + 128 + 1 + 128));
  auto msg = Recv();
  ASSERT_TRUE(msg);
  EXPECT_EQ(PayloadOf(*msg), payload);
  EXPECT_EQ(msg->header.payload_length, 300);
  EXPECT_EQ(msg->header.type_id, 9);
  EXPECT_EQ(msg->header.msg_stream_id, 1);
  EXPECT_EQ(msg->header.time_value, 100);
}

TEST_F(ChunkReceive, BytesThatTrickleInOneByOne) {
  const std::string payload = wire::Payload(1000, 2);
  // Picks the long forms on purpose: chunk stream 400 is beyond 319 and needs three basic header
  // bytes, and a timestamp above 0xFFFFFF needs the extended field. With reads of one byte, each
  // of these fields arrives in pieces.
  io.Feed(wire::Chunked(400, 0x1234567, 8, 1, payload, 128));
  io.MaxRead(1);
  auto msg = Recv();
  ASSERT_TRUE(msg);
  EXPECT_EQ(PayloadOf(*msg), payload);
  EXPECT_EQ(msg->header.time_value, 0x1234567);
}

// Chunks of two messages alternate at each chunk size the peers use; the shorter completes first.
TEST_F(ChunkReceive, InterleavedChunkStreamsAtEachChunkSize) {
  for (int chunk_size : {128, 4096, 60000}) {
    SCOPED_TRACE(chunk_size);
    MemoryTransport link;
    FrProtocol receiver(&link);
    // The lengths force four video chunks and three audio chunks at any chunk size. At 128 the
    // video has 391 bytes, split 128, 128, 128, 7, and the audio 257, split 128, 128, 1.
    const std::string video = wire::Payload(3 * chunk_size + 7, chunk_size);
    const std::string audio = wire::Payload(2 * chunk_size + 1, chunk_size + 1);
    const std::string v = wire::Chunked(6, 40, 9, 1, video, chunk_size);
    const std::string a = wire::Chunked(7, 0x1000000, 8, 1, audio, chunk_size);
    // Split both at their chunk boundaries: headers of 12 then 1 byte, 16 then 5 for the
    // extended timestamp of the audio.
    std::vector<std::string> vc, ac;
    for (size_t at = 0; at < v.size();) {
      // Header bytes plus whatever payload is left, at most one chunk. At 128 the video pieces are
      // 140, 129, 129 and 8 bytes, and the audio pieces below 144, 133 and 6.
      const size_t n = (at == 0 ? 12 : 1) + std::min<size_t>(chunk_size, video.size() - vc.size() * chunk_size);
      vc.push_back(v.substr(at, n));
      at += n;
    }
    for (size_t at = 0; at < a.size();) {
      const size_t n = (at == 0 ? 16 : 5) + std::min<size_t>(chunk_size, audio.size() - ac.size() * chunk_size);
      ac.push_back(a.substr(at, n));
      at += n;
    }
    ASSERT_EQ(vc.size(), 4u);
    ASSERT_EQ(ac.size(), 3u);
    // A receiver starts out at 128, so the other sizes have to be announced first. The
    // announcement is itself handed out as a message, hence three receives below in place of two.
    if (chunk_size != 128) link.Feed(wire::SetChunkSize(chunk_size));
    // Order on the wire is v0 a0 v1 a1 v2 a2 v3, so the audio's last chunk comes before the
    // video's.
    for (size_t i = 0; i < 4; i++) link.Feed(vc[i] + (i < 3 ? ac[i] : ""));

    std::vector<std::unique_ptr<FrCommonMessage>> got;
    for (int i = 0; i < (chunk_size != 128 ? 3 : 2); i++) {
      FrCommonMessage* msg = nullptr;
      ASSERT_EQ(receiver.recv_message(&msg), 0);
      got.emplace_back(msg);
    }
    // Counted from the back to skip the chunk size message where there is one.
    const FrCommonMessage& first = *got[got.size() - 2];
    const FrCommonMessage& second = *got.back();
    EXPECT_EQ(first.header.type_id, 8);
    EXPECT_EQ(PayloadOf(first), audio);
    EXPECT_EQ(first.header.time_value, 0x1000000);
    EXPECT_EQ(second.header.type_id, 9);
    EXPECT_EQ(PayloadOf(second), video);
    EXPECT_EQ(second.header.time_value, 40);
    EXPECT_EQ(link.Unread(), 0u);
  }
}

// Each message leaves out more of its header than the one before, and what is missing comes from
// the previous message on that chunk stream. Times run 1000, then 1000 + 40, then 1040 + 30, and
// the type 3 header reuses the delta of 30 to reach 1100. Length 20 and type 8 persist from the
// type 1 header, the message stream id from the type 0 header.
TEST_F(ChunkReceive, HeaderTypesCarryFieldsOver) {
  io.Feed(wire::Fmt0(4, 1000, 10, 9, 1) + wire::Payload(10, 1));
  io.Feed(wire::Fmt1(4, 40, 20, 8) + wire::Payload(20, 2));
  io.Feed(wire::Fmt2(4, 30) + wire::Payload(20, 3));
  io.Feed(wire::Fmt3(4) + wire::Payload(20, 4));
  struct Expect {
    int64_t time;
    int length;
    int type;
  };
  const Expect expects[] = {{1000, 10, 9}, {1040, 20, 8}, {1070, 20, 8}, {1100, 20, 8}};
  int seed = 0;
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.time);
    auto msg = Recv();
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->header.time_value, e.time);
    EXPECT_EQ(msg->header.payload_length, e.length);
    EXPECT_EQ(msg->header.type_id, e.type);
    EXPECT_EQ(msg->header.msg_stream_id, 1);
    EXPECT_EQ(PayloadOf(*msg), wire::Payload(e.length, ++seed));
  }
}

// The field of a type 0 header is a delta to the type 3 header that opens the next message.
TEST_F(ChunkReceive, TypeThreeAfterTypeZeroRepeatsTheTimestampField) {
  // The second message gets 1000 + 1000 = 2000, not 1000 again.
  io.Feed(wire::Fmt0(5, 1000, 1, 9, 1) + "a" + wire::Fmt3(5) + "b");
  EXPECT_EQ(Recv()->header.time_value, 1000);
  EXPECT_EQ(Recv()->header.time_value, 2000);
}

TEST_F(ChunkReceive, ExtendedTimestamps) {
  // 0x01000000, then one with bit 31 set, which is dropped.
  io.Feed(wire::Fmt0(4, 0x1000000, 1, 9, 1) + "a");
  // The first 12 bytes keep the 0xFFFFFF marker that announces an extended field; the field itself
  // is then written by hand. 0x81000001 without its top bit is 0x01000001.
  io.Feed(wire::Fmt0(5, 0xFFFFFF, 1, 9, 1).substr(0, 12) + Be(0x81000001u, 4) + "b");
  EXPECT_EQ(Recv()->header.time_value, 16777216);
  EXPECT_EQ(Recv()->header.time_value, 0x1000001);

  // Type 1 and 2 headers with the extended field take it as the timestamp, not as a delta.
  io.Feed(wire::Fmt0(6, 1000, 1, 9, 1) + "c" + wire::Fmt1(6, 0x2000000, 1, 9) + "d" + wire::Fmt2(6, 0x3000000) + "e");
  EXPECT_EQ(Recv()->header.time_value, 1000);
  EXPECT_EQ(Recv()->header.time_value, 0x2000000);
  EXPECT_EQ(Recv()->header.time_value, 0x3000000);
}

TEST_F(ChunkReceive, ExtendedTimestampAfterTypeThreeOrPayload) {
  // The timestamp repeated after each type 3 header is taken as such.
  const std::string payload = wire::Payload(200, 5);
  io.Feed(wire::Chunked(4, 0x1000000, 9, 1, payload, 128));
  auto repeated = Recv();
  ASSERT_TRUE(repeated);
  EXPECT_EQ(PayloadOf(*repeated), payload);

  // A peer that does not repeat it: four other bytes are payload.
  io.Feed(wire::Fmt0(5, 0x1000000, 132, 9, 1) + payload.substr(0, 128) + wire::Fmt3(5) + "wxyz");
  auto bare = Recv();
  ASSERT_TRUE(bare);
  EXPECT_EQ(PayloadOf(*bare), payload.substr(0, 128) + "wxyz");
  EXPECT_EQ(bare->header.time_value, 0x1000000);
}

// A type 1, 2 or 3 header relies on fields of an earlier one, and a chunk stream seen for the
// first time has none to offer. Chunk stream 2 with type 1 is the exception, covered by the next
// test.
TEST_F(ChunkReceive, AFreshChunkStreamMustOpenWithTypeZero) {
  io.Feed(wire::Fmt1(3, 0, 4, 1) + Be(4096, 4));
  EXPECT_EQ(RecvError(), ERROR_CHUNK_FMT);
  EXPECT_EQ(log.Texts("error").front(), "chunk stream is fresh, fmt must be 0, actual is 1. cid=3, ret=2001");

  for (int fmt : {2, 3}) {
    MemoryTransport link;
    FrProtocol receiver(&link);
    // A type 2 header carries three timestamp bytes, a type 3 header nothing. Each form gets its
    // own connection, so bytes left over from one error can't be parsed as the next case.
    link.Feed(wire::Basic(fmt, 4) + std::string(fmt == 2 ? 3 : 0, '\0') + "x");
    FrCommonMessage* msg = nullptr;
    EXPECT_EQ(receiver.recv_message(&msg), ERROR_CHUNK_FMT);
  }
}

TEST_F(ChunkReceive, OlderClientsMayOpenTheControlStreamWithTypeOne) {
  io.Feed(wire::Fmt1(2, 0, 4, 1) + Be(4096, 4));
  // Had the size stayed at 128, the parser would take the 129th payload byte for a chunk header
  // and the second receive would not yield this payload.
  io.Feed(wire::Chunked(4, 0, 9, 1, wire::Payload(4096, 1), 4096));
  auto control = Recv();
  ASSERT_TRUE(control);
  EXPECT_EQ(control->header.type_id, 1);
  EXPECT_EQ(log.Texts("warn"), std::vector<std::string>{"accept cid=2, fmt=1 to make older clients happy."});
  // The chunk size took effect: 4096 bytes in one chunk.
  auto media = Recv();
  ASSERT_TRUE(media);
  EXPECT_EQ(PayloadOf(*media), wire::Payload(4096, 1));
}

TEST_F(ChunkReceive, HeaderRulesInTheMiddleOfAMessage) {
  // A type 0 header is refused in the middle of a message even when it repeats the same length,
  // type and timestamp.
  io.Feed(wire::Fmt0(4, 0, 200, 9, 1) + wire::Payload(128, 1) + wire::Fmt0(4, 0, 200, 9, 1));
  EXPECT_EQ(RecvError(), ERROR_CHUNK_FMT);
  EXPECT_EQ(log.Texts("error").front(), "chunk stream exists, fmt must not be 0, actual is 0. ret=2001");

  MemoryTransport changed;
  FrProtocol receiver(&changed);
  // Announces 201 bytes for a message begun with 200. The log is cleared first so that front() is
  // this case's error and not the earlier one.
  changed.Feed(wire::Fmt0(4, 0, 200, 9, 1) + wire::Payload(128, 1) + wire::Fmt1(4, 10, 201, 9));
  FrCommonMessage* msg = nullptr;
  log.Clear();
  EXPECT_EQ(receiver.recv_message(&msg), ERROR_MESSAGE_LENGTH_CHANGED);
  EXPECT_EQ(log.Texts("error").front(), "msg exists in chunk cache, size=200 cannot change to 201, ret=2013");

  // The same length is accepted, and its delta added.
  MemoryTransport same;
  FrProtocol accepting(&same);
  // 128 + 72 completes the 200 bytes, and the time becomes 50 + 10 = 60. The header in mid-message
  // thus changes the timestamp of the message already under way.
  same.Feed(wire::Fmt0(4, 50, 200, 9, 1) + wire::Payload(128, 1) + wire::Fmt1(4, 10, 200, 9) + wire::Payload(72, 2));
  ASSERT_EQ(accepting.recv_message(&msg), 0);
  std::unique_ptr<FrCommonMessage> held(msg);
  EXPECT_EQ(msg->header.time_value, 60);
  EXPECT_EQ(PayloadOf(*msg), wire::Payload(128, 1) + wire::Payload(72, 2));
}

TEST_F(ChunkReceive, EmptyMessagesAreDropped) {
  io.Feed(wire::Fmt0(4, 7, 0, 9, 1) + wire::Fmt0(5, 8, 2, 8, 1) + "ok");
  // One call skips the empty message and goes on to the next, so a caller never sees a payload of
  // size zero here.
  auto msg = Recv();
  ASSERT_TRUE(msg);
  EXPECT_EQ(PayloadOf(*msg), "ok");
  const std::vector<std::string> notes = log.Texts("trace");
  // A lower bound, since further trace lines may follow the two checked here.
  ASSERT_GE(notes.size(), 2u);
  EXPECT_EQ(notes[0], "get an empty RTMP message(type=9, size=0, time=7, sid=1)");
  EXPECT_EQ(notes[1], "ignore empty message(type=9, size=0, time=7, sid=1).");
}

TEST_F(ChunkReceive, SetChunkSizeWithinAndBeyondTheUsualRange) {
  // Below 128: refused, and the size stays.
  io.Feed(wire::SetChunkSize(100));
  EXPECT_EQ(RecvError(), ERROR_CHUNK_SIZE_TOO_SMALL);
  EXPECT_EQ(log.Texts("warn"), std::vector<std::string>{"accept chunk=100, should in [128, 65536], please see #160"});
  EXPECT_EQ(log.Texts("error"), (std::vector<std::string>{"chunk size should be 128+, value=100. ret=2010",
                                                          "hook the received msg failed. ret=2010"}));
  // The refused message has been consumed whole, so the connection can go on. Reading 300 bytes
  // cut at 128 proves that the old size is still in force.
  io.Feed(wire::Chunked(4, 0, 9, 1, wire::Payload(300, 1), 128));
  EXPECT_EQ(PayloadOf(*Recv()), wire::Payload(300, 1));

  // Above 65536: accepted with the warning.
  log.Clear();
  io.Feed(wire::SetChunkSize(70000) + wire::Chunked(4, 0, 9, 1, wire::Payload(70000, 2), 70000));
  // This receive takes the chunk size message itself; the media follows in the next one.
  Recv();
  EXPECT_EQ(log.Texts("warn"), std::vector<std::string>{"accept chunk=70000, should in [128, 65536], please see #160"});
  EXPECT_EQ(PayloadOf(*Recv()), wire::Payload(70000, 2));
}

// A peer may set any chunk size: a chunk larger than the receive buffer is read in pieces, also
// when the transport delivers it in reads that end anywhere.
TEST_F(ChunkReceive, ChunksLargerThanTheReceiveBuffer) {
  for (int chunk_size : {200000, 1 << 20}) {
    for (size_t max_read : {0, 70001}) {
      SCOPED_TRACE(std::to_string(chunk_size) + " " + std::to_string(max_read));
      MemoryTransport link;
      FrProtocol receiver(&link);
      link.MaxRead(max_read);
      // 350000 bytes are two chunks at a chunk size of 200000 and a single one at 1 << 20, so both
      // a chunk boundary and an undivided payload are covered.
      const std::string frame = wire::Payload(350000, 3);
      link.Feed(wire::SetChunkSize(chunk_size) + wire::Chunked(6, 40, 9, 1, frame, chunk_size) +
                wire::Chunked(7, 50, 8, 1, "audio", chunk_size));
      std::vector<std::unique_ptr<FrCommonMessage>> got;
      for (int i = 0; i < 3; i++) {
        FrCommonMessage* msg = nullptr;
        ASSERT_EQ(receiver.recv_message(&msg), 0);
        got.emplace_back(msg);
      }
      EXPECT_EQ(got[0]->header.type_id, 1);
      // Compared as a bool so that a mismatch does not print both 350000 byte strings.
      EXPECT_TRUE(PayloadOf(*got[1]) == frame);
      EXPECT_EQ(got[1]->header.time_value, 40);
      // The small message behind the large one shows that reading in pieces stopped exactly at the
      // chunk's end.
      EXPECT_EQ(PayloadOf(*got[2]), "audio");
      EXPECT_EQ(link.Unread(), 0u);
    }
  }
}

// Sizes of the acknowledgement test's traffic: a window message, a chunk size message and
// single-chunk video messages, total bytes received exactly as given.
std::string TrafficOf(int64_t total, uint32_t window) {
  // These two messages take 16 bytes each, so 32 bytes are the least this can return. The chunk
  // size of 65536 keeps payloads of up to 60000 in one chunk, without type 3 headers to count.
  std::string bytes = wire::WindowAckSize(window) + wire::SetChunkSize(65536);
  int seed = 0;
  while (static_cast<int64_t>(bytes.size()) < total) {
    const int64_t left = total - static_cast<int64_t>(bytes.size());
    // The last message is cut to land on the total, 12 bytes being its header. For 1250000 there
    // are 20 messages of 60012 bytes, leaving 49728, so the last payload is 49716. A total that
    // leaves 12 bytes or fewer at this point would not work.
    const int payload = static_cast<int>(std::min<int64_t>(60000, left - 12));
    bytes += wire::Fmt0(6, 0, payload, 9, 1) + wire::Payload(payload, ++seed);
  }
  return bytes;
}

TEST_F(ChunkReceive, AcknowledgesHalfTheWindow) {
  // Half of 2500000 is 1250000: one byte less draws no acknowledgement, the exact amount draws
  // one.
  for (int64_t total : {1249999, 1250000}) {
    SCOPED_TRACE(total);
    MemoryTransport link;
    FrProtocol receiver(&link);
    const std::string traffic = TrafficOf(total, 2500000);
    ASSERT_EQ(static_cast<int64_t>(traffic.size()), total);
    link.Feed(traffic);
    // Reads until the transport runs out. Deleting is fine on the final, failing pass too, as the
    // pointer is null then.
    for (;;) {
      FrCommonMessage* msg = nullptr;
      const int ret = receiver.recv_message(&msg);
      delete msg;
      if (ret != 0) break;
    }
    EXPECT_EQ(link.Sent(), total == 1250000 ? wire::Fmt0(2, 0, 4, 3, 0) + Be(1250000, 4) : "");
  }
}

TEST_F(ChunkReceive, AcknowledgementSequenceRestartsBeforeItWraps) {
  // With a window of 2, a single byte is already half, so practically any arrival is due for
  // acknowledgement. The traffic is 16 + 13 = 29 bytes.
  const std::string first = wire::WindowAckSize(2) + wire::Fmt0(4, 0, 1, 9, 1) + "a";
  io.Feed(first);
  Recv();
  Recv();
  const std::string ack1 = wire::Fmt0(2, 0, 4, 3, 0) + Be(static_cast<uint32_t>(first.size()), 4);
  EXPECT_EQ(io.Sent(), ack1);

  io.CountReceived(0xF0000000);
  io.Feed(wire::Fmt3(4) + "b");
  Recv();
  // The field is 0xF0000000 plus the 2 bytes just fed, a type 3 header and its payload. The 29
  // bytes acknowledged earlier are not added in: the sequence starts over from the bytes received
  // since.
  EXPECT_EQ(io.Sent(), ack1 + wire::Fmt0(2, 0, 4, 3, 0) + Be(0xF0000002u, 4));
}

// Acknowledgements go on at the window set before: bytes that arrive after the window of 0 are
// acknowledged too.
TEST_F(ChunkReceive, AWindowOfZeroIsIgnored) {
  // 16 + 16 + 13 = 45 bytes, acknowledged once; the 2 bytes fed later bring the next
  // acknowledgement to 47. Both depend on the window of 2 surviving the 0.
  const std::string before = wire::WindowAckSize(2) + wire::WindowAckSize(0) + wire::Fmt0(4, 0, 1, 9, 1) + "a";
  io.Feed(before);
  Recv();
  Recv();
  EXPECT_EQ(log.Texts("warn"), std::vector<std::string>{"ignored. set ack window size is 0"});
  Recv();
  const std::string ack = wire::Fmt0(2, 0, 4, 3, 0) + Be(static_cast<uint32_t>(before.size()), 4);
  EXPECT_EQ(io.Sent(), ack);

  const std::string after = wire::Fmt3(4) + "b";
  io.Feed(after);
  Recv();
  EXPECT_EQ(io.Sent(), ack + wire::Fmt0(2, 0, 4, 3, 0) + Be(static_cast<uint32_t>(before.size() + after.size()), 4));
}

TEST_F(ChunkReceive, PingsAreAnsweredBeforeTheMessageIsHandedOut) {
  io.Feed(wire::UserControl(6, 12345));
  auto ping = Recv();
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->header.type_id, 4);
  // The answer is a user control message with event 7, the ping response, echoing the timestamp of
  // the request, event 6. It is already on the transport when the receive returns.
  EXPECT_EQ(io.Sent(), wire::Fmt0(2, 0, 6, 4, 0) + Be(7, 2) + Be(12345, 4));
  EXPECT_EQ(log.Texts("trace"), std::vector<std::string>{"get a ping request, response it. timestamp=12345"});
}

TEST_F(ChunkReceive, QueuedRepliesWaitForTheNextSendInArrivalOrder) {
  protocol.set_auto_reply(false);
  // Fed one at a time, so that the received count is known at each step. If all were fed at once,
  // the first acknowledgement could already cover the later bytes.
  for (const std::string& bytes : {wire::WindowAckSize(2), wire::UserControl(6, 1), wire::UserControl(6, 2)}) {
    io.Feed(bytes);
    Recv();
  }
  EXPECT_TRUE(io.Sent().empty());
  // An acknowledgement of the 16 + 18 bytes, the first ping's answer, one of 16 + 18 + 18, the
  // second answer.
  const std::string replies = wire::Fmt0(2, 0, 4, 3, 0) + Be(34, 4) + wire::Fmt0(2, 0, 6, 4, 0) + Be(7, 2) +
                              Be(1, 4) + wire::Fmt0(2, 0, 4, 3, 0) + Be(52, 4) + wire::Fmt0(2, 0, 6, 4, 0) + Be(7, 2) +
                              Be(2, 4);

  // They go out after the next message sent.
  char* data = new char[3]{'a', 'b', 'c'};
  FrSharedPtrMessage* msg = nullptr;
  ASSERT_EQ(fr_make_rtmp_message(9, 0, data, 3, 1, &msg), 0);
  ASSERT_EQ(protocol.send_message_then_free(msg, 1), 0);
  // Sending is what empties the queue here: the message's own bytes come first and the four
  // replies follow in the order they were queued.
  EXPECT_EQ(io.Sent(), wire::Fmt0(6, 0, 3, 9, 1) + "abc" + replies);

  io.Sent().clear();
  // The send has drained the queue, so an explicit flush succeeds without writing anything.
  EXPECT_EQ(protocol.flush_queued_replies(), 0);
  EXPECT_TRUE(io.Sent().empty());
}

TEST_F(ChunkReceive, AFailedFlushKeepsTheRepliesBehind) {
  protocol.set_auto_reply(false);
  io.Feed(wire::UserControl(6, 1) + wire::UserControl(6, 2));
  Recv();
  Recv();
  // Fails from the first write on, which is the answer to ping 1.
  io.FailWritesFrom(0, ERROR_SOCKET_SEND);
  EXPECT_EQ(protocol.flush_queued_replies(), ERROR_SOCKET_SEND);
  io.FailWritesFrom(-1, 0);
  EXPECT_EQ(protocol.flush_queued_replies(), 0);
  // Only ping 2 is answered: the reply whose write failed is not tried again, while those queued
  // behind it remain for the next flush.
  EXPECT_EQ(io.Sent(), wire::Fmt0(2, 0, 6, 4, 0) + Be(7, 2) + Be(2, 4));
}

TEST_F(ChunkReceive, SettingsLineOnTheFirstMedia) {
  io.Feed(wire::SetBufferLength(1, 1000) + wire::WindowAckSize(5000000) + wire::SetChunkSize(4096));
  io.Feed(wire::Fmt0(4, 0, 1, 8, 1) + "a" + wire::Fmt0(4, 0, 1, 9, 1) + "b");
  // Three control messages and two media messages. The line appears once, so the second media
  // message adds none. It reflects what the peer set for the incoming side, while the outgoing
  // values are still at their defaults.
  for (int i = 0; i < 5; i++) Recv();
  EXPECT_EQ(log.Texts("trace"),
            std::vector<std::string>{"protocol in.buffer=1000, in.ack=5000000, out.ack=0, in.chunk=4096, out.chunk=128"});
}

TEST_F(ChunkReceive, ABadControlBodyIsAnError) {
  // A chunk size message needs a four byte body; this one announces and carries three, so the
  // chunk itself is well formed and only decoding fails.
  io.Feed(wire::Fmt0(2, 0, 3, 1, 0) + std::string("\x00\x00\x10", 3));
  EXPECT_EQ(RecvError(), ERROR_CONTROL_DECODE);
  EXPECT_EQ(log.Texts("error").back(), "hook the received msg failed. ret=2007");
}

// A connection that ends anywhere in a chunk: header, extended timestamp or payload.
TEST(ChunkReceiveCut, APeerThatClosesMidChunkIsAQuietReceiveError) {
  // Uses three byte basic headers and an extended timestamp, which gives cuts inside each of those
  // fields. The sizes are 18 + 128, 7 + 128 and 7 + 44, or 332 bytes in all.
  const std::string bytes = wire::Chunked(600, 0x2000000, 9, 1, wire::Payload(300, 9), 128);
  // Runs from no bytes at all to one short of the complete message, so no cut can produce a
  // message.
  for (size_t cut = 0; cut < bytes.size(); cut++) {
    SCOPED_TRACE(cut);
    FrLogRecorder log;
    MemoryTransport io;
    io.Feed(bytes.substr(0, cut));
    FrProtocol protocol(&io);
    FrCommonMessage* msg = nullptr;
    EXPECT_EQ(protocol.recv_message(&msg), ERROR_SOCKET_RECV);
    EXPECT_EQ(msg, nullptr);
    EXPECT_TRUE(log.Records().empty());
  }
}

TEST(ChunkReceiveCut, TransportErrorsComeBackUnchanged) {
  // The connection-closed family is quiet; any other error is logged at each level.
  for (int error : {ERROR_SOCKET_TIMED_OUT, ERROR_SOCKET_RECV, ERROR_FILE_READ}) {
    SCOPED_TRACE(error);
    FrLogRecorder log;
    MemoryTransport io;
    // Five bytes are the basic header and 4 of the 11 message header bytes, so the error strikes
    // while the header is being read.
    io.Feed(wire::Fmt0(4, 0, 300, 9, 1).substr(0, 5));
    io.EndError(error);
    FrProtocol protocol(&io);
    FrCommonMessage* msg = nullptr;
    EXPECT_EQ(protocol.recv_message(&msg), error);
    if (error == ERROR_FILE_READ) {
      // Logged from the innermost level outwards, each with the same code the caller gets.
      EXPECT_EQ(log.Texts("error"), (std::vector<std::string>{"read 11bytes message header failed. ret=1044",
                                                              "read message header failed. ret=1044",
                                                              "recv interlaced message failed. ret=1044"}));
    } else {
      EXPECT_TRUE(log.Records().empty());
    }
  }
}

// Message lengths come from the peer: memory for a message grows with the chunks that arrive,
// and what one connection holds for unfinished messages is bounded.
constexpr int kLargestMessage = 0xFFFFFF;

// The largest length a header can announce, interleaved with other messages, still arrives.
TEST(ChunkReceiveMemory, TheLargestMessageArrivesBesideOthers) {
  MemoryTransport io;
  const std::string frame = wire::Payload(kLargestMessage, 7);
  io.Feed(wire::SetChunkSize(65536));
  const std::string video = wire::Chunked(6, 0, 9, 1, frame, 65536);
  const size_t first = 12 + 65536;
  io.Feed(video.substr(0, first));
  int audios = 0;
  // The frame takes 256 chunks, the last of 65535 bytes. The loop sends the remaining 255, each
  // preceded by a complete audio message; substr clips the final, shorter piece.
  for (size_t at = first; at < video.size(); at += 1 + 65536) {
    // Alternates between chunk streams 7 and 8 and uses the counter as seed, so a lost or swapped
    // message is noticed below.
    io.Feed(wire::Chunked(7 + audios % 2, static_cast<uint32_t>(audios), 8, 1, wire::Payload(300, audios), 65536));
    io.Feed(video.substr(at, 1 + 65536));
    audios++;
  }
  FrProtocol protocol(&io);
  FrCommonMessage* msg = nullptr;
  ASSERT_EQ(protocol.recv_message(&msg), 0);
  delete msg;
  // The audio messages complete while the video is still open, so all of them come out first and
  // in order.
  for (int i = 0; i < audios; i++) {
    ASSERT_EQ(protocol.recv_message(&msg), 0);
    std::unique_ptr<FrCommonMessage> held(msg);
    ASSERT_EQ(PayloadOf(*msg), wire::Payload(300, i));
  }
  ASSERT_EQ(protocol.recv_message(&msg), 0);
  std::unique_ptr<FrCommonMessage> held(msg);
  EXPECT_EQ(msg->size, kLargestMessage);
  EXPECT_TRUE(PayloadOf(*msg) == frame);
}

// Three hundred chunk streams that each announce the largest message and then send chunk after
// chunk to all of them: refused once the unfinished messages hold 32 MiB, and not before 16 MiB.
TEST(ChunkReceiveMemory, APeerThatFillsUnfinishedMessagesIsRefusedAtTheBound) {
  // One chunk for each stream is 300 * 64 KiB, or 18.75 MiB, and the second round would make it
  // 37.5 MiB. The 32 MiB bound is therefore crossed in the second round, with every stream holding
  // only a small part of what it announced.
  constexpr int kStreams = 300;
  std::string bytes = wire::SetChunkSize(65536);
  for (int cid = 64; cid < 64 + kStreams; cid++) {
    bytes += wire::Fmt0(cid, 0, kLargestMessage, 9, 1) + wire::Payload(65536, cid);
  }
  for (int cid = 64; cid < 64 + kStreams; cid++) bytes += wire::Fmt3(cid) + wire::Payload(65536, cid);
  MemoryTransport io;
  io.Feed(bytes);
  FrProtocol protocol(&io);
  FrLogRecorder log;
  FrCommonMessage* msg = nullptr;
  ASSERT_EQ(protocol.recv_message(&msg), 0);
  delete msg;
  EXPECT_EQ(protocol.recv_message(&msg), ERROR_READ_BUFFER_OVERFLOW);
  // The pointer was left dangling by the delete above, so this also checks that a failing receive
  // resets it.
  EXPECT_EQ(msg, nullptr);
  const int64_t taken = static_cast<int64_t>(bytes.size() - io.Unread());
  EXPECT_GT(taken, 16 << 20);
  // Counts bytes taken from the transport, not bytes stored, so there is some slack for headers
  // and for data read ahead of parsing.
  EXPECT_LE(taken, (32 << 20) + 3 * 65536);
  const std::vector<std::string> errors = log.Texts("error");
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front().rfind("grow unfinished message failed. cid=", 0), 0u) << errors.front();
  EXPECT_EQ(errors.back(), "recv interlaced message failed. ret=1022");
}

// Blocks of 16 MiB that the process can allocate now, at most 256.
int AllocatableBlocks() {
  std::vector<void*> blocks;
  for (int i = 0; i < 256; i++) {
    void* block = std::malloc(16 << 20);
    if (block == nullptr) break;
    blocks.push_back(block);
  }
  for (void* block : blocks) std::free(block);
  return static_cast<int>(blocks.size());
}

// A server on loopback that announces 16 MiB messages on 300 chunk streams and sends only their
// first chunks. Held by the connection, those would take a 32-bit address space.
TEST(ChunkReceiveMemory, AnnouncedLengthsTakeNoMemoryUntilTheirBytesArrive) {
  // The measurement is only meaningful with 32-bit pointers, where 300 reservations of 16 MiB,
  // about 4.7 GiB, could not fit. Other builds still check the receive result, the byte count and
  // the log.
  const bool narrow = sizeof(void*) == 4;
  const int before = narrow ? AllocatableBlocks() : 0;
  std::string chunks;
  // 128 bytes fill one chunk at the default chunk size, so each stream has a complete first chunk
  // and an unfinished message. Only 38400 payload bytes arrive in total.
  for (int cid = 64; cid < 364; cid++) chunks += wire::Fmt0(cid, 0, kLargestMessage, 9, 1) + wire::Payload(128, cid);
  ScriptServer server([chunks](ScriptConnection& c) {
    if (c.Handshake()) c.Send(chunks);
  });
  LoopbackTransport io;
  ASSERT_EQ(io.Connect(server.port()), 0);
  io.set_recv_timeout(10000000);
  FrHandshakeBytes hs;
  FrSimpleHandshake handshake;
  // Has to finish before the protocol starts reading, as the server sends its chunks right after
  // its own side of the handshake.
  ASSERT_EQ(handshake.handshake_as_client(&hs, &io), 0);
  FrProtocol protocol(&io);
  FrLogRecorder log;
  FrCommonMessage* msg = nullptr;
  EXPECT_EQ(protocol.recv_message(&msg), ERROR_SOCKET_RECV);
  // Shows that the receiver read everything the server sent, so all 300 announcements were
  // processed before the connection ended.
  EXPECT_EQ(io.get_recv_bytes(), static_cast<int64_t>(FR_HANDSHAKE_S0S1S2_SIZE + chunks.size()));
  EXPECT_TRUE(log.Texts("error").empty());
  EXPECT_TRUE(server.Join());
  if (narrow) {
    // While the protocol still holds its chunk streams.
    EXPECT_GE(AllocatableBlocks(), before - 2) << "of " << before;
  }
}

}  // namespace
