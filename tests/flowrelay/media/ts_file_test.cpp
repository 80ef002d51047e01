// Packets of an ffmpeg-made transport stream (tests/fixtures/make_ts_media.sh): every header,
// adaptation field, PES header and table encodes back to ffmpeg's bytes, and the PES messages
// are the ones ffprobe lists.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/files.h"
#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/ts_context.h"
#include "flowrelay/media/ts_pes.h"
#include "flowrelay/media/ts_psi.h"
#include "flowrelay/media/ts_test_util.h"

namespace {

using tstest::Bytes;

constexpr int kPmtPid = 0x1000;
constexpr int kVideoPid = 0x100;
constexpr int kAudioPid = 0x101;

struct Frame {
  int64_t pts = 0, dts = 0;
  int size = 0;
};

struct Facts {
  std::vector<Frame> video;
  std::vector<Frame> audio_pes;  // ffprobe's audio frames summed per PES packet
};

// Turns the fact list into frames, one text line at a time. A file that does not open gives no
// lines and so empty lists, which the size checks in SetUp catch.
Facts ReadFacts() {
  std::ifstream in(fixtures::FixturePath("ts_media_facts.txt"));
  Facts facts;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "video") {
      Frame f;
      fields >> f.pts >> f.dts >> f.size;
      facts.video.push_back(f);
    } else if (kind == "audio") {
      Frame f;
      int start = 0;
      fields >> f.pts >> f.size >> start;
      // Audio facts carry no separate DTS, so it is set to the PTS; the comparison then also
      // demands that an audio message reports the two as equal.
      f.dts = f.pts;
      // A set start flag opens a new PES packet, and a line without it adds its size to the packet
      // before. Lines of 200 bytes with start 1 and 210 bytes with start 0 become one entry of 410
      // bytes at the first line's PTS. The empty check keeps back() valid if the list begins with
      // an unflagged line.
      if (start || facts.audio_pes.empty()) {
        facts.audio_pes.push_back(f);
      } else {
        facts.audio_pes.back().size += f.size;
      }
    }
  }
  return facts;
}

std::vector<Bytes> Packets(const Bytes& file) {
  std::vector<Bytes> out;
  // Cuts at fixed steps without looking for a sync byte, so the file must begin on a packet
  // boundary. A short tail is left out.
  for (size_t at = 0; at + TS_PACKET_SIZE <= file.size(); at += TS_PACKET_SIZE) {
    out.emplace_back(file.begin() + at, file.begin() + at + TS_PACKET_SIZE);
  }
  return out;
}

// The PID is 13 bits: the low five of byte 1, then byte 2. Bytes 0x41 0x00 give 0x01 << 8 | 0x00 =
// 0x100, the 0x40 being the unit start flag that UnitStart reads.
int Pid(const Bytes& p) { return (p[1] & 0x1F) << 8 | p[2]; }
bool UnitStart(const Bytes& p) { return (p[1] & 0x40) != 0; }

// Decodes packets in order through one context, because tables and half-finished messages carry
// over from packet to packet.
struct Demux {
  void Feed(const std::vector<Bytes>& packets) {
    for (const Bytes& p : packets) {
      tstest::Decoded got = tstest::DecodePacket(&context, p);
      // Messages are stored before the result is looked at, so those handed back along with an
      // error are kept too. The key is read from the message before push_back moves it away, as
      // std::move by itself is just a cast.
      for (auto& m : got.messages) by_pid[m->channel->pid].push_back(std::move(m));
      if (got.ret != 0) failures.push_back(got.ret);
    }
  }
  // Indexing by_pid adds an empty entry for an unseen PID, so such a PID yields no frames instead
  // of failing.
  std::vector<Frame> Frames(int pid) {
    std::vector<Frame> out;
    for (auto& m : by_pid[pid]) out.push_back({m->pts, m->dts, m->payload->byte_count()});
    return out;
  }
  // Declared ahead of by_pid, so it is destroyed after the messages stored there.
  FrTsContext context;
  std::map<int, std::vector<std::unique_ptr<FrTsMessage>>> by_pid;
  std::vector<int> failures;
};

bool operator==(const Frame& a, const Frame& b) { return a.pts == b.pts && a.dts == b.dts && a.size == b.size; }

// Lets googletest print differing frames in readable form when two lists do not match.
std::ostream& operator<<(std::ostream& os, const Frame& f) {
  return os << "{pts " << f.pts << ", dts " << f.dts << ", " << f.size << "B}";
}

class TsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    packets = Packets(fixtures::ReadFixture<Bytes>("ts_h264_aac_cbr.ts"));
    facts = ReadFacts();
    // A fatal failure here keeps the test body from running. Without these bounds an empty fixture
    // would let the per-packet loops pass with nothing compared.
    ASSERT_GT(packets.size(), 200u);
    ASSERT_EQ(facts.video.size(), 50u);
    ASSERT_GT(facts.audio_pes.size(), 3u);
  }
  std::vector<Bytes> packets;
  Facts facts;
};

// Decodes and re-encodes packet by packet, then checks that the fixture really held the kinds of
// packet the comparison is meant to cover.
TEST_F(TsFile, EveryPacketEncodesBackToFfmpegsBytes) {
  FrTsContext context;
  FrLogRecorder log;
  std::map<std::string, int> seen;
  for (size_t i = 0; i < packets.size(); i++) {
    const Bytes& original = packets[i];
    tstest::Decoded got = tstest::DecodePacket(&context, original);
    ASSERT_EQ(got.ret, 0) << "packet " << i;
    FrTsPacket* packet = got.last.get();
    auto* pes = dynamic_cast<FrTsPayloadPES*>(packet->payload);
    if (pes != nullptr && !packet->payload_unit_start_indicator) {
      // Written continuation packets carry no payload object, only the stream bytes.
      delete packet->payload;
      // From here on pes points to a deleted object. The later uses of pes therefore test
      // packet->payload as well, and that test must stay. Clearing the pointer also keeps the
      // packet from reaching the deleted payload.
      packet->payload = nullptr;
    }
    tstest::Encoded out = tstest::EncodePacket(packet);
    ASSERT_EQ(out.ret, 0) << "packet " << i;
    // Tables and packets with just an adaptation field are encoded whole, stuffing included. For
    // the others the encoder writes out.size bytes of headers, and the stream bytes after them are
    // not part of its output.
    if (dynamic_cast<FrTsPayloadPSI*>(packet->payload) != nullptr || packet->adaptation_field_control == 2) {
      EXPECT_EQ(out.packet, original) << "packet " << i;
    } else {
      EXPECT_EQ(Bytes(out.packet.begin(), out.packet.begin() + out.size),
                Bytes(original.begin(), original.begin() + out.size))
          << "packet " << i;
    }
    if (pes != nullptr && packet->payload != nullptr) {
      // What the PES decoder took as stream bytes must be exactly the rest of the packet. With 4
      // bytes of packet header and 14 of PES header, 188 - 18 leaves 170.
      EXPECT_EQ(pes->bytes_taken, TS_PACKET_SIZE - out.size) << "packet " << i;
    }

    if (packet->PID == 0) seen["PAT"]++;
    if (packet->PID == kPmtPid) seen["PMT"]++;
    if (packet->payload != nullptr && pes != nullptr) seen[pes->PTS_DTS_flags == 3 ? "PES PTS DTS" : "PES PTS"]++;
    FrTsAdaptationField* af = packet->adaptation_field;
    if (af != nullptr && af->PCR_flag) seen[packet->adaptation_field_control == 2 ? "PCR only" : "PCR"]++;
    if (af != nullptr && af->stuffing_count > 0 && packet->adaptation_field_control == 3) seen["stuffing"]++;
    if (packet->PID == 0x1FFF) seen["null"]++;
  }
  // A kind that was not met reads as 0 from the map and fails under its own name.
  for (const char* kind : {"PAT", "PMT", "PES PTS", "PCR", "PCR only", "stuffing", "null"}) {
    EXPECT_GT(seen[kind], 0) << kind;
  }
  EXPECT_TRUE(log.Texts("error").empty());
}

TEST_F(TsFile, TablesCarryFfmpegsCrcAndThePatBuilderWritesFfmpegsPat) {
  const Bytes* pat = nullptr;
  const Bytes* pmt = nullptr;
  for (const Bytes& p : packets) {
    if (Pid(p) == 0 && pat == nullptr) pat = &p;
    if (Pid(p) == kPmtPid && pmt == nullptr) pmt = &p;
  }
  ASSERT_NE(pat, nullptr);
  ASSERT_NE(pmt, nullptr);

  FrTsContext context;
  // The PAT goes first, since it is what tells the context which PID carries the PMT.
  for (const Bytes* table : {pat, pmt}) {
    tstest::Decoded got = tstest::DecodePacket(&context, *table);
    ASSERT_EQ(got.ret, 0);
    auto* section = static_cast<FrTsPayloadPSI*>(got.last->payload);
    // Skips the packet header (4), the pointer field (1) and the section bytes up to and including
    // the length (3); section_length then counts through the CRC, whose 4 bytes are last. A length
    // of 13 puts the CRC at 4 + 1 + 3 + 13 - 4 = 17. This holds for a table packet without
    // adaptation field and with a pointer of 0.
    const int crc_at = 4 + 1 + 3 + section->section_length - 4;
    const uint32_t wire = static_cast<uint32_t>((*table)[crc_at] << 24 | (*table)[crc_at + 1] << 16 |
                                                (*table)[crc_at + 2] << 8 | (*table)[crc_at + 3]);
    EXPECT_EQ(static_cast<uint32_t>(section->CRC_32), wire);
    // Cleared so that the next comparison depends on the CRC the encoder computes, not on the
    // decoded value still sitting in the field.
    section->CRC_32 = 0;
    ASSERT_EQ(tstest::EncodePacket(got.last.get()).ret, 0);
    EXPECT_EQ(static_cast<uint32_t>(section->CRC_32), wire);
  }
  EXPECT_EQ(context.channel_of(kVideoPid)->pid_use, TS_PID_USE_VIDEO);
  EXPECT_EQ(context.channel_of(kAudioPid)->pid_use, TS_PID_USE_AUDIO);

  // A fresh context, so nothing learned while decoding can help the builder.
  FrTsContext writer;
  std::unique_ptr<FrTsPacket> built(FrTsPacket::make_pat_packet(&writer, 1, kPmtPid));
  EXPECT_EQ(tstest::EncodePacket(built.get()).packet, *pat);
}

TEST_F(TsFile, MessagesAreTheOnesFfprobeLists) {
  Demux demux;
  demux.Feed(packets);
  EXPECT_TRUE(demux.failures.empty());
  // Video PES packets give no length: the last one ends only with a unit start that never comes.
  std::vector<Frame> video = demux.Frames(kVideoPid);
  FrTsMessage* last = demux.context.channel_of(kVideoPid)->message;
  ASSERT_NE(last, nullptr);
  video.push_back({last->pts, last->dts, last->payload->byte_count()});
  EXPECT_EQ(video, facts.video);
  EXPECT_EQ(demux.Frames(kAudioPid), facts.audio_pes);
  for (auto& m : demux.by_pid[kVideoPid]) {
    EXPECT_EQ(m->stream_id, 0xE0);
    EXPECT_EQ(m->PES_packet_length, 0);
  }
  // On the wire the length also counts the header bytes that follow it, while the message holds
  // the payload part: with 8 such bytes, 1008 on the wire would be 1000 here.
  for (auto& m : demux.by_pid[kAudioPid]) {
    EXPECT_EQ(m->stream_id, 0xC0);
    EXPECT_EQ(m->PES_packet_length, m->payload->byte_count());
  }
}

TEST_F(TsFile, LosingAPacketWithCounter15CostsOnlyTheFramesItTouched) {
  // The first video packet with counter 15 that starts a frame, and the first that does not.
  for (bool starts_frame : {true, false}) {
    size_t lost = 0;
    // Starts at -1 so that the first unit start makes it 0, an index into facts.video.
    int frame = -1;
    for (size_t i = 0; i < packets.size(); i++) {
      // Packets without payload are passed over, because the continuity counter does not advance
      // on them.
      if (Pid(packets[i]) != kVideoPid || (packets[i][3] & 0x10) == 0) continue;
      if (UnitStart(packets[i])) frame++;
      // After 15 the counter wraps to 0, so the gap has to be noticed across the wrap.
      if ((packets[i][3] & 0x0F) == 15 && UnitStart(packets[i]) == starts_frame) {
        lost = i;
        break;
      }
    }
    // Zero doubles as "not found", so a fixture without such a packet fails here.
    ASSERT_GT(lost, 0u);
    std::vector<Bytes> damaged = packets;
    damaged.erase(damaged.begin() + static_cast<std::ptrdiff_t>(lost));

    FrLogRecorder log;
    Demux demux;
    demux.Feed(damaged);
    // Without the lost start, the frame before it cannot be told complete either.
    std::vector<Frame> expect = facts.video;
    // The final frame stays in its channel and is not among the collected messages.
    expect.pop_back();
    expect.erase(expect.begin() + frame);
    // The lost frame was erased first, so its predecessor still sits at frame - 1. With frame 4
    // lost, entries 4 and then 3 go.
    if (starts_frame) expect.erase(expect.begin() + frame - 1);
    EXPECT_EQ(demux.Frames(kVideoPid), expect) << starts_frame;
    EXPECT_EQ(demux.Frames(kAudioPid), facts.audio_pes) << starts_frame;
    EXPECT_TRUE(log.Texts("warn").empty()) << starts_frame;
    EXPECT_EQ(log.Texts("error").size(), starts_frame ? 3u : 1u) << starts_frame;
    // The lost start leaves one packet that cannot start a message.
    EXPECT_EQ(demux.failures, std::vector<int>(starts_frame ? 1 : 0, ERROR_TS_PES)) << starts_frame;
  }
}

}  // namespace
