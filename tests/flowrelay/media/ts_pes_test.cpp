/*
 * Checks PES headers, their timestamps and the way messages are put together from packets.
 * Encoding tests build packets with make_pes_first_packet and make_pes_continuation_packet and
 * compare bytes and sizes. Decoding tests feed packets one at a time into a Stream, whose context
 * keeps one open message per channel between calls. A message leaves its channel once its
 * announced length is reached or, without a length, when the next unit start arrives. Packet order
 * and continuity counters therefore decide which messages come out, which are dropped and which
 * stay pending. The last tests use FrTsMessage alone.
 */
#include "flowrelay/media/ts_pes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/simple_buffer.h"
#include "flowrelay/media/ts_context.h"
#include "flowrelay/media/ts_psi.h"
#include "flowrelay/media/ts_test_util.h"

namespace {

using tstest::Bytes;
using tstest::HasRecord;
using tstest::Hex;
using tstest::Join;
using tstest::Repeat;

// Stream registers these two PIDs by hand, so no PAT or PMT has to be fed first.
constexpr int kVideoPid = 0x100;
constexpr int kAudioPid = 0x101;

// A 188-byte packet whose payload is exactly the given bytes, adaptation-field stuffing before.
Bytes RoomPacket(int pid, bool unit_start, int counter, const Bytes& payload) {
  // The PID's upper five bits share a byte with the unit start flag, and the cast cuts the PID to
  // its low byte for the next one.
  Bytes header = {0x47, static_cast<uint8_t>((unit_start ? 0x40 : 0x00) | (pid >> 8)), static_cast<uint8_t>(pid),
                  static_cast<uint8_t>(counter & 0x0F)};
  // 184 bytes fill everything behind the header, so there is no room for even a length byte and
  // the control must be 1.
  if (payload.size() == 184) {
    header[3] |= 0x10;
    return Join({header, payload});
  }
  header[3] |= 0x30;
  // The payload may be at most 184 bytes long. For 20 bytes the length is 163, made of one flags
  // byte and 162 of stuffing: 4 + 1 + 163 + 20 = 188. For 183 bytes it is 0, and the length byte
  // stands alone without flags.
  int length = 183 - static_cast<int>(payload.size());
  Bytes af = {static_cast<uint8_t>(length)};
  if (length > 0) {
    af.push_back(0x00);
    af.insert(af.end(), length - 1, 0xFF);
  }
  return Join({header, af, payload});
}

// The step of 13 is odd, so the values repeat only after 256 bytes. Two neighbouring 184-byte
// pieces thus differ, and a lost, doubled or swapped packet shows up when payloads are compared.
Bytes Counting(size_t n, int seed) {
  Bytes out(n);
  for (size_t i = 0; i < n; i++) out[i] = static_cast<uint8_t>(seed + i * 13);
  return out;
}

// A context with a video and an audio channel, plus everything that decoding has produced so far.
// Tests call Feed several times to look at the state between packets.
struct Stream {
  Stream() {
    context.register_pid(kVideoPid, TS_PID_USE_VIDEO, FrTsStreamVideoH264);
    context.register_pid(kAudioPid, TS_PID_USE_AUDIO, FrTsStreamAudioAAC);
  }
  // Feeds packets and keeps every message that comes out and every failure.
  void Feed(const std::vector<Bytes>& packets) {
    for (const Bytes& p : packets) {
      tstest::Decoded got = tstest::DecodePacket(&context, p);
      for (auto& m : got.messages) messages.push_back(std::move(m));
      // A failure doesn't end the loop, so a test can see how the packets after a bad one are
      // treated.
      if (got.ret != 0) failures.push_back(got.ret);
    }
  }
  // Declared first and so destroyed last, because the kept messages point to this context's
  // channels.
  FrTsContext context;
  std::vector<std::unique_ptr<FrTsMessage>> messages;
  std::vector<int> failures;
};

// The four-bit prefix, the 33-bit value and the five bytes they make together.
struct TimestampCase {
  int prefix;
  int64_t value;
  const char* wire;
};

// The value is split into 3, 15 and 15 bits, each followed by a marker bit of 1. For 90000 the
// parts are 0, 2 and 24464. With prefix 2 they give 0x21, then 2 << 1 | 1 = 0x0005, then 24464 <<
// 1 | 1 = 0xBF21. The cases 1 << 32 and (1 << 33) - 1 reach the top bit.
TEST(TsPesTimestamp, EncodesAndDecodesTheFiveByteField) {
  const TimestampCase cases[] = {
      {2, 90000, "21 00 05 BF 21"},
      {2, 1LL << 32, "29 00 01 00 01"},
      {3, 93600, "31 00 05 DB 41"},
      {1, (1LL << 33) - 1, "1F FF FF FF FF"},
  };
  FrTsContext context;
  FrTsPacket packet(&context);
  FrTsPayloadPES pes(&packet);
  for (const TimestampCase& c : cases) {
    std::vector<char> out(5);
    FrStream writer;
    ASSERT_EQ(writer.attach(out.data(), 5), 0);
    ASSERT_EQ(pes.encode_timestamp(&writer, c.prefix, c.value), 0);
    EXPECT_EQ(Bytes(out.begin(), out.end()), Hex(c.wire)) << c.wire;

    tstest::Reader reader(Hex(c.wire));
    int64_t value = -1;
    ASSERT_EQ(pes.decode_timestamp(&reader.stream, &value), 0);
    EXPECT_EQ(value, c.value) << c.wire;
  }
}

// Five bytes or fewer that must be refused, with the record naming the part at fault.
struct BadTimestampCase {
  const char* wire;
  const char* record;
};

// The first case has prefix 0. The next three each clear one marker: 0x20 for 0x21, 0x04 for 0x05
// and a final 0x20 for 0x21. The last is one byte short and is refused before any part is looked
// at, as its record names no bit range.
TEST(TsPesTimestamp, RefusesMissingMarkersPrefixAndBytes) {
  const BadTimestampCase cases[] = {
      {"01 00 01 00 01", "ts: demux PSE dts/pts 30-32 failed. ret=4019"},
      {"20 00 01 00 01", "ts: demux PSE dts/pts 30-32 failed. ret=4019"},
      {"21 00 04 00 01", "ts: demux PSE dts/pts 15-29 failed. ret=4019"},
      {"21 00 05 BF 20", "ts: demux PSE dts/pts 0-14 failed. ret=4019"},
      {"21 00 05 BF", "ts: demux PSE dts/pts failed. ret=4019"},
  };
  FrTsContext context;
  FrTsPacket packet(&context);
  FrTsPayloadPES pes(&packet);
  for (const BadTimestampCase& c : cases) {
    FrLogRecorder log;
    tstest::Reader reader(Hex(c.wire));
    int64_t value = -1;
    EXPECT_EQ(pes.decode_timestamp(&reader.stream, &value), ERROR_TS_PES) << c.wire;
    EXPECT_TRUE(HasRecord(log, "error", c.record)) << c.wire;
  }
  FrLogRecorder log;
  // Encoding has the same limit: four bytes of room can't take the field.
  std::vector<char> out(4);
  FrStream writer;
  ASSERT_EQ(writer.attach(out.data(), 4), 0);
  EXPECT_EQ(pes.encode_timestamp(&writer, 2, 0), ERROR_TS_PES);
  EXPECT_TRUE(HasRecord(log, "error", "ts: mux PSE dts/pts failed. ret=4019"));
}

// The payload size and timestamps that go in, then the expected flags, PES header size and length
// field on the wire.
struct FirstPacketCase {
  int size;
  int64_t dts, pts;
  int flags;
  int header;
  int written_length;
};

// The header has 9 fixed bytes and 5 for each timestamp; equal dts and pts are written once, with
// flags 2. The written length also counts the header bytes behind the length field, so 1000
// becomes 1000 + 3 + 5 = 1008. A sum above 16 bits is written as 0: 0xFFFF - 5 + 8 is too large,
// while 0xFFFF - 8 + 8 just fits.
TEST(TsPesFirstPacket, HeaderSizeAndWrittenLengthFollowTheTimestampsAndTheSize) {
  const FirstPacketCase cases[] = {
      {1000, 9000, 9000, 2, 14, 1008},
      {1000, 9000, 12600, 3, 19, 1013},
      {70000, 9000, 9000, 2, 14, 0},
      {0xFFFF - 5, 9000, 9000, 2, 14, 0},
      {0xFFFF - 8, 9000, 9000, 2, 14, 0xFFFF},
  };
  FrTsContext context;
  for (const FirstPacketCase& c : cases) {
    std::unique_ptr<FrTsPacket> packet(
        FrTsPacket::make_pes_first_packet(&context, kVideoPid, 0xE0, 0, 0, -1, c.dts, c.pts, c.size));
    auto* pes = static_cast<FrTsPayloadPES*>(packet->payload);
    EXPECT_EQ(pes->PTS_DTS_flags, c.flags) << c.size;
    // The member holds the payload size alone. The header bytes are added only on the wire, so the
    // two values differ.
    EXPECT_EQ(pes->PES_packet_length, c.size <= 0xFFFF ? c.size : 0) << c.size;
    EXPECT_EQ(pes->encoded_size(), c.header) << c.size;
    tstest::Encoded out = tstest::EncodePacket(packet.get());
    ASSERT_EQ(out.ret, 0) << c.size;
    EXPECT_EQ(out.size, 4 + c.header) << c.size;
    // The length field follows 4 header bytes, 3 of start code and the stream id. These offsets
    // hold because a PCR of -1 leaves out the adaptation field.
    EXPECT_EQ(out.packet[8] << 8 | out.packet[9], c.written_length) << c.size;
  }
}

// Counter 17 is cut to 1. Field length 7 covers the flags 0x90 (discontinuity and PCR) and 6 bytes
// of PCR, where 90000 >> 1 = 0xAFC8. The PES length 0x03F5 is 1000 + 13. The pts comes first with
// prefix 3, then the dts with prefix 1.
TEST(TsPesFirstPacket, WritesHeaderPcrAndTimestamps) {
  FrTsContext context;
  std::unique_ptr<FrTsPacket> packet(
      FrTsPacket::make_pes_first_packet(&context, kVideoPid, 0xE0, 17, 1, 90000, 90000, 93600, 1000));
  EXPECT_EQ(packet->adaptation_field_control, 3);
  tstest::Encoded out = tstest::EncodePacket(packet.get());
  ASSERT_EQ(out.ret, 0);
  EXPECT_EQ(Bytes(out.packet.begin(), out.packet.begin() + out.size),
            Hex("47 41 00 31 07 90 00 00 AF C8 7E 00 00 00 01 E0 03 F5 80 C0 0A 31 00 05 DB 41 11 00 05 BF 21"));
}

// Only -1 means no PCR. Zero is a valid clock value and must still create the field, or a stream
// that starts at 0 would lose its first clock.
TEST(TsPesFirstPacket, PcrOnlyWhenGiven) {
  FrTsContext context;
  std::unique_ptr<FrTsPacket> without(FrTsPacket::make_pes_first_packet(&context, kVideoPid, 0xE0, 0, 0, -1, 0, 0, 10));
  EXPECT_EQ(without->adaptation_field, nullptr);
  EXPECT_EQ(without->adaptation_field_control, 1);
  std::unique_ptr<FrTsPacket> with(FrTsPacket::make_pes_first_packet(&context, kVideoPid, 0xE0, 0, 0, 0, 0, 0, 10));
  ASSERT_NE(with->adaptation_field, nullptr);
  EXPECT_EQ(with->adaptation_field_control, 3);
  EXPECT_EQ(with->adaptation_field->PCR_flag, 1);
  EXPECT_EQ(with->adaptation_field->program_clock_reference_base, 0);

  // A continuation packet has neither a unit start nor a PES header, so it encodes to 4 bytes;
  // counter 18 appears as 2.
  std::unique_ptr<FrTsPacket> next(FrTsPacket::make_pes_continuation_packet(&context, kVideoPid, 0xE0, 18));
  tstest::Encoded out = tstest::EncodePacket(next.get());
  ASSERT_EQ(out.ret, 0);
  EXPECT_EQ(Bytes(out.packet.begin(), out.packet.begin() + out.size), Hex("47 01 00 12"));
}

// Header, PCR field and a PES header with two timestamps take 4 + 8 + 19 = 31 bytes and leave 157.
// One byte less needs a single stuffing byte. That works out exactly because the PCR has already
// created the field, whereas a new field would add two bytes.
TEST(TsPesFirstPacket, A157BytePayloadFillsThePacketAnd156NeedOneStuffingByte) {
  FrTsContext context;
  for (int size : {157, 156}) {
    std::unique_ptr<FrTsPacket> packet(
        FrTsPacket::make_pes_first_packet(&context, kVideoPid, 0xE0, 0, 0, 3600, 3600, 7200, size));
    int n = packet->encoded_size();
    EXPECT_EQ(n, 4 + 8 + 19);
    int stuffing = TS_PACKET_SIZE - n - size;
    EXPECT_EQ(stuffing, size == 157 ? 0 : 1);
    if (stuffing > 0) {
      packet->add_stuffing(stuffing);
      EXPECT_EQ(packet->encoded_size() + size, TS_PACKET_SIZE);
    }
  }
}

TEST(TsPesDecode, MessageWithLengthCompletesOnItsLastPacket) {
  Stream s;
  // Three packets from 14 on use the counters 14, 15 and 0, so the message also crosses the wrap.
  uint8_t counter = 14;
  Bytes payload = Counting(400, 1);
  std::vector<Bytes> packets = tstest::PesPackets(&s.context, kAudioPid, 0xC0, &counter, payload, -1, 9000, 9000);
  ASSERT_EQ(packets.size(), 3u);
  // The first packet carries 188 - 4 - 14 = 170 bytes and the second 184. At 354 of 400 bytes the
  // message has to stay in its channel.
  s.Feed({packets[0], packets[1]});
  EXPECT_TRUE(s.messages.empty());
  s.Feed({packets[2]});
  ASSERT_EQ(s.messages.size(), 1u);
  FrTsMessage* m = s.messages[0].get();
  EXPECT_EQ(tstest::Payload(m), payload);
  EXPECT_EQ(m->stream_id, 0xC0);
  EXPECT_EQ(m->dts, 9000);
  EXPECT_EQ(m->pts, 9000);
  // The wire says 408; the 8 header bytes behind the length field are taken off, so the message
  // can compare this value directly with its payload size.
  EXPECT_EQ(m->PES_packet_length, 400);
  EXPECT_EQ(m->continuity_counter, 0);
  EXPECT_TRUE(m->is_audio_stream());
  EXPECT_EQ(m->channel, s.context.channel_of(kAudioPid));
  // The channel has let go of the finished message, so the next unit start begins with a fresh
  // one.
  EXPECT_EQ(s.context.channel_of(kAudioPid)->message, nullptr);
  EXPECT_TRUE(s.failures.empty());
}

// 70000 bytes don't fit the 16-bit length, so it is written as 0 and the decoder can't tell the
// end from the data. All of the first message's packets go in without a result, and the first
// packet of the second one releases it.
TEST(TsPesDecode, MessageWithoutLengthCompletesAtTheNextUnitStart) {
  Stream s;
  uint8_t counter = 0;
  Bytes first = Counting(70000, 3);
  Bytes second = Counting(100, 5);
  std::vector<Bytes> a = tstest::PesPackets(&s.context, kVideoPid, 0xE0, &counter, first, 0, 3600, 7200);
  std::vector<Bytes> b = tstest::PesPackets(&s.context, kVideoPid, 0xE0, &counter, second, -1, 7200, 7200, false);
  s.Feed(a);
  EXPECT_TRUE(s.messages.empty());
  s.Feed(b);
  ASSERT_EQ(s.messages.size(), 1u);
  EXPECT_EQ(tstest::Payload(s.messages[0].get()), first);
  EXPECT_EQ(s.messages[0]->PES_packet_length, 0);
  EXPECT_EQ(s.messages[0]->dts, 3600);
  EXPECT_EQ(s.messages[0]->pts, 7200);
  EXPECT_TRUE(s.messages[0]->is_video_stream());
  // All 100 bytes of the second message have arrived, but without a length it stays pending until
  // another unit start. The last message of such a stream is never handed out by packets alone.
  FrTsMessage* pending = s.context.channel_of(kVideoPid)->message;
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(tstest::Payload(pending), second);
  EXPECT_TRUE(s.failures.empty());
}

// Video messages without a length, two packets each, on counters from start on; the packets
// with the counter lost are left out.
std::vector<Bytes> Frames(FrTsContext* context, int count, uint8_t start, int lost, std::vector<Bytes>* payloads) {
  std::vector<Bytes> packets;
  uint8_t counter = start;
  for (int i = 0; i < count; i++) {
    // 300 bytes make two packets, 170 and 130. The payload is recorded even when one of its
    // packets is left out, so a test can work out which messages should be missing.
    payloads->push_back(Counting(300, i));
    for (Bytes& p :
         tstest::PesPackets(context, kVideoPid, 0xE0, &counter, payloads->back(), -1, 3600 * i, 3600 * i, false)) {
      // The counter advances over packets left out, as it does in a real loss. A lost value of -1
      // matches no masked counter and keeps every packet.
      if ((p[3] & 0x0F) != lost) packets.push_back(p);
    }
  }
  return packets;
}

// The 24 packets start at counter 10 and pass from 15 to 0 twice, once inside the run of frames
// and once near its end. Eleven of twelve messages come out, since the last one waits for a unit
// start.
TEST(TsPesDecode, CountersRunOnAcrossTheWrap) {
  Stream s;
  std::vector<Bytes> payloads;
  s.Feed(Frames(&s.context, 12, 10, -1, &payloads));
  ASSERT_EQ(s.messages.size(), 11u);
  for (size_t i = 0; i < s.messages.size(); i++) EXPECT_EQ(tstest::Payload(s.messages[i].get()), payloads[i]) << i;
  EXPECT_TRUE(s.failures.empty());
}

TEST(TsPesDecode, LosingCounter15DropsOnlyTheMessageItBelongedTo) {
  // Frames of two packets each from counter 10: frame 2 has counters 14 and 15, so losing 15
  // damages frame 2 alone; the counter then goes on at 0 with the start of frame 3.
  Stream s;
  FrLogRecorder log;
  std::vector<Bytes> payloads;
  s.Feed(Frames(&s.context, 12, 10, 15, &payloads));
  std::vector<Bytes> got;
  for (auto& m : s.messages) got.push_back(tstest::Payload(m.get()));
  std::vector<Bytes> expect;
  for (size_t i = 0; i + 1 < payloads.size(); i++) {
    // Frame i uses the counters 10 + 2i and 11 + 2i modulo 16, so 15 belongs to frame 2 and again
    // to frame 10. The loop bound already leaves out the last frame, which stays pending.
    if (i != 2 && i != 10) expect.push_back(payloads[i]);
  }
  EXPECT_EQ(got.size(), expect.size());
  EXPECT_TRUE(got == expect);
  EXPECT_TRUE(HasRecord(log, "error", "ts: continuity must be continous, msg=0xe, packet=0. ret=4019"));
  EXPECT_TRUE(log.Texts("warn").empty());
  // The gap is logged as an error, yet decode returns 0: the packet that reveals it is a unit
  // start and can begin the next message at once.
  EXPECT_TRUE(s.failures.empty());
}

TEST(TsPesDecode, OnlyARepeatedCounterIsADuplicate) {
  Stream s;
  FrLogRecorder log;
  uint8_t counter = 5;
  Bytes payload = Counting(400, 9);
  std::vector<Bytes> p = tstest::PesPackets(&s.context, kAudioPid, 0xC0, &counter, payload, -1, 0, 0);
  // The second p[1] has the same counter, 6, as the message's latest packet. Its 184 bytes must be
  // dropped, or the payload would reach 400 bytes too early and with the wrong content.
  s.Feed({p[0], p[1], p[1], p[2]});
  ASSERT_EQ(s.messages.size(), 1u);
  EXPECT_EQ(tstest::Payload(s.messages[0].get()), payload);
  EXPECT_TRUE(HasRecord(log, "warn", "ts: drop PES 184B for duplicated cc=0x6"));

  // A counter behind the message's is a loss, not a duplicate: the message is dropped and the
  // packet read again, which cannot start a message.
  s.messages.clear();
  Bytes behind = p[1];
  behind[3] = static_cast<uint8_t>((behind[3] & 0xF0) | 5);
  s.Feed({p[0], p[1], behind, p[2]});
  EXPECT_TRUE(s.messages.empty());
  EXPECT_TRUE(HasRecord(log, "error", "ts: continuity must be continous, msg=0x6, packet=0x5. ret=4019"));
  EXPECT_TRUE(HasRecord(log, "error", "ts: PES fresh packet length=0, us=0, cc=5. ret=4019"));
  // One failure is for the packet behind, the other for p[2], which finds no open message and
  // isn't a unit start either.
  EXPECT_EQ(s.failures, std::vector<int>({ERROR_TS_PES, ERROR_TS_PES}));
}

TEST(TsPesDecode, ACounterJumpDropsTheMessageAndTheUnitStartBeginsTheNext) {
  Stream s;
  FrLogRecorder log;
  uint8_t counter = 0;
  Bytes first = Counting(500, 1);
  Bytes second = Counting(50, 2);
  std::vector<Bytes> a = tstest::PesPackets(&s.context, kVideoPid, 0xE0, &counter, first, -1, 0, 0, false);
  // The first message took the counters 0 to 2. Skipping 3 makes the next packet look like the one
  // after a loss.
  counter++;
  std::vector<Bytes> b = tstest::PesPackets(&s.context, kVideoPid, 0xE0, &counter, second, -1, 3600, 3600, false);
  s.Feed(a);
  s.Feed(b);
  // All 500 bytes of the first message did arrive, but without a length nothing tells whether the
  // lost packet belonged to it, so it is dropped.
  EXPECT_TRUE(s.messages.empty());
  EXPECT_TRUE(HasRecord(log, "error", "ts: continuity must be continous, msg=0x2, packet=0x4. ret=4019"));
  FrTsMessage* pending = s.context.channel_of(kVideoPid)->message;
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(tstest::Payload(pending), second);
  EXPECT_EQ(pending->dts, 3600);
}

TEST(TsPesDecode, AUnitStartBeforeTheAnnouncedLengthDropsTheShortMessage) {
  Stream s;
  FrLogRecorder log;
  uint8_t counter = 0;
  Bytes first = Counting(400, 1);
  Bytes second = Counting(30, 2);
  std::vector<Bytes> a = tstest::PesPackets(&s.context, kAudioPid, 0xC0, &counter, first, -1, 0, 0);
  // Puts the next packet right behind a[1] in the count. The continuity check then passes, and
  // only the announced length, 354 of 400 bytes, can reveal that the message is short.
  counter = 2;
  s.Feed({a[0], a[1]});
  s.Feed({tstest::PesPackets(&s.context, kAudioPid, 0xC0, &counter, second, -1, 1800, 1800)[0]});
  ASSERT_EQ(s.messages.size(), 1u);
  // The 30 bytes carry a length and fit one packet, so the new message completes in the same call
  // that dropped the old one.
  EXPECT_EQ(tstest::Payload(s.messages[0].get()), second);
  EXPECT_EQ(s.messages[0]->pts, 1800);
  EXPECT_TRUE(HasRecord(log, "error", "ts: PES packet length=400, payload=354, us=1, cc=2. ret=4019"));
}

// Stream id 0xBE is padding, whose 20 bytes are passed over and leave the message empty. Stream id
// 0xBF has no flags or timestamps, so data starts right behind the length field and is kept. As it
// is neither audio nor video, its index is -1.
TEST(TsPesDecode, PaddingAndShortHeaderStreams) {
  Stream s;
  s.Feed({RoomPacket(kAudioPid, true, 0, Join({Hex("00 00 01 BE 00 14"), Repeat(0xFF, 20)}))});
  EXPECT_TRUE(s.messages.empty());
  EXPECT_TRUE(s.context.channel_of(kAudioPid)->message->is_empty());

  Bytes data = Counting(20, 4);
  s.Feed({RoomPacket(kVideoPid, true, 0, Join({Hex("00 00 01 BF 00 14"), data}))});
  FrTsMessage* pending = s.context.channel_of(kVideoPid)->message;
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(pending->stream_id, 0xBF);
  EXPECT_EQ(tstest::Payload(pending), data);
  EXPECT_EQ(pending->stream_index(), -1);
  EXPECT_TRUE(s.failures.empty());
}

TEST(TsPesDecode, ReadsEveryOptionalHeaderPart) {
  Stream s;
  // Flags: PTS and DTS, ESCR, ES rate, trick mode, copy info, CRC, extension with private data,
  // a 2-byte pack header, sequence counter, P-STD buffer and a 2-byte extension 2; 3 stuffing.
  Bytes header = Hex(
      "00 00 01 E0 00 00 85 FF 35"
      " 31 00 05 DB 41 11 00 05 BF 21"
      " 12 34 56 78 9A BC"
      " 81 23 45"
      " 6B"
      " D5"
      " BE EF"
      " F1 00112233445566778899AABBCCDDEEFF 02 AB CD 85 45 7F FF 82 01 02"
      " FF FF FF");
  // The header length byte counts what follows the first 9 bytes. This guards the hand-written
  // hex: a byte added above without changing 0x35 stops the test here.
  ASSERT_EQ(header.size() - 9, 0x35u);
  Bytes data = Counting(40, 6);
  tstest::Decoded got = tstest::DecodePacket(&s.context, RoomPacket(kVideoPid, true, 3, Join({header, data})));
  ASSERT_EQ(got.ret, 0);
  auto* pes = static_cast<FrTsPayloadPES*>(got.last->payload);
  EXPECT_EQ(pes->data_alignment_indicator, 1);
  EXPECT_EQ(pes->original_or_copy, 1);
  EXPECT_EQ(pes->PTS, 93600);
  EXPECT_EQ(pes->DTS, 90000);
  // The 22-bit rate lies between two marker bits: 0x812345 >> 1, cut to 22 bits, is 0x91A2.
  EXPECT_EQ(pes->ES_rate, 0x91A2);
  // The six ESCR bytes are stepped over and not stored, so the member stays 0 although they hold
  // other values.
  EXPECT_EQ(pes->ESCR_base, 0);
  EXPECT_EQ(pes->trick_mode_control, 3);
  EXPECT_EQ(pes->trick_mode_value, 0x0B);
  EXPECT_EQ(pes->additional_copy_info, 0x55);
  EXPECT_EQ(pes->previous_PES_packet_CRC, static_cast<int16_t>(0xBEEF));
  EXPECT_EQ(pes->extension_reserved, 0);
  ASSERT_NE(pes->PES_private_data, nullptr);
  EXPECT_EQ(Bytes(pes->PES_private_data, pes->PES_private_data + 16), Hex("00112233445566778899AABBCCDDEEFF"));
  ASSERT_EQ(pes->pack_field_length, 2);
  EXPECT_EQ(Bytes(pes->pack_field, pes->pack_field + 2), Hex("AB CD"));
  EXPECT_EQ(pes->program_packet_sequence_counter, 5);
  // 0x45 is 0 1 000101 in binary: an unused bit, the identifier 1 and the stuff length 5. In the
  // next pair, 0x7FFF, the scale is 1 and the size is the lower 13 bits.
  EXPECT_EQ(pes->MPEG1_MPEG2_identifier, 1);
  EXPECT_EQ(pes->original_stuff_length, 5);
  EXPECT_EQ(pes->P_STD_buffer_scale, 1);
  EXPECT_EQ(pes->P_STD_buffer_size, 0x1FFF);
  ASSERT_EQ(pes->PES_extension_field_length, 2);
  EXPECT_EQ(Bytes(pes->PES_extension_field, pes->PES_extension_field + 2), Hex("01 02"));
  EXPECT_EQ(pes->stuffing_count, 3);
  EXPECT_EQ(pes->bytes_taken, 40);
  FrTsMessage* pending = s.context.channel_of(kVideoPid)->message;
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(tstest::Payload(pending), data);

  // Sized as it was read: the header length and flags come back, the passed-over parts are 0xFF.
  FrLogRecorder log;
  EXPECT_EQ(pes->encoded_size(), static_cast<int>(header.size()));
  tstest::Encoded out = tstest::EncodePacket(got.last.get());
  ASSERT_EQ(out.ret, 0);
  // The encoded header ends where the 40 data bytes would begin, so it is found by counting back
  // from the end of the packet. The 19 bytes compared are the 9 fixed ones and both timestamps.
  EXPECT_EQ(Bytes(out.packet.end() - header.size() - data.size(), out.packet.end() - header.size() - data.size() + 19),
            Hex("00 00 01 E0 00 00 85 FF 35 31 00 05 DB 41 11 00 05 BF 21"));
  for (const char* w : {"ts: demux PES, ignore the escr.", "ts: demux PES, ignore the ES_rate.",
                        "ts: demux PES, ignore the DSM_trick_mode.", "ts: demux PES, ignore the additional_copy_info.",
                        "ts: demux PES, ignore the PES_CRC.", "ts: demux PES, ignore the PES_extension.",
                        "ts: demux PES, ignore the stuffings."}) {
    EXPECT_TRUE(HasRecord(log, "warn", w)) << w;
  }
}

// A PES payload that ends or goes wrong inside its header, with the record expected from that
// spot.
struct TruncatedCase {
  const char* name;
  const char* payload;
  const char* record;
};

// Each case promises more than it holds. The timestamps case announces 10 bytes and has 7; the
// stuffing case announces 32 and has 2. Two cases are complete but wrong: a start code of 2 and a
// cleared timestamp marker.
TEST(TsPesDecode, TruncatedHeadersAreRefusedInsideThePacket) {
  const TruncatedCase cases[] = {
      {"fixed header", "00 00 01 E0 00", "ts: demux PSE failed. ret=4019"},
      {"start code", "00 00 02 E0 00 00 80 80 05 21 00 05 BF 21", "ts: demux PES start code failed, expect=0x01, actual=0x2. ret=4019"},
      {"flags", "00 00 01 E0 00 00 80 80", "ts: demux PES flags failed. ret=4019"},
      {"timestamps", "00 00 01 E0 00 00 80 C0 0A 31 00 05 DB 41 11 00", "ts: demux PES payload failed. ret=4019"},
      {"timestamp marker", "00 00 01 E0 00 00 80 80 05 20 00 05 BF 21", "ts: demux PSE dts/pts 30-32 failed. ret=4019"},
      {"extension parts", "00 00 01 E0 00 00 80 01 05 80 00 11 22", "ts: demux PSE ext payload failed. ret=4019"},
      {"pack header", "00 00 01 E0 00 00 80 01 05 40 09 11 22", "ts: demux PSE ext pack failed. ret=4019"},
      {"extension 2", "00 00 01 E0 00 00 80 01 05 01 7F 11 22", "ts: demux PSE ext field failed. ret=4019"},
      {"stuffing", "00 00 01 E0 00 00 80 00 20 FF FF", "ts: demux PSE stuffings failed. ret=4019"},
  };
  for (const TruncatedCase& c : cases) {
    Stream s;
    FrLogRecorder log;
    // The stuffing goes in front, so the broken header ends exactly at the packet's end and any
    // read beyond it would leave the packet.
    Bytes packet = RoomPacket(kVideoPid, true, 0, Hex(c.payload));
    tstest::Decoded got = tstest::DecodePacket(&s.context, packet);
    EXPECT_EQ(got.ret, ERROR_TS_PES) << c.name;
    EXPECT_TRUE(HasRecord(log, "error", c.record)) << c.name;
    EXPECT_TRUE(HasRecord(log, "error", "ts: demux payload failed. ret=4019")) << c.name;
    EXPECT_LE(got.consumed, TS_PACKET_SIZE) << c.name;
    ASSERT_NE(s.context.channel_of(kVideoPid)->message, nullptr) << c.name;
    // The unit start has opened a message before the header is parsed. It must stay empty, so that
    // no bytes of a refused packet end up in a later payload.
    EXPECT_TRUE(s.context.channel_of(kVideoPid)->message->is_empty()) << c.name;
  }
}

// The payload object is built by hand and decoded directly, because a packet on an unregistered
// PID would never create one and so wouldn't reach this check.
TEST(TsPesDecode, APidWithoutChannelIsRefused) {
  FrTsContext context;
  FrLogRecorder log;
  FrTsPacket packet(&context);
  packet.PID = 0x123;
  packet.payload_unit_start_indicator = 1;
  FrTsPayloadPES pes(&packet);
  tstest::Reader reader(Hex("00 00 01 E0 00 00 80 00 00"));
  FrTsMessage* message = nullptr;
  EXPECT_EQ(pes.decode(&reader.stream, &message), ERROR_TS_PES);
  EXPECT_TRUE(HasRecord(log, "error", "ts: demux PES no channel for pid=0x123. ret=4019"));
}

TEST(TsPesEncode, RefusesABadStartCodeAndMissingRoom) {
  FrTsContext context;
  FrLogRecorder log;
  std::unique_ptr<FrTsPacket> packet(FrTsPacket::make_pes_first_packet(&context, kVideoPid, 0xE0, 0, 0, -1, 0, 0, 10));
  auto* pes = static_cast<FrTsPayloadPES*>(packet->payload);
  pes->packet_start_code_prefix = 0x000002;
  EXPECT_EQ(tstest::EncodePacket(packet.get()).ret, ERROR_TS_PES);
  EXPECT_TRUE(HasRecord(log, "error", "ts: mux PSE start code failed, expect=0x01, actual=0x2. ret=4019"));
  EXPECT_TRUE(HasRecord(log, "error", "ts: mux payload failed. ret=4019"));

  // Restored so that the cases below can fail only for lack of room.
  pes->packet_start_code_prefix = 0x01;
  struct Room {
    int bytes;
    const char* record;
  } rooms[] = {{5, "ts: mux PSE failed. ret=4019"},
               {8, "ts: mux PSE flags failed. ret=4019"},
               {12, "ts: mux PSE payload failed. ret=4019"}};
  // The header is written in three steps, and each room is too small for one of them: 6 bytes up
  // to the length field, 9 with the flags and 14 with the single timestamp.
  for (const Room& r : rooms) {
    pes->encoded_size();
    std::vector<char> out(r.bytes);
    FrStream writer;
    ASSERT_EQ(writer.attach(out.data(), r.bytes), 0);
    EXPECT_EQ(pes->encode(&writer), ERROR_TS_PES) << r.bytes;
    EXPECT_TRUE(HasRecord(log, "error", r.record)) << r.bytes;
  }
}

// A stream id, the kind it stands for and its number within that kind, or -1 for neither.
struct StreamIdCase {
  int stream_id;
  bool audio, video;
  int index;
};

// Audio ids run from 0xC0 to 0xDF and give the lower five bits as index; video ids run from 0xE0
// to 0xEF and give the lower four. The cases take both ends of each range and one id outside on
// either side.
TEST(TsMessage, StreamKindAndIndexComeFromTheStreamId) {
  const StreamIdCase cases[] = {
      {0xC0, true, false, 0}, {0xDF, true, false, 31}, {0xE0, false, true, 0},
      {0xEF, false, true, 15}, {0xBD, false, false, -1}, {0xF0, false, false, -1},
  };
  for (const StreamIdCase& c : cases) {
    FrTsMessage m(nullptr, nullptr);
    m.stream_id = c.stream_id;
    EXPECT_EQ(m.is_audio_stream(), c.audio) << c.stream_id;
    EXPECT_EQ(m.is_video_stream(), c.video) << c.stream_id;
    EXPECT_EQ(m.stream_index(), c.index) << c.stream_id;
  }
}

TEST(TsMessage, TakeBytesStopsAtTheAnnouncedLength) {
  FrTsMessage m(nullptr, nullptr);
  m.PES_packet_length = 5;
  tstest::Reader reader(Hex("01 02 03 04 05 06 07"));
  // Starting at offset 1 shows that bytes are taken from the cursor and not from the start of the
  // buffer.
  reader.stream.advance(1);
  int taken = -1;
  ASSERT_EQ(m.take_bytes(&reader.stream, &taken), 0);
  EXPECT_EQ(taken, 5);
  EXPECT_EQ(tstest::Payload(&m), Hex("02 03 04 05 06"));
  EXPECT_EQ(reader.stream.offset(), 6);
  EXPECT_TRUE(m.is_complete(0));

  // One byte is left in the stream, but the message is full, so 0 bytes are taken and the byte
  // stays for others.
  ASSERT_EQ(m.take_bytes(&reader.stream, &taken), 0);
  EXPECT_EQ(taken, 0);
  reader.stream.advance(1);
  taken = -1;
  ASSERT_EQ(m.take_bytes(&reader.stream, &taken), 0);
  // With the stream used up, the call succeeds without writing to taken. Callers therefore have to
  // set it beforehand.
  EXPECT_EQ(taken, -1);

  // No length is announced here, so only the unit start flag passed as 1 completes the message,
  // even while it is empty.
  FrTsMessage open(nullptr, nullptr);
  EXPECT_TRUE(open.is_empty());
  EXPECT_FALSE(open.is_complete(0));
  EXPECT_TRUE(open.is_complete(1));
}

// The values 1 to 5 are all different, so a copy that mixes up two members fails.
TEST(TsMessage, DetachCopyTakesOverThePayload) {
  FrTsChannel channel;
  FrTsMessage m(&channel, nullptr);
  m.first_timestamp = 1;
  m.with_pcr = true;
  m.discontinuity = true;
  m.dts = 2;
  m.pts = 3;
  m.stream_id = 0xE1;
  m.PES_packet_length = 4;
  m.continuity_counter = 5;
  m.payload->append_bytes("abc", 3);
  // Kept for comparing addresses: the copy must take over this very buffer, and the source must
  // give it up, or both would own it.
  FrSimpleBuffer* payload = m.payload;
  std::unique_ptr<FrTsMessage> copy(m.detach_copy());
  EXPECT_EQ(copy->channel, &channel);
  EXPECT_EQ(copy->packet, nullptr);
  EXPECT_EQ(copy->payload, payload);
  EXPECT_EQ(m.payload, nullptr);
  EXPECT_EQ(copy->first_timestamp, 1);
  EXPECT_TRUE(copy->with_pcr);
  EXPECT_TRUE(copy->discontinuity);
  EXPECT_EQ(copy->dts, 2);
  EXPECT_EQ(copy->pts, 3);
  EXPECT_EQ(copy->stream_id, 0xE1);
  EXPECT_EQ(copy->PES_packet_length, 4);
  EXPECT_EQ(copy->continuity_counter, 5);
}

}  // namespace
