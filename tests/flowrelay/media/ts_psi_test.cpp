/*
 * Checks how MPEG-TS program tables (PAT and PMT) are built, written, read and refused, by
 * comparing whole 188-byte packets, decoded fields, return codes and log text. The writing tests
 * make a packet, may edit its payload, and encode it through the two-pass helper. The reading
 * tests decode bytes into a FrTsContext, whose PID table is the state that links one packet to the
 * next: a PMT is read as such once its PID is registered, by an earlier PAT or by the test itself.
 * Failure tests pair the return code with the exact record captured by a log recorder.
 */
#include "flowrelay/media/ts_psi.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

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

// Pads a packet's leading bytes with 0xFF to the full packet size. The hex must not describe more
// than TS_PACKET_SIZE bytes, since the unsigned subtraction would wrap to a huge count.
Bytes Stuffed(const std::string& hex) {
  Bytes head = Hex(hex);
  return Join({head, Repeat(0xFF, TS_PACKET_SIZE - head.size())});
}

// Section length 0x00D is 13: 5 bytes up to the last section number, 4 for the one program and 4
// of CRC. F0 01 is PID 0x1001 under three set reserved bits.
const char* const kPat = "47 40 00 10 00 00 B0 0D 00 01 C1 00 00 00 01 F0 01 2E 70 19 05";
// Section length 0x017 is 23: 9 fixed bytes, two 5-byte stream entries and 4 of CRC. The PID
// 0x1001 is split over the second and third bytes, 50 01, where 0x40 is the payload start flag.
const char* const kPmt =
    "47 50 01 10 00 02 B0 17 00 01 C1 00 00 E1 00 F0 00 0F E1 01 F0 00 1B E1 00 F0 00 F2 D9 15 63";

// Gives -1 for a PID without a channel, so that a missing registration can be compared like any
// other use.
int Use(FrTsContext* context, int pid) {
  FrTsChannel* channel = context->channel_of(pid);
  return channel == nullptr ? -1 : channel->pid_use;
}

TEST(TsPsi, PatPacketIsByteExact) {
  FrTsContext context;
  std::unique_ptr<FrTsPacket> packet(FrTsPacket::make_pat_packet(&context, 1, 0x1001));
  tstest::Encoded out = tstest::EncodePacket(packet.get());
  ASSERT_EQ(out.ret, 0);
  // 4 header bytes, 1 pointer byte, 3 bytes up to the section length, then the 13 it counts; the
  // rest of the packet is the helper's 0xFF fill.
  EXPECT_EQ(out.size, 21);
  EXPECT_EQ(out.packet, Stuffed(kPat));
  EXPECT_EQ(static_cast<uint32_t>(static_cast<FrTsPayloadPAT*>(packet->payload)->CRC_32), 0x2E701905u);
  EXPECT_EQ(Use(&context, 0x1001), TS_PID_USE_PMT);
  EXPECT_EQ(Use(&context, 0), TS_PID_USE_PAT);
}

TEST(TsPsi, PmtPacketIsByteExactWithAudioFirstAndThePcrOnVideo) {
  FrTsContext context;
  std::unique_ptr<FrTsPacket> packet(FrTsPacket::make_pmt_packet(&context, 1, 0x1001, 0x100, 0x1B, 0x101, 0x0F));
  tstest::Encoded out = tstest::EncodePacket(packet.get());
  ASSERT_EQ(out.ret, 0);
  EXPECT_EQ(out.packet, Stuffed(kPmt));
  EXPECT_EQ(Use(&context, 0x100), TS_PID_USE_VIDEO);
  EXPECT_EQ(context.channel_of(0x100)->stream_type, 0x1B);
  EXPECT_EQ(Use(&context, 0x101), TS_PID_USE_AUDIO);
  EXPECT_EQ(context.channel_of(0x101)->stream_type, 0x0F);
  EXPECT_EQ(Use(&context, 0x1001), TS_PID_USE_PMT);
}

// A stream type of 0 leaves that stream out; the last three fields are what the single remaining
// entry must carry.
struct OneStreamCase {
  int video_type, audio_type;
  int pcr_pid, stream_type, pid;
};

TEST(TsPsi, PmtWithOneStreamCarriesItsPcr) {
  const OneStreamCase cases[] = {
      {0, 0x0F, 0x101, 0x0F, 0x101},
      {0, 0x04, 0x102, 0x04, 0x102},
      {0x1B, 0, 0x100, 0x1B, 0x100},
  };
  for (const OneStreamCase& c : cases) {
    FrTsContext context;
    // The video-only case still passes 0x101 here, which must then appear neither in the table nor
    // among the channels.
    int16_t audio_pid = c.audio_type == 0x04 ? 0x102 : 0x101;
    std::unique_ptr<FrTsPacket> packet(
        FrTsPacket::make_pmt_packet(&context, 1, 0x1001, 0x100, c.video_type, audio_pid, c.audio_type));
    auto* pmt = static_cast<FrTsPayloadPMT*>(packet->payload);
    EXPECT_EQ(pmt->PCR_PID, c.pcr_pid);
    ASSERT_EQ(pmt->streams.size(), 1u);
    EXPECT_EQ(pmt->streams[0]->stream_type, c.stream_type);
    EXPECT_EQ(pmt->streams[0]->elementary_PID, c.pid);
    tstest::Encoded out = tstest::EncodePacket(packet.get());
    ASSERT_EQ(out.ret, 0);
    EXPECT_EQ(out.size, 4 + 1 + 3 + 9 + 5 + 4);
    // The PMT's own PID and the one stream; the PID passed with type 0 gets no channel.
    EXPECT_EQ(context.channels.size(), 2u);
  }
}

TEST(TsPsiDeathTest, PmtWithoutAKnownStreamIsAContractViolation) {
  FrTsContext context;
  // Making a table is stricter than reading one: 0x81 is refused here as the audio type, yet
  // registers as audio when it arrives in a PMT. The bars are escaped because the expected text is
  // a regular expression.
  EXPECT_DEATH(FrTsPacket::make_pmt_packet(&context, 1, 0x1001, 0x100, 0x02, 0x101, 0x81),
               "vs == FrTsStreamVideoH264 \\|\\| as == FrTsStreamAudioAAC \\|\\| as == FrTsStreamAudioMp3");
}

TEST(TsPsi, ReadingThePatAndPmtFillsThePidTable) {
  FrTsContext context;
  // All three decodes share one context, because the PMT packet is recognised by the registration
  // of 0x1001 that this PAT leaves behind.
  tstest::Decoded pat = tstest::DecodePacket(&context, Stuffed(kPat));
  ASSERT_EQ(pat.ret, 0);
  auto* table = static_cast<FrTsPayloadPAT*>(pat.last->payload);
  EXPECT_EQ(table->table_id, 0);
  EXPECT_EQ(table->section_syntax_indicator, 1);
  EXPECT_EQ(table->section_reserved, 3);
  EXPECT_EQ(table->section_length, 13);
  EXPECT_EQ(table->transport_stream_id, 1);
  EXPECT_EQ(table->reserved, 3);
  EXPECT_EQ(table->current_next_indicator, 1);
  ASSERT_EQ(table->programs.size(), 1u);
  EXPECT_EQ(table->programs[0]->program_number, 1);
  EXPECT_EQ(table->programs[0]->reserved, 7);
  EXPECT_EQ(table->programs[0]->program_map_PID, 0x1001);
  EXPECT_EQ(Use(&context, 0x1001), TS_PID_USE_PMT);
  EXPECT_EQ(Use(&context, 0), TS_PID_USE_PAT);
  // Only PIDs 0 and 0x1001 are known at this point, so no video channel speaks against it.
  EXPECT_TRUE(context.is_audio_only());
  EXPECT_EQ(pat.consumed, TS_PACKET_SIZE);

  tstest::Decoded pmt = tstest::DecodePacket(&context, Stuffed(kPmt));
  ASSERT_EQ(pmt.ret, 0);
  auto* map = static_cast<FrTsPayloadPMT*>(pmt.last->payload);
  EXPECT_EQ(map->program_number, 1);
  EXPECT_EQ(map->PCR_PID, 0x100);
  EXPECT_EQ(map->pcr_pid_reserved, 7);
  EXPECT_EQ(map->info_length_reserved, 0xF);
  ASSERT_EQ(map->streams.size(), 2u);
  EXPECT_EQ(Use(&context, 0x101), TS_PID_USE_AUDIO);
  EXPECT_EQ(Use(&context, 0x100), TS_PID_USE_VIDEO);
  EXPECT_EQ(context.channel_of(0x100)->stream_type, 0x1B);
  EXPECT_EQ(pmt.messages.size(), 0u);

  // Known after the PMT, the video PID makes the next PAT's program not audio only.
  ASSERT_EQ(tstest::DecodePacket(&context, Stuffed(kPat)).ret, 0);
  EXPECT_FALSE(context.is_audio_only());
}

// The use is the one expected for the entry's PID after reading, with -1 where the type must be
// dropped.
struct EntryCase {
  int stream_type;
  int use;
};

TEST(TsPsi, PmtEntriesRegisterByStreamType) {
  const EntryCase cases[] = {
      {0x1B, TS_PID_USE_VIDEO}, {0x10, TS_PID_USE_VIDEO}, {0x0F, TS_PID_USE_AUDIO}, {0x04, TS_PID_USE_AUDIO},
      {0x81, TS_PID_USE_AUDIO}, {0x8A, TS_PID_USE_AUDIO}, {0x06, -1},  {0x24, -1},
  };
  for (const EntryCase& c : cases) {
    FrTsContext writer;
    FrLogRecorder log;
    std::unique_ptr<FrTsPacket> packet(FrTsPacket::make_pmt_packet(&writer, 1, 0x1001, 0x100, 0x1B, 0, 0));
    auto* pmt = static_cast<FrTsPayloadPMT*>(packet->payload);
    // Appending the entry by hand gets types into the table that make_pmt_packet would not accept.
    // The info length and its array must be set together, since the length tells how many bytes
    // belong to the entry.
    pmt->streams.push_back(new FrTsPayloadPMTESInfo(c.stream_type, 0x102));
    pmt->streams.back()->ES_info_length = 3;
    pmt->streams.back()->ES_info = new char[3]{'a', 'b', 'c'};
    tstest::Encoded out = tstest::EncodePacket(packet.get());
    ASSERT_EQ(out.ret, 0);

    FrTsContext reader;
    // No PAT is read here, so the PMT's PID has to be registered before the packet is decoded.
    reader.register_pid(0x1001, TS_PID_USE_PMT);
    tstest::Decoded got = tstest::DecodePacket(&reader, out.packet);
    ASSERT_EQ(got.ret, 0) << c.stream_type;
    EXPECT_EQ(Use(&reader, 0x102), c.use) << c.stream_type;
    auto* map = static_cast<FrTsPayloadPMT*>(got.last->payload);
    // A dropped type loses only its channel: its entry and info bytes stay in the decoded table.
    ASSERT_EQ(map->streams.size(), 2u);
    EXPECT_EQ(std::string(map->streams[1]->ES_info, 3), "abc");
    if (c.use < 0) {
      char text[64];
      std::snprintf(text, sizeof text, "ts: drop pid=0x102, stream=%#x", c.stream_type);
      EXPECT_TRUE(HasRecord(log, "warn", text)) << c.stream_type;
    }
  }
}

TEST(TsPsi, ProgramInfoIsReadAndWrittenBack) {
  FrTsContext context;
  std::unique_ptr<FrTsPacket> packet(FrTsPacket::make_pmt_packet(&context, 7, 0x1001, 0x100, 0x1B, 0x101, 0x0F));
  auto* pmt = static_cast<FrTsPayloadPMT*>(packet->payload);
  pmt->program_info_length = 4;
  pmt->program_info = new char[4]{0x0E, 0x02, 0x12, 0x34};
  pmt->version_number = 5;
  tstest::Encoded out = tstest::EncodePacket(packet.get());
  ASSERT_EQ(out.ret, 0);

  FrTsContext reader;
  reader.register_pid(0x1001, TS_PID_USE_PMT);
  tstest::Decoded got = tstest::DecodePacket(&reader, out.packet);
  ASSERT_EQ(got.ret, 0);
  auto* map = static_cast<FrTsPayloadPMT*>(got.last->payload);
  EXPECT_EQ(map->program_number, 7);
  EXPECT_EQ(map->version_number, 5);
  ASSERT_EQ(map->program_info_length, 4);
  EXPECT_EQ(Bytes(map->program_info, map->program_info + 4), Hex("0E 02 12 34"));
  // Encoding the decoded object again must give the same 188 bytes, so reading has to keep the
  // descriptor bytes, the version and the reserved bits.
  EXPECT_EQ(tstest::EncodePacket(got.last.get()).packet, out.packet);
}

TEST(TsPsi, AnEmptySectionIsAcceptedAndRegistersNothing) {
  FrTsContext context;
  FrLogRecorder log;
  tstest::Decoded got = tstest::DecodePacket(&context, Stuffed("47 40 00 10 00 00 B0 00"));
  EXPECT_EQ(got.ret, 0);
  EXPECT_EQ(got.consumed, TS_PACKET_SIZE);
  // Not even PID 0 is registered, unlike after a PAT that has a body.
  EXPECT_TRUE(context.channels.empty());
  EXPECT_TRUE(HasRecord(log, "warn", "ts: demux PAT ignore empty section"));
}

TEST(TsPsi, AChangedBodyByteFailsTheCrcAfterItsPidsAreRegistered) {
  FrTsContext context;
  FrLogRecorder log;
  Bytes pat = Stuffed(kPat);
  // Offset 16 is the low byte of the program's PID, which turns 0x1001 into 0x1002 while the CRC
  // stays that of the old bytes.
  pat[16] = 0x02;
  tstest::Decoded got = tstest::DecodePacket(&context, pat);
  EXPECT_EQ(got.ret, ERROR_TS_PSI_CRC32);
  EXPECT_TRUE(HasRecord(log, "error", "ts: verify PSI crc32 failed. ret=4015"));
  // Registration comes before the CRC check, so a failed decode can still have changed the
  // context's PID table.
  EXPECT_EQ(Use(&context, 0x1002), TS_PID_USE_PMT);
  EXPECT_EQ(context.channel_of(0x1001), nullptr);
}

TEST(TsPsi, StuffingThatIsNotAllOnesIsWarnedOnce) {
  FrTsContext context;
  FrLogRecorder log;
  Bytes pat = Stuffed(kPat);
  // The table ends at byte 21, so both bytes lie in the stuffing. The single record names the
  // first one, 0, and the 1 after it adds none.
  pat[30] = 0x00;
  pat[31] = 0x01;
  EXPECT_EQ(tstest::DecodePacket(&context, pat).ret, 0);
  EXPECT_EQ(log.Texts("warn"), std::vector<std::string>({"ts: stuff is not 0xff, actual=0"}));
}

// A nonzero pid is registered as a PMT before decoding; with 0 the packet is read as a PAT without
// any preparation.
struct BadTableCase {
  const char* name;
  int pid;
  Bytes packet;
  int expect;
  const char* record;
};

TEST(TsPsi, LengthsPastThePacketAreRefused) {
  // The lengths are chosen so that one check at a time fails. With section length 9 just 8 bytes
  // follow, so the section itself does not fit; with 10 it fits, but after 5 fixed bytes and a
  // 4-byte program a single byte is left for the CRC. The stuffed PMT cases claim 0x0B0, 176 of
  // the 180 bytes left, so the section passes and the inner length of 0xFFF is what fails.
  const BadTableCase cases[] = {
      {"section length", 0, Stuffed("47 40 00 10 00 00 BF FF"), ERROR_TS_PSI, "ts: demux PAT section failed. ret=4016"},
      {"no pointer field", 0, Hex("47 40 00 10"), ERROR_TS_PSI, "ts: demux PSI failed. ret=4016"},
      {"short section header", 0, Hex("47 40 00 10 00 00 B0"), ERROR_TS_PSI, "ts: demux PSI failed. ret=4016"},
      {"short pat body", 0, Hex("47 40 00 10 00 00 B0 04 00 01 C1 00"), ERROR_TS_PAT, "ts: demux PAT failed. ret=4017"},
      {"section past packet", 0, Hex("47 40 00 10 00 00 B0 09 00 01 C1 00 00 00 01 F0"), ERROR_TS_PSI,
       "ts: demux PAT section failed. ret=4016"},
      {"crc past packet", 0, Hex("47 40 00 10 00 00 B0 0A 00 01 C1 00 00 00 01 F0 01 2E"), ERROR_TS_PSI,
       "ts: demux PSI crc32 failed. ret=4016"},
      {"short pmt body", 0x1001, Hex("47 50 01 10 00 02 B0 08 00 01 C1 00 00 E1 00 F0"), ERROR_TS_PMT,
       "ts: demux PMT failed. ret=4018"},
      {"program info past packet", 0x1001, Stuffed("47 50 01 10 00 02 B0 B0 00 01 C1 00 00 E1 00 FF FF"), ERROR_TS_PMT,
       "ts: demux PMT program info failed. ret=4018"},
      {"es info past packet", 0x1001, Stuffed("47 50 01 10 00 02 B0 B0 00 01 C1 00 00 E1 00 F0 00 1B E1 00 FF FF"),
       ERROR_TS_PMT, "ts: demux PMT es info data failed. ret=4018"},
  };
  for (const BadTableCase& c : cases) {
    FrTsContext context;
    if (c.pid != 0) context.register_pid(c.pid, TS_PID_USE_PMT);
    // A recorder per case keeps a record of an earlier case from satisfying a later one.
    FrLogRecorder log;
    tstest::Decoded got = tstest::DecodePacket(&context, c.packet);
    EXPECT_EQ(got.ret, c.expect) << c.name;
    EXPECT_TRUE(HasRecord(log, "error", c.record)) << c.name;
    // A refused length must not move the stream past the bytes it was given.
    EXPECT_LE(got.consumed, static_cast<int>(c.packet.size())) << c.name;
  }
}

TEST(TsPsi, EncodingRefusesMissingRoom) {
  FrTsContext context;
  FrLogRecorder log;
  std::unique_ptr<FrTsPacket> packet(FrTsPacket::make_pmt_packet(&context, 1, 0x1001, 0x100, 0x1B, 0x101, 0x0F));
  FrTsPayload* pmt = packet->payload;
  // The payload is encoded without EncodePacket here, so the sizing pass that precedes encoding
  // has to be made by hand.
  pmt->encoded_size();
  // The payload needs 27 bytes: a pointer byte, 3 up to the section length and 23 of section. Room
  // for 0 or 3 fails before the section, while 20 leaves 16 for those 23.
  struct Room {
    int bytes;
    int expect;
    const char* record;
  } rooms[] = {{0, ERROR_TS_PSI, "ts: mux PSI failed. ret=4016"},
               {3, ERROR_TS_PSI, "ts: mux PSI failed. ret=4016"},
               {20, ERROR_TS_PSI, "ts: mux PAT section failed. ret=4016"}};
  for (const Room& r : rooms) {
    std::vector<char> out(r.bytes + 1);
    FrStream writer;
    ASSERT_EQ(writer.attach(out.data(), r.bytes + 1), 0);
    // Skipping one byte of a buffer one larger leaves exactly the room wanted, and lets the case
    // of 0 attach a buffer that is not empty.
    writer.advance(1);
    EXPECT_EQ(pmt->encode(&writer), r.expect) << r.bytes;
    EXPECT_TRUE(HasRecord(log, "error", r.record)) << r.bytes;
  }
}

}  // namespace
