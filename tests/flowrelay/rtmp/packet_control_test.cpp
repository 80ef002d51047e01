/*
 * Checks the RTMP control packets, whose bodies are fixed-width big-endian fields rather than
 * AMF0. Small factories pair a way to make a packet with a way to read its fields, so that
 * table-driven tests can handle different classes through the base pointer. Bodies go through
 * decode, field comparison and encode, both for literal bytes and for messages recorded from real
 * peers. The failure tests shorten the input or the output buffer and expect one error each, with
 * separate codes for decoding and encoding.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/rtmp_fixtures.h"
#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"
#include "flowrelay/rtmp/amf0_bytes.h"
#include "flowrelay/rtmp/packet.h"

namespace {

using namespace amf0_bytes;

// Room for the largest reader, the user control one. Readers with a single field leave the others
// at 0, which matches the zeros that the shorter initialisers in the tables give.
struct Fields {
  int a = 0, b = 0, c = 0;
};

// One way to fill a control packet and to read its fields back, for every class with a decoder.
struct Kind {
  std::function<FrPacket*()> make;
  // The reader casts the base pointer down without a check, so make and read of one Kind must name
  // the same class.
  std::function<Fields(FrPacket*)> read;
};

Kind ChunkSize() {
  return {[] { return new FrSetChunkSizePacket(); },
          [](FrPacket* p) { return Fields{static_cast<FrSetChunkSizePacket*>(p)->chunk_size}; }};
}

Kind Acknowledgement() {
  return {[] { return new FrAcknowledgementPacket(); },
          [](FrPacket* p) { return Fields{static_cast<FrAcknowledgementPacket*>(p)->sequence_number}; }};
}

Kind WindowAckSize() {
  return {[] { return new FrSetWindowAckSizePacket(); },
          [](FrPacket* p) { return Fields{static_cast<FrSetWindowAckSizePacket*>(p)->ack_window_size}; }};
}

// Returns the three user control fields together. The buffer length stays 0 for events that do not
// carry it, as the stream begin and ping cases show.
Kind UserControl() {
  return {[] { return new FrUserControlPacket(); },
          [](FrPacket* p) {
            auto* u = static_cast<FrUserControlPacket*>(p);
            return Fields{u->event_type, u->event_data, u->buffer_length_ms};
          }};
}

TEST(ControlPacket, BodiesDecodeAndEncodeBackByteExact) {
  struct Case {
    const char* name;
    Kind kind;
    Bytes body;
    Fields fields;
  };
  // Some bodies can be worked out by hand: 0xEA60 is 60000, 0x004C4B40 is 5000000 and 0x03E8 is
  // 1000. In the last case 0x1A is event 26, whose data is a single byte read as signed, so 0xFF
  // becomes -1 and must still be written back as 0xFF.
  std::vector<Case> cases = {
      {"set chunk size", ChunkSize(), B({0x00, 0x00, 0xEA, 0x60}), {60000}},
      {"nginx's chunk size", ChunkSize(), fixtures::RtmpControl("nginx", 1), {4096}},
      {"ffmpeg server's chunk size", ChunkSize(), fixtures::RtmpControl("ffmpeg_server", 1), {128}},
      {"acknowledgement", Acknowledgement(), B({0x12, 0x34, 0x56, 0x78}), {0x12345678}},
      {"window ack size", WindowAckSize(), B({0x00, 0x4C, 0x4B, 0x40}), {5000000}},
      {"nginx's window", WindowAckSize(), fixtures::RtmpControl("nginx", 5), {5000000}},
      {"ffmpeg server's window", WindowAckSize(), fixtures::RtmpControl("ffmpeg_server", 5), {2500000}},
      {"set buffer length",
       UserControl(),
       B({0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x03, 0xE8}),
       {3, 1, 1000}},
      {"ffmpeg's set buffer length", UserControl(), fixtures::RtmpBody("ffmpeg_client_to_nginx", "0003"), {3, 1, 3000}},
      {"nginx's stream begin", UserControl(), fixtures::RtmpBody("nginx", "0000"), {0, 1, 0}},
      {"nginx's stream is recorded", UserControl(), fixtures::RtmpBody("nginx", "0001"), {1, 1, 0}},
      {"ping request", UserControl(), B({0x00, 0x06, 0x00, 0x00, 0x03, 0xE8}), {6, 1000, 0}},
      {"one-byte event", UserControl(), B({0x00, 0x1A, 0xFF}), {26, -1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<FrPacket> p(c.kind.make());
    int consumed = 0;
    ASSERT_EQ(DecodePacket(p.get(), c.body, &consumed), 0);
    // The decoder must stop at the end of the body, which shows that the event type picked the
    // right width: 10 bytes for event 3, 3 for event 26 and 6 for the others here.
    EXPECT_EQ(consumed, static_cast<int>(c.body.size()));
    Fields got = c.kind.read(p.get());
    EXPECT_EQ(got.a, c.fields.a);
    EXPECT_EQ(got.b, c.fields.b);
    EXPECT_EQ(got.c, c.fields.c);
    EXPECT_EQ(EncodePacket(p.get()), c.body);
  }
}

TEST(ControlPacket, ShortBodiesFailWith2007) {
  struct Case {
    Kind kind;
    Bytes body;
    std::string error;
  };
  // The required length depends on the event type, so one byte after the type is too short for
  // event 6. Event 3 with six bytes passes the first length check and fails at the buffer length,
  // which has its own message.
  std::vector<Case> cases = {
      {ChunkSize(), B({0x00, 0x00, 0xEA}), "decode chunk size failed. ret=2007"},
      {Acknowledgement(), B({}), "decode acknowledgement failed. ret=2007"},
      {WindowAckSize(), B({1, 2}), "decode ack window size failed. ret=2007"},
      {UserControl(), B({0x00}), "decode user control failed. ret=2007"},
      {UserControl(), B({0x00, 0x06, 0x00, 0x00, 0x03}), "decode user control failed. ret=2007"},
      {UserControl(), B({0x00, 0x1A}), "decode user control failed. ret=2007"},
      {UserControl(), B({0x00, 0x03, 0x00, 0x00, 0x00, 0x01}), "decode user control packet failed. ret=2007"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::unique_ptr<FrPacket> p(c.kind.make());
    FrLogRecorder log;
    EXPECT_EQ(DecodePacket(p.get(), c.body), ERROR_CONTROL_DECODE);
    EXPECT_EQ(log.Texts("error"), std::vector<std::string>{c.error});
  }
  // The fields read before the failure keep their new values.
  FrUserControlPacket u;
  FrLogRecorder quiet;
  // The error does not roll the packet back. After a failed decode its fields can be a mix of new
  // and old values, so callers must go by the return code.
  EXPECT_EQ(DecodePacket(&u, B({0x00, 0x03, 0x00, 0x00, 0x00, 0x01})), ERROR_CONTROL_DECODE);
  EXPECT_EQ(u.event_type, 3);
  EXPECT_EQ(u.event_data, 1);
}

TEST(ControlPacket, SetPeerBandwidthWritesWhatServersWrite) {
  FrSetPeerBandwidthPacket p;
  EXPECT_EQ(p.limit_type, 2);
  p.bandwidth = 2500000;
  // 2500000 is 0x002625A0 in four bytes, and the limit type 2 follows as the fifth. The next line
  // ties the same bytes to a recorded server message.
  EXPECT_EQ(EncodePacket(&p), B({0x00, 0x26, 0x25, 0xA0, 0x02}));
  EXPECT_EQ(EncodePacket(&p), fixtures::RtmpControl("ffmpeg_server", 6));
  p.bandwidth = 5000000;
  EXPECT_EQ(EncodePacket(&p), fixtures::RtmpControl("nginx", 6));
}

// Every set chunk size, user control and window size that the peers sent decodes into its
// class and encodes back to the same bytes.
TEST(ControlPacket, RealPeersControlMessages) {
  int seen = 0;
  for (const fixtures::RtmpMessage& m : fixtures::RtmpMessages()) {
    std::unique_ptr<FrPacket> p;
    if (m.type == 1) p.reset(new FrSetChunkSizePacket());
    if (m.type == 4) p.reset(new FrUserControlPacket());
    if (m.type == 5) p.reset(new FrSetWindowAckSizePacket());
    // Messages of other types are passed over. Type 6 is among them because the set peer bandwidth
    // packet has no decoder.
    if (!p) continue;
    SCOPED_TRACE(m.sender + " " + std::to_string(m.type) + " " + m.names);
    ASSERT_EQ(DecodePacket(p.get(), m.body), 0);
    EXPECT_EQ(EncodePacket(p.get()), m.body);
    seen++;
  }
  // Guards against a loop that passes because the recordings held few or no matching messages.
  EXPECT_GE(seen, 10);
}

// Each room is smaller than the body: for example 4 bytes for a 5-byte peer bandwidth, and 9 for
// the 10 bytes of event 3. The encoder must check the full size before its first write, or a
// partial body would remain in the buffer.
TEST(ControlPacket, NoRoomFailsWith2008AndWritesNothing) {
  struct Case {
    std::function<FrPacket*()> make;
    int room;
    std::string error;
  };
  std::vector<Case> cases = {
      {[] { return new FrSetChunkSizePacket(); }, 3, "encode chunk packet failed. ret=2008"},
      {[] { return new FrAcknowledgementPacket(); }, 3, "encode acknowledgement packet failed. ret=2008"},
      {[] { return new FrSetWindowAckSizePacket(); }, 2, "encode ack size packet failed. ret=2008"},
      {[] { return new FrSetPeerBandwidthPacket(); }, 4, "encode set bandwidth packet failed. ret=2008"},
      {[] { return new FrUserControlPacket(); }, 5, "encode user control packet failed. ret=2008"},
      {[] {
         auto* u = new FrUserControlPacket();
         u->event_type = 3;
         return u;
       },
       9, "encode user control packet failed. ret=2008"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::unique_ptr<FrPacket> p(c.make());
    // The fill value 0x55 makes a stray write visible, and together with the offset check it shows
    // that the stream was left untouched.
    Bytes out(static_cast<size_t>(c.room), 0x55);
    FrStream s;
    ASSERT_EQ(s.attach(out.data(), c.room), 0);
    FrLogRecorder log;
    // Calls encode_body on a stream attached to the short buffer, so the size check of the packet
    // itself is what gets tested.
    EXPECT_EQ(p->encode_body(&s), ERROR_CONTROL_ENCODE);
    EXPECT_EQ(s.offset(), 0);
    EXPECT_EQ(out, Bytes(static_cast<size_t>(c.room), 0x55));
    EXPECT_EQ(log.Texts("error"), std::vector<std::string>{c.error});
  }
}

// The sizes add up from 2 bytes of type and 4 of data, with 4 more for event 3, while event 26 has
// 1 byte of data. Changing event_type changes body_size at once, so set it before sizing a buffer.
TEST(ControlPacket, UserControlSizes) {
  FrUserControlPacket u;
  EXPECT_EQ(u.body_size(), 6);
  u.event_type = 3;
  EXPECT_EQ(u.body_size(), 10);
  u.event_type = 26;
  EXPECT_EQ(u.body_size(), 3);
  FrSetChunkSizePacket chunk;
  EXPECT_EQ(chunk.chunk_size, 128);
  EXPECT_EQ(EncodePacket(&chunk), B({0, 0, 0, 0x80}));
}

}  // namespace
