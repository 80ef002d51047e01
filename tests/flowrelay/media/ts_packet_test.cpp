/*
 * Checks how FrTsPacket and FrTsAdaptationField turn into bytes and back. Decoding tests write a
 * packet as hex text, run it through tstest::DecodePacket and look at the return code, the bytes
 * consumed, the log and the fields of the last packet read. Encoding tests set fields by hand, or
 * reuse a packet just decoded, and compare the bytes EncodePacket yields. No PID is given a
 * channel here, so decoding stops at the adaptation field and passes over the payload. Most
 * expected lengths follow from 188 bytes less a 4-byte header and a 1-byte field length.
 */
#include "flowrelay/media/ts_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/ts_context.h"
#include "flowrelay/media/ts_test_util.h"

namespace {

using tstest::Bytes;
using tstest::HasRecord;
using tstest::Hex;
using tstest::Join;
using tstest::Repeat;

// A packet on a PID without a channel, so that no payload object reads its payload.
Bytes Packet(const std::string& header_and_af, uint8_t fill = 0xAA) {
  // The hex may describe at most 188 bytes, because the fill count below is an unsigned difference
  // and would wrap to a huge number.
  Bytes head = Hex(header_and_af);
  return Join({head, Repeat(fill, TS_PACKET_SIZE - head.size())});
}

// The same packet object is encoded twice, so the second result also shows that encoding reads the
// fields afresh each time.
TEST(TsPacket, HeaderFieldsEncodeIntoTheirBits) {
  FrTsContext context;
  FrTsPacket packet(&context);
  packet.sync_byte = 0x47;
  packet.payload_unit_start_indicator = 1;
  packet.adaptation_field_control = 1;
  tstest::Encoded out = tstest::EncodePacket(&packet);
  ASSERT_EQ(out.ret, 0);
  // 0x40 is the unit start bit above a zero PID, and 0x10 is the control value 1 (payload only)
  // above a zero counter.
  EXPECT_EQ(Bytes(out.packet.begin(), out.packet.begin() + 4), Hex("47 40 00 10"));

  packet.transport_error_indicator = 1;
  packet.transport_priority = 1;
  packet.PID = 0x1FFF;
  packet.transport_scrambling_control = 3;
  // The counter has four bits on the wire, so 17 is written as 1. The last header byte is then 3
  // << 6 | 1 << 4 | 1 = 0xD1.
  packet.continuity_counter = 17;
  out = tstest::EncodePacket(&packet);
  ASSERT_EQ(out.ret, 0);
  // Without a payload object or an adaptation field, the packet encodes to its header alone.
  EXPECT_EQ(out.size, 4);
  EXPECT_EQ(Bytes(out.packet.begin(), out.packet.begin() + 4), Hex("47 FF FF D1"));
}

TEST(TsPacket, HeaderDecodesFromItsBits) {
  FrTsContext context;
  // Every one-bit flag and PID bit is set. 0xD7 splits into scrambling 3, control 1 and counter 7.
  tstest::Decoded got = tstest::DecodePacket(&context, Packet("47 FF FF D7"));
  ASSERT_EQ(got.ret, 0);
  FrTsPacket& p = *got.last;
  EXPECT_EQ(p.sync_byte, 0x47);
  EXPECT_EQ(p.transport_error_indicator, 1);
  EXPECT_EQ(p.payload_unit_start_indicator, 1);
  EXPECT_EQ(p.transport_priority, 1);
  EXPECT_EQ(p.PID, 0x1FFF);
  EXPECT_EQ(p.transport_scrambling_control, 3);
  EXPECT_EQ(p.adaptation_field_control, 1);
  EXPECT_EQ(p.continuity_counter, 7);
  EXPECT_EQ(p.payload, nullptr);
  // The payload has no reader, yet its 184 bytes still count as consumed, so that the next packet
  // starts in the right place.
  EXPECT_EQ(got.consumed, TS_PACKET_SIZE);
}

TEST(TsPacket, ShortHeaderAndWrongSyncByteAreRefused) {
  FrTsContext context;
  FrLogRecorder log;
  tstest::Decoded got = tstest::DecodePacket(&context, Hex("47 40 00"));
  EXPECT_EQ(got.ret, ERROR_TS_PACKET_HEADER);
  EXPECT_TRUE(HasRecord(log, "error", "ts: demux header failed. ret=4012"));

  got = tstest::DecodePacket(&context, Packet("48 40 00 10"));
  EXPECT_EQ(got.ret, ERROR_TS_SYNC_BYTE);
  // The sync byte is checked before the other header bytes are read, so a mismatch leaves the
  // cursor just one byte on.
  EXPECT_EQ(got.consumed, 1);
  EXPECT_TRUE(HasRecord(log, "error", "ts: sync_bytes must be 0x47, actual=0x48. ret=4013"));

  FrTsPacket packet(&context);
  // Three bytes are one short of the header, the same limit that the decoder was tested with
  // above.
  std::vector<char> three(3);
  FrStream stream;
  ASSERT_EQ(stream.attach(three.data(), 3), 0);
  EXPECT_EQ(packet.encode(&stream), ERROR_TS_PACKET_HEADER);
  EXPECT_TRUE(HasRecord(log, "error", "ts: mux header failed. ret=4012"));
}

// 0x05 holds control 0 and counter 5. Control 0 announces neither a field nor a payload, so decode
// succeeds but leaves the other 184 bytes unread. A caller that walks a stream can't assume that
// success moved it by a whole packet.
TEST(TsPacket, ReservedAdaptationFieldControlConsumesOnlyTheHeader) {
  FrTsContext context;
  tstest::Reader reader(Packet("47 01 00 05"));
  FrTsPacket packet(&context);
  FrTsMessage* message = nullptr;
  EXPECT_EQ(packet.decode(&reader.stream, &message), 0);
  EXPECT_EQ(packet.adaptation_field, nullptr);
  EXPECT_EQ(packet.payload, nullptr);
  EXPECT_EQ(reader.stream.offset(), 4);
}

// Both packets sit in one stream, so the first decode must stop at byte 188 and not treat the rest
// of the stream as its payload. The second then finds its own header, with PID 0x101, exactly
// there.
TEST(TsPacket, DecodesOnePacketOfALongerStream) {
  FrTsContext context;
  Bytes two = Join({Packet("47 01 00 10", 0x11), Packet("47 01 01 11", 0x22)});
  tstest::Reader reader(two);
  FrTsPacket first(&context);
  FrTsMessage* message = nullptr;
  ASSERT_EQ(first.decode(&reader.stream, &message), 0);
  EXPECT_EQ(reader.stream.offset(), TS_PACKET_SIZE);
  FrTsPacket second(&context);
  ASSERT_EQ(second.decode(&reader.stream, &message), 0);
  EXPECT_EQ(second.PID, 0x101);
  EXPECT_EQ(reader.stream.offset(), 2 * TS_PACKET_SIZE);
  EXPECT_EQ(message, nullptr);
}

// One packet start and its outcome; a null record marks a case that must decode.
struct LengthCase {
  const char* header;
  int expect;
  const char* record;
};

// Control 3 (0x30) promises a payload, so the field length may be 0 to 182, which leaves at least
// one payload byte. Control 2 (0x20) has no payload, so the length must be exactly 183 = 188 - 4 -
// 1. The cases sit on both sides of each limit: 0xB6 is 182 and 0xB7 is 183. With length 0 not
// even a flags byte follows.
TEST(TsAdaptationField, LengthMustFitTheControl) {
  const LengthCase cases[] = {
      {"47 01 00 30 B7", ERROR_TS_ADAPTATION_FIELD,
       "ts: demux af length failed, must in [0, 182], actual=183. ret=4014"},
      {"47 01 00 30 B6 00", 0, nullptr},
      {"47 01 00 20 B6 00", ERROR_TS_ADAPTATION_FIELD, "ts: demux af length failed, must be 183, actual=182. ret=4014"},
      {"47 01 00 20 B7 00", 0, nullptr},
      {"47 01 00 30 00", 0, nullptr},
  };
  for (const LengthCase& c : cases) {
    FrTsContext context;
    FrLogRecorder log;
    tstest::Decoded got = tstest::DecodePacket(&context, Packet(c.header, 0xFF));
    EXPECT_EQ(got.ret, c.expect) << c.header;
    if (c.record != nullptr) {
      EXPECT_TRUE(HasRecord(log, "error", c.record)) << c.header;
    } else {
      EXPECT_EQ(got.consumed, TS_PACKET_SIZE) << c.header;
    }
  }
}

TEST(TsAdaptationField, EncodingChecksTheLengthAgainstTheControl) {
  FrTsContext context;
  FrLogRecorder log;
  FrTsPacket packet(&context);
  packet.sync_byte = 0x47;
  packet.adaptation_field_control = 2;
  // No field exists yet, so the 100 bytes cover a new field as a whole: the length byte, the flags
  // byte and 98 stuffing bytes. The length doesn't count itself and comes to 99.
  packet.add_stuffing(100);
  EXPECT_EQ(tstest::EncodePacket(&packet).ret, ERROR_TS_ADAPTATION_FIELD);
  EXPECT_TRUE(HasRecord(log, "error", "ts: mux af length failed, must be 183, actual=99. ret=4014"));
  // The field exists now, so the count goes to stuffing alone and replaces the earlier 98. Flags
  // and 182 stuffing bytes make the length 183, and 4 + 1 + 183 fills the packet.
  packet.add_stuffing(182);
  tstest::Encoded out = tstest::EncodePacket(&packet);
  ASSERT_EQ(out.ret, 0);
  EXPECT_EQ(out.size, TS_PACKET_SIZE);
  EXPECT_EQ(out.packet, Join({Hex("47 00 00 20 B7 00"), Repeat(0xFF, 182)}));

  // The field is unchanged, but control 3 needs room for a payload byte, so the length of 183 is
  // now one too many.
  packet.adaptation_field_control = 3;
  EXPECT_EQ(tstest::EncodePacket(&packet).ret, ERROR_TS_ADAPTATION_FIELD);
  EXPECT_TRUE(HasRecord(log, "error", "ts: mux af length failed, must in [0, 182], actual=183. ret=4014"));
}

// The 48 bits are 33 of base, 6 reserved and 9 of extension. The largest base and reserved value
// give 39 one bits followed by 9 zero bits, which is FF FF FF FF FE 00.
TEST(TsAdaptationField, PcrFillsItsFortyEightBits) {
  FrTsContext context;
  FrTsPacket packet(&context);
  packet.sync_byte = 0x47;
  packet.PID = 0x100;
  packet.adaptation_field_control = 2;
  packet.adaptation_field = new FrTsAdaptationField(&packet);
  packet.adaptation_field->PCR_flag = 1;
  packet.adaptation_field->program_clock_reference_base = (1LL << 33) - 1;
  packet.adaptation_field->pcr_reserved = 0x3F;
  // The header takes 4 bytes, and the field so far takes 8: length, flags and 6 of PCR. The other
  // 176 bytes are stuffing.
  packet.add_stuffing(188 - 4 - 8);
  tstest::Encoded out = tstest::EncodePacket(&packet);
  ASSERT_EQ(out.ret, 0);
  EXPECT_EQ(Bytes(out.packet.begin(), out.packet.begin() + 12), Hex("47 01 00 20 B7 10 FF FF FF FF FE 00"));

  tstest::Decoded got = tstest::DecodePacket(&context, out.packet);
  ASSERT_EQ(got.ret, 0);
  FrTsAdaptationField* af = got.last->adaptation_field;
  ASSERT_NE(af, nullptr);
  EXPECT_EQ(af->PCR_flag, 1);
  EXPECT_EQ(af->program_clock_reference_base, (1LL << 33) - 1);
  EXPECT_EQ(af->pcr_reserved, 0x3F);
  EXPECT_EQ(af->program_clock_reference_extension, 0);
  EXPECT_EQ(af->stuffing_count, 176);

  // Flags 0x18 announce PCR and OPCR. In the first, 0x80 supplies only the lowest base bit, so the
  // base is 1. In the second, 0xD4 is 1 101010 0 in binary: the last base bit, the reserved value
  // 0x2A and the top extension bit.
  got = tstest::DecodePacket(&context, Packet("47 01 00 20 B7 18 00 00 00 00 80 7F 12 34 56 78 D4 05", 0xFF));
  ASSERT_EQ(got.ret, 0);
  af = got.last->adaptation_field;
  EXPECT_EQ(af->program_clock_reference_base, 1);
  EXPECT_EQ(af->pcr_reserved, 0);
  EXPECT_EQ(af->program_clock_reference_extension, 0x7F);
  EXPECT_EQ(af->original_program_clock_reference_base, 0x12345678LL << 1 | 1);
  EXPECT_EQ(af->opcr_reserved, 0x2A);
  EXPECT_EQ(af->original_program_clock_reference_extension, 0x005);
}

TEST(TsAdaptationField, DecodesEveryFlaggedPart) {
  FrTsContext context;
  // Flags: discontinuity, random access, priority, splicing point, private data, extension.
  // Extension of 11 bytes: flags (ltw, piecewise rate, seamless splice), 2 + 3 + 5 bytes.
  tstest::Decoded got = tstest::DecodePacket(
      &context,
      Packet("47 01 00 20 B7 E7 FD 03 0A 0B 0C 0B FF 8A BC FF FF FF 35 FF FF FF FF", 0xFF));
  ASSERT_EQ(got.ret, 0);
  FrTsAdaptationField* af = got.last->adaptation_field;
  EXPECT_EQ(af->discontinuity_indicator, 1);
  EXPECT_EQ(af->random_access_indicator, 1);
  EXPECT_EQ(af->elementary_stream_priority_indicator, 1);
  EXPECT_EQ(af->PCR_flag, 0);
  // The countdown is a signed byte, so 0xFD reads as -3.
  EXPECT_EQ(af->splice_countdown, -3);
  ASSERT_EQ(af->transport_private_data_length, 3);
  EXPECT_EQ(Bytes(af->private_data, af->private_data + 3), Hex("0A 0B 0C"));
  EXPECT_EQ(af->adaptation_field_extension_length, 11);
  EXPECT_EQ(af->ltw_flag, 1);
  EXPECT_EQ(af->piecewise_rate_flag, 1);
  EXPECT_EQ(af->seamless_splice_flag, 1);
  EXPECT_EQ(af->extension_reserved, 0x1F);
  EXPECT_EQ(af->ltw_valid_flag, 1);
  EXPECT_EQ(af->ltw_offset, 0x0ABC);
  EXPECT_EQ(af->piecewise_rate, 0x3FFFFF);
  // The byte 0x35 is 0011 010 1 in binary: splice type 3, the top three DTS bits with value 2, and
  // a marker.
  EXPECT_EQ(af->splice_type, 3);
  EXPECT_EQ(af->DTS_next_AU_32_30, 2);
  EXPECT_EQ(af->marker_bit_0, 1);
  EXPECT_EQ(af->DTS_next_AU_29_15, 0x7FFF);
  EXPECT_EQ(af->marker_bit_1, 1);
  EXPECT_EQ(af->DTS_next_AU_14_0, 0x7FFF);
  EXPECT_EQ(af->marker_bit_2, 1);
  EXPECT_EQ(af->extension_stuffing_count, 0);
  // Taken off the length of 183 are the flags, the countdown, the private data with its length
  // byte, and the extension with its length byte, which leaves 165.
  EXPECT_EQ(af->stuffing_count, 183 - 1 - 1 - 4 - 12);
  EXPECT_EQ(got.consumed, TS_PACKET_SIZE);
}

TEST(TsAdaptationField, ExtensionLengthCountsTheBytesAfterIt) {
  FrTsContext context;
  // The smallest extension: its length 1 covers only the flags byte.
  tstest::Decoded got = tstest::DecodePacket(&context, Packet("47 01 00 20 B7 01 01 1F", 0xFF));
  ASSERT_EQ(got.ret, 0);
  FrTsAdaptationField* af = got.last->adaptation_field;
  EXPECT_EQ(af->adaptation_field_extension_length, 1);
  EXPECT_EQ(af->extension_stuffing_count, 0);
  // 183 less the field's flags, the extension length byte and the extension flags.
  EXPECT_EQ(af->stuffing_count, 180);

  // Reserved bytes at the end of the extension, then the field's stuffing.
  got = tstest::DecodePacket(&context, Packet("47 01 00 20 B7 01 04 1F 00 00 00", 0xFF));
  ASSERT_EQ(got.ret, 0);
  af = got.last->adaptation_field;
  // Length 4 covers the extension flags and three more bytes that no flag claims. They count as
  // the extension's stuffing, apart from the 177 bytes of the field's own.
  EXPECT_EQ(af->extension_stuffing_count, 3);
  EXPECT_EQ(af->stuffing_count, 177);

  // Sized from its parts, the field encodes back to the same length bytes.
  tstest::Encoded out = tstest::EncodePacket(got.last.get());
  ASSERT_EQ(out.ret, 0);
  EXPECT_EQ(out.size, TS_PACKET_SIZE);
  EXPECT_EQ(Bytes(out.packet.begin(), out.packet.begin() + 8), Hex("47 01 00 20 B7 01 04 1F"));
}

// A broken packet with a name for failure output and the record of the check that must catch it.
struct BadFieldCase {
  const char* name;
  Bytes packet;
  const char* record;
};

// Two kinds of limit are tested. A field can announce more than its length holds: with length 3,
// private data of 5 bytes leaves 3 - 1 - 1 - 5 = -4 for stuffing. Or the bytes can end early, and
// then the part being read must notice before it reads. Both must end in the same error code.
TEST(TsAdaptationField, PartsPastTheFieldOrThePacketAreRefused) {
  const BadFieldCase cases[] = {
      // A PCR flag in a field of length 1: the stuffing count would be -6 and move the cursor back.
      {"pcr past length", Packet("47 01 00 30 01 10", 0xFF),
       "ts: demux af stuffing failed, length=1, stuffing=-6. ret=4014"},
      {"private data past length", Packet("47 01 00 30 03 02 05", 0xFF),
       "ts: demux af stuffing failed, length=3, stuffing=-4. ret=4014"},
      {"extension past length", Packet("47 01 00 30 04 01 05 1F", 0xFF),
       "ts: demux af stuffing failed, length=4, stuffing=-3. ret=4014"},
      {"extension parts past its length", Packet("47 01 00 30 20 01 01 80", 0xFF),
       "ts: demux af adaptation_field_extension_flag failed. ret=4014"},
      {"extension past packet", Packet("47 01 00 30 B6 01 FF 1F", 0xFF),
       "ts: demux af adaptation_field_extension_flag failed. ret=4014"},
      {"stuffing past packet", Join({Hex("47 01 00 20 B7 00"), Repeat(0xFF, 100)}),
       "ts: demux af stuffing failed, length=183, stuffing=182. ret=4014"},
      {"pcr past packet", Hex("47 01 00 20 B7 10 00 00"), "ts: demux af PCR_flag failed. ret=4014"},
      {"opcr past packet", Hex("47 01 00 20 B7 08 00"), "ts: demux af OPCR_flag failed. ret=4014"},
      {"splice past packet", Hex("47 01 00 20 B7 04"), "ts: demux af splicing_point_flag failed. ret=4014"},
      {"private data past packet", Hex("47 01 00 20 B7 02 05 00"),
       "ts: demux af transport_private_data_flag failed. ret=4014"},
      {"ltw past packet", Hex("47 01 00 20 B7 01 03 80 00"), "ts: demux af ltw_flag failed. ret=4014"},
      {"rate past packet", Hex("47 01 00 20 B7 01 04 40 00"), "ts: demux af piecewise_rate_flag failed. ret=4014"},
      {"splice ext past packet", Hex("47 01 00 20 B7 01 06 20 00"),
       "ts: demux af seamless_splice_flag failed. ret=4014"},
      {"no length byte", Hex("47 01 00 20"), "ts: demux af failed. ret=4014"},
  };
  for (const BadFieldCase& c : cases) {
    FrTsContext context;
    FrLogRecorder log;
    tstest::Decoded got = tstest::DecodePacket(&context, c.packet);
    EXPECT_EQ(got.ret, ERROR_TS_ADAPTATION_FIELD) << c.name;
    EXPECT_TRUE(HasRecord(log, "error", c.record)) << c.name;
    // The packet logs its own record on top of the field's, so each case leaves two.
    EXPECT_TRUE(HasRecord(log, "error", "ts: demux af faield. ret=4014")) << c.name;
    // Even on failure the cursor must stay within the bytes that were handed in.
    EXPECT_LE(got.consumed, static_cast<int>(c.packet.size())) << c.name;
  }
}

TEST(TsPacket, StuffingCreatesAFieldWithoutOneAndFillsAnExistingOne) {
  FrTsContext context;
  FrTsPacket plain(&context);
  plain.sync_byte = 0x47;
  plain.PID = 0x100;
  plain.adaptation_field_control = 1;
  int before = plain.encoded_size();
  // A new field can't be smaller than its length byte and flags byte, so asking for one byte makes
  // the packet grow by two. Code that fills a packet exactly has to measure it again after this.
  plain.add_stuffing(1);
  EXPECT_EQ(plain.adaptation_field_control, 3);
  EXPECT_EQ(plain.encoded_size(), before + 2);
  EXPECT_EQ(plain.adaptation_field->adaptation_field_length, 1);
  EXPECT_EQ(plain.adaptation_field->stuffing_count, 0);
  tstest::Encoded out = tstest::EncodePacket(&plain);
  ASSERT_EQ(out.ret, 0);
  EXPECT_EQ(Bytes(out.packet.begin(), out.packet.begin() + out.size), Hex("47 01 00 30 01 00"));

  std::unique_ptr<FrTsPacket> with_pcr(
      FrTsPacket::make_pes_first_packet(&context, 0x100, 0xE0, 0, 0, 1000, 1000, 1000, 100));
  before = with_pcr->encoded_size();
  with_pcr->add_stuffing(10);
  EXPECT_EQ(with_pcr->encoded_size(), before + 10);
  // With a field already there, the size grows by exactly the count given. A second call replaces
  // the first, so the result is 4 above the start and not 14.
  with_pcr->add_stuffing(4);
  EXPECT_EQ(with_pcr->encoded_size(), before + 4);
}

// Flags 0x09 bring an OPCR and an extension whose flags 0xE0 announce all three of its parts.
// Encoding keeps the flags and the lengths but writes no values for these parts. It only steps
// over their bytes, which keep the 0xFF they held before, so the packet still comes to 188 bytes.
TEST(TsAdaptationField, PassedOverPartsAreWarnedAndLeftToThePreFill) {
  FrTsContext context;
  FrLogRecorder log;
  tstest::Decoded got = tstest::DecodePacket(
      &context, Packet("47 01 00 20 B7 09 00 00 00 00 80 7F 0B E0 12 34 12 34 56 21 00 01 00 01", 0xFF));
  ASSERT_EQ(got.ret, 0);
  tstest::Encoded out = tstest::EncodePacket(got.last.get());
  ASSERT_EQ(out.ret, 0);
  EXPECT_EQ(out.size, TS_PACKET_SIZE);
  EXPECT_EQ(Bytes(out.packet.begin(), out.packet.begin() + 16),
            Hex("47 01 00 20 B7 09 FF FF FF FF FF FF 0B E0 FF FF"));
  for (const char* w : {"ts: mux af ignore OPCR", "ts: mux af ignore ltw", "ts: mux af ignore piecewise_rate",
                        "ts: mux af ignore seamless_splice"}) {
    EXPECT_TRUE(HasRecord(log, "warn", w)) << w;
  }
}

}  // namespace
