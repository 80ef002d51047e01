/*
 * Checks the MPEG-TS context in both directions: encode turns messages into PAT, PMT and PES
 * packets, and decoding turns packets back into messages. The writing tests compare the packets
 * byte by byte or read them back through a fresh context. The context carries state from call to
 * call, namely the codecs last declared, the channel of each PID and its continuity counter, so
 * the order of calls within a test matters. The reading tests feed prepared packets, some of them
 * damaged, and check what reaches the handler and how many bytes were consumed.
 */
#include "flowrelay/media/ts_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/simple_buffer.h"
#include "flowrelay/media/ts_output.h"
#include "flowrelay/media/ts_pes.h"
#include "flowrelay/media/ts_psi.h"
#include "peers/memory_file_writer.h"

namespace {

using tstest::Bytes;
using tstest::HasRecord;
using tstest::Hex;
using tstest::Join;
using tstest::Repeat;

// encode receives codec numbers and no PIDs, so these are the PIDs the context is expected to pick
// by itself. AAC and MP3 have separate ones, which means that a change of audio codec also moves
// the audio to another PID.
constexpr int kVideoPid = 0x100;
constexpr int kAacPid = 0x101;
constexpr int kMp3Pid = 0x102;
constexpr int kPmtPid = 0x1001;
// Codec numbers as encode takes them. They differ from the stream types in the PMT, where H.264 is
// 0x1B and AAC is 0x0F.
constexpr int kH264 = 7;
constexpr int kAac = 10;
constexpr int kMp3 = 2;

using tstest::Counting;
using tstest::kWrittenPat;
using tstest::kWrittenPmt;
using tstest::Stuffed;

// Builds a message with no channel or packet behind it; the caller owns it. An empty payload is
// not appended, because append_bytes stops the process on size 0.
std::unique_ptr<FrTsMessage> Message(int stream_id, const Bytes& payload, int64_t dts, int64_t pts,
                                     bool with_pcr = false) {
  std::unique_ptr<FrTsMessage> m(new FrTsMessage(nullptr, nullptr));
  m->stream_id = stream_id;
  m->dts = dts;
  m->pts = pts;
  m->with_pcr = with_pcr;
  if (!payload.empty()) m->payload->append_bytes(reinterpret_cast<const char*>(payload.data()), static_cast<int>(payload.size()));
  return m;
}

// DTS and PTS are equal, so the PES header carries the PTS alone, as AudioPacket expects.
std::unique_ptr<FrTsMessage> Audio(const Bytes& payload, int64_t dts = 90000) {
  return Message(0xC0, payload, dts, dts);
}

// The audio PES packet of a 100-byte frame at PTS 90000: stuffing fills the adaptation field.
Bytes AudioPacket(int pid, int counter, const Bytes& payload) {
  // 0x40 marks the start of a PES packet and 0x30 announces an adaptation field followed by
  // payload. The field length 0x45 is 69: one flags byte and 68 of stuffing. With a 100-byte
  // payload the sum is 4 + 1 + 69 + 14 + 100 = 188. The PES length 0x6C is 108, which is 3 header
  // bytes, 5 of PTS and the 100 of payload.
  Bytes head = {0x47, static_cast<uint8_t>(0x40 | pid >> 8), static_cast<uint8_t>(pid),
                static_cast<uint8_t>(0x30 | counter), 0x45, 0x00};
  return Join({head, Repeat(0xFF, 68), Hex("00 00 01 C0 00 6C 80 80 05 21 00 05 BF 21"), payload});
}

// Each test gets a fresh output, context and log. SetUp ends the test early if the output could
// not be set up, so later failures point at the context.
struct Writing : public ::testing::Test {
  tstest::Output out;
  FrTsContext context;
  FrLogRecorder log;
  void SetUp() override { ASSERT_EQ(out.ret, 0); }
};

TEST_F(Writing, FirstMessageGoesOutBehindThePatAndPmt) {
  const Bytes frame = Counting(100);
  ASSERT_EQ(context.encode(&out.writer, Audio(frame).get(), kH264, kAac), 0);
  std::vector<Bytes> packets = out.Packets();
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0], Stuffed(kWrittenPat));
  EXPECT_EQ(packets[1], Stuffed(kWrittenPmt));
  EXPECT_EQ(packets[2], AudioPacket(kAacPid, 0, frame));
  EXPECT_TRUE(context.ready);
  EXPECT_TRUE(log.Texts("error").empty());
}

TEST_F(Writing, TablesGoOutAgainOnlyWhenTheCodecsChange) {
  const Bytes frame = Counting(100);
  ASSERT_EQ(context.encode(&out.writer, Audio(frame).get(), kH264, kAac), 0);
  ASSERT_EQ(context.encode(&out.writer, Audio(frame).get(), kH264, kAac), 0);
  ASSERT_EQ(context.encode(&out.writer, Audio(frame).get(), kH264, kMp3), 0);
  std::vector<Bytes> packets = out.Packets();
  // Three packets come from the first call, one from the second, which reuses the tables, and
  // three from the third, whose new codec brings new tables.
  ASSERT_EQ(packets.size(), 7u);
  EXPECT_EQ(packets[3], AudioPacket(kAacPid, 1, frame));
  EXPECT_EQ(packets[4], Stuffed(kWrittenPat));
  // The MP3 PID has its own channel, so its counter starts at 0 although the AAC PID has already
  // sent two packets.
  EXPECT_EQ(packets[6], AudioPacket(kMp3Pid, 0, frame));

  // The new PMT lists the MP3 PID with the video, which carries the PCR.
  tstest::Read read(Join({packets[4], packets[5]}));
  ASSERT_EQ(read.ret, 0);
  ASSERT_NE(read.context.channel_of(kMp3Pid), nullptr);
  EXPECT_EQ(read.context.channel_of(kMp3Pid)->stream_type, FrTsStreamAudioMp3);
  EXPECT_EQ(read.context.channel_of(kVideoPid)->stream_type, FrTsStreamVideoH264);
  // The reader saw only the second pair of tables, so it knows nothing of the AAC PID.
  EXPECT_EQ(read.context.channel_of(kAacPid), nullptr);
  tstest::Decoded pmt = tstest::DecodePacket(&read.context, packets[5]);
  EXPECT_EQ(static_cast<FrTsPayloadPMT*>(pmt.last->payload)->PCR_PID, kVideoPid);
}

TEST_F(Writing, VideoOnlyTablesLeaveAudioUnwritten) {
  // With audio codec 0 no audio stream is declared. The audio message is then dropped without an
  // error, and only the tables go out.
  ASSERT_EQ(context.encode(&out.writer, Audio(Counting(100)).get(), kH264, 0), 0);
  std::vector<Bytes> packets = out.Packets();
  ASSERT_EQ(packets.size(), 2u);
  FrTsContext reader;
  ASSERT_EQ(tstest::DecodePacket(&reader, packets[0]).ret, 0);
  tstest::Decoded pmt = tstest::DecodePacket(&reader, packets[1]);
  ASSERT_EQ(pmt.ret, 0);
  auto* table = static_cast<FrTsPayloadPMT*>(pmt.last->payload);
  ASSERT_EQ(table->streams.size(), 1u);
  EXPECT_EQ(table->streams[0]->stream_type, FrTsStreamVideoH264);
  EXPECT_EQ(table->PCR_PID, kVideoPid);
}

TEST_F(Writing, NoKnownCodecWritesNothing) {
  // Neither 2 as a video codec nor 11 as an audio codec maps to a stream, and the call fails
  // before the first byte is written.
  EXPECT_EQ(context.encode(&out.writer, Audio(Counting(100)).get(), 2, 11), ERROR_TS_NO_STREAM);
  EXPECT_TRUE(out.File().empty());
  EXPECT_FALSE(context.ready);
  EXPECT_TRUE(HasRecord(log, "error", "hls: no video or audio stream, vcodec=2, acodec=11. ret=3062"));
  // Called directly, write_tables refuses as well: there is no video, and audio type 0x81, logged
  // as 129, gives no PID to carry the PCR.
  EXPECT_EQ(context.write_tables(&out.writer, 0, 0, 0x101, 0x81), ERROR_TS_NO_STREAM);
  EXPECT_TRUE(HasRecord(log, "error", "hls: no pmt pcr pid, vs=0, as=129. ret=3062"));
}

TEST_F(Writing, PesPacketsBeforeAnyTablesAreRefused) {
  EXPECT_EQ(context.write_pes(&out.writer, Audio({}).get(), kAacPid, FrTsStreamAudioAAC, false),
            ERROR_TS_CONTEXT_NOT_READY);
  EXPECT_TRUE(HasRecord(log, "error", "TS: context not ready, ret=3067"));
  EXPECT_TRUE(out.File().empty());
}

// 4 header bytes, 8 of adaptation field with the PCR and 19 of PES header leave 157.
TEST_F(Writing, PayloadIsCutIntoPacketsWithStuffingOnlyInTheLast) {
  struct Case {
    int size;
    std::vector<int> per_packet;  // payload bytes of each packet
  } cases[] = {
      {157, {157}},
      {156, {156}},
      {158, {157, 1}},
      // Audio, without a PCR: 170 in the first; 183 left take a new 2-byte field and leave one
      // byte over.
      {353, {170, 182, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    tstest::Output o;
    FrTsContext ctx;
    const Bytes payload = Counting(static_cast<size_t>(c.size), c.size);
    // Size 353 marks the one audio case. Its first packet has 4 header bytes and 14 of PES header,
    // which leaves 188 - 18 = 170 for payload.
    const bool video = c.size != 353;
    // The video PTS differs from its DTS, so its PES header holds both: 9 + 5 + 5 = 19 bytes.
    // Audio needs only the PTS, which makes 14.
    auto message = Message(video ? 0xE0 : 0xC0, payload, 90000, video ? 93600 : 90000, video);
    ASSERT_EQ(ctx.encode(&o.writer, message.get(), kH264, kAac), 0);
    std::vector<Bytes> packets = o.PacketsOn(video ? kVideoPid : kAacPid);
    ASSERT_EQ(packets.size(), c.per_packet.size());
    Bytes joined;
    for (size_t i = 0; i < packets.size(); i++) {
      // Stuffing sits in the adaptation field, ahead of the payload, so the payload is always the
      // tail of the packet. With 1 payload byte it starts at 187.
      const int start = TS_PACKET_SIZE - c.per_packet[i];
      joined.insert(joined.end(), packets[i].begin() + start, packets[i].end());
    }
    EXPECT_EQ(joined, payload);
    if (c.size == 156) {
      // The field was 7 bytes long, one of flags and six of PCR. One byte of stuffing makes it 8
      // and fills the place of the missing payload byte.
      EXPECT_EQ(packets[0][4], 8);  // the field with the PCR takes the stuffing byte
      EXPECT_EQ(packets[0][12], 0xFF);
    }
  }
}

// The video PID carries the program's clock: a PCR goes with every new time on it, and always
// with a key frame, at the message's DTS; audio beside video carries none, audio alone one in
// every message; a new file starts with one.
TEST(TsContextClock, APcrGoesWithEveryNewTimeOnThePcrPid) {
  struct Sent {
    int stream_id;
    int64_t dts;
    bool key;
    int vcodec;
    bool restart;
    bool pcr;
  } sent[] = {
      {0xE0, 0, true, kH264, false, true},
      {0xC0, 1800, false, kH264, false, false},
      {0xE0, 3600, false, kH264, false, true},
      {0xE0, 3600, false, kH264, false, false},
      {0xE0, 3600, true, kH264, false, true},
      {0xE0, 7200, false, kH264, false, true},
      {0xE0, 7200, false, kH264, true, true},
      {0xC0, 9000, false, 0, false, true},
      {0xC0, 9000, false, 0, false, true},
  };
  MemoryFileWriter out;
  FrTsContext context;
  // One context serves all rows, so each row depends on the ones before it: the second video
  // message at 3600 has no PCR only because the first one sent it.
  for (const Sent& m : sent) {
    SCOPED_TRACE(m.dts);
    // After a restart the same time, 7200, gets a PCR again, since a new file cannot rely on the
    // clock in the previous one.
    if (m.restart) context.restart();
    const size_t before = out.bytes.size();
    // Thirty bytes fit in one packet, which lets the check below look at the last 188 bytes alone.
    // In the last two rows video codec 0 makes the audio PID the one with the PCR.
    ASSERT_EQ(context.encode(&out, Message(m.stream_id, Counting(30), m.dts, m.dts, m.key).get(), m.vcodec, kAac), 0);
    // The message's one packet comes last, behind any tables.
    ASSERT_GE(out.bytes.size(), before + TS_PACKET_SIZE);
    const std::string packet = out.bytes.substr(out.bytes.size() - TS_PACKET_SIZE);
    // -1 stands for a packet without a PCR.
    EXPECT_EQ(tstest::PcrOf(packet), m.pcr ? m.dts : -1);
  }
}

TEST_F(Writing, CountersRunOnAcrossMessagesAndARestart) {
  for (int i = 0; i < 20; i++) {
    ASSERT_EQ(context.encode(&out.writer, Message(0xE0, Counting(10, i), i * 3600, i * 3600).get(), kH264, kAac), 0);
  }
  // A restart clears ready, so the tables are written again, but it keeps the channels and their
  // counters. The next video packet continues the sequence.
  context.restart();
  EXPECT_FALSE(context.ready);
  ASSERT_EQ(context.encode(&out.writer, Message(0xE0, Counting(10), 0, 0).get(), kH264, kAac), 0);
  std::vector<Bytes> video = out.PacketsOn(kVideoPid);
  ASSERT_EQ(video.size(), 21u);
  // The counter has four bits in the packet: message 15 shows 15, message 16 shows 0 and message
  // 20, the one after the restart, shows 4.
  for (int i = 0; i < 21; i++) EXPECT_EQ(video[i][3] & 0x0F, i % 16) << i;
  // The channel keeps the full count of 21; it is cut to four bits only in the packet.
  EXPECT_EQ(context.channel_of(kVideoPid)->continuity_counter, 21);
  // The restart wrote the tables again, with their counters at 0.
  std::vector<Bytes> pats = out.PacketsOn(0);
  ASSERT_EQ(pats.size(), 2u);
  EXPECT_EQ(pats[1], Stuffed(kWrittenPat));
}

// A codec pair counts as written, and its PIDs as declared, only once its PAT and PMT are out:
// until then every message writes them again, and none goes out on a PID no written PMT lists.
TEST(TsContextTables, TablesThatFailedAreWrittenAgainBeforeTheirPidsAreUsed) {
  // Each failing call stops at the first packet refused. When the PMT fails, the three calls leave
  // three lone PATs, and the fourth call then writes PAT, PMT and audio. When the PAT fails, the
  // three calls leave nothing.
  struct Case {
    int failing_pid;
    std::vector<int> pids;  // of the packets written
  } cases[] = {
      {kPmtPid, {0, kPmtPid, kAacPid, 0, 0, 0, 0, kPmtPid, kMp3Pid}},
      {0, {0, kPmtPid, kAacPid, 0, kPmtPid, kMp3Pid}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing_pid);
    FrLogRecorder log;
    MemoryFileWriter out;
    FrTsContext context;
    const Bytes aac = Counting(100, 1), mp3 = Counting(100, 2);
    ASSERT_EQ(context.encode(&out, Audio(aac).get(), kH264, kAac), 0);
    // The lambda captures this flag by reference, so clearing it later lets the writes succeed
    // without replacing the function.
    bool failing = true;
    out.fails = [&](const std::string& chunk) {
      // Rebuilds the 13-bit PID from the packet header: the low 5 bits of byte 1 and all of byte
      // 2. For the PMT, 0x10 << 8 | 0x01 gives 0x1001.
      return failing && ((chunk[1] & 0x1F) << 8 | static_cast<uint8_t>(chunk[2])) == c.failing_pid;
    };
    // Repeated, because a context that remembered the new codecs after the first failure would
    // skip the tables on the second call.
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(context.encode(&out, Audio(mp3).get(), kH264, kMp3), ERROR_FILE_WRITE) << i;
    }
    EXPECT_TRUE(HasRecord(log, "error", "ts write ts packet failed. ret=1045"));
    // The failed tables must not leave a channel for the MP3 PID behind, so even a direct write to
    // it is refused.
    EXPECT_EQ(context.write_pes(&out, Audio(mp3).get(), kMp3Pid, FrTsStreamAudioMp3, false),
              ERROR_TS_CONTEXT_NOT_READY);
    EXPECT_TRUE(HasRecord(log, "error", "TS: no channel for pid=0x102, ret=3067"));

    failing = false;
    ASSERT_EQ(context.encode(&out, Audio(mp3).get(), kH264, kMp3), 0);
    std::vector<int> pids;
    for (size_t at = 0; at < out.bytes.size(); at += TS_PACKET_SIZE) {
      pids.push_back(tstest::PidOf(Bytes(out.bytes.begin() + static_cast<long>(at), out.bytes.end())));
    }
    EXPECT_EQ(pids, c.pids);
    // Each PID that carries PES packets must appear in a PMT written earlier in the same output.
    EXPECT_EQ(tstest::UndeclaredPesPids(out.bytes), std::vector<int>{});
    tstest::Read read(Bytes(out.bytes.begin(), out.bytes.end()));
    ASSERT_EQ(read.ret, 0);
    ASSERT_EQ(read.collector.pids, (std::vector<int>{kAacPid, kMp3Pid}));
    EXPECT_EQ(tstest::Payload(read.collector.messages[1].get()), mp3);
  }
}

TEST_F(Writing, WrittenMessagesReadBackWhole) {
  struct Sent {
    int stream_id;
    size_t size;
    int64_t dts, pts;
    bool pcr;
  } sent[] = {
      {0xE0, 5000, 0, 7200, true}, {0xC0, 1, 0, 0, false},       {0xE0, 183, 3600, 3600, false},
      {0xC0, 400, 1920, 1920, false}, {0xE0, 70000, 7200, 10800, false}, {0xE0, 184, 10800, 14400, false},
      {0xC0, 1500, 3840, 3840, false}, {0xE0, 1, 14400, 14400, true},
  };
  for (const Sent& s : sent) {
    // The size also serves as the second argument of Counting, and the same call rebuilds the
    // expected payload after reading. The sizes 183 and 184 lie at the edge of what one packet
    // holds behind its header.
    ASSERT_EQ(context.encode(&out.writer, Message(s.stream_id, Counting(s.size, static_cast<int>(s.size)), s.dts,
                                                  s.pts, s.pcr).get(),
                             kH264, kAac),
              0);
  }

  tstest::Read read(out.File());
  ASSERT_EQ(read.ret, 0);
  EXPECT_EQ(read.consumed, static_cast<int>(out.File().size()));
  std::vector<std::unique_ptr<FrTsMessage>> video = read.collector.On(kVideoPid);
  std::vector<std::unique_ptr<FrTsMessage>> audio = read.collector.On(kAacPid);
  // Above 65535 bytes the PES length is left out, so the next start ends that message.
  FrTsMessage* held = read.context.channel_of(kVideoPid)->message;
  // The last video message is one byte long and states its length, so it is complete on its own
  // and the channel holds nothing.
  EXPECT_EQ(held, nullptr);
  ASSERT_EQ(video.size(), 5u);
  ASSERT_EQ(audio.size(), 3u);
  // Each PID has its own index, because messages keep their order only within a PID: the
  // 70000-byte one is complete only when the next video message starts, whatever audio comes
  // between.
  size_t v = 0, a = 0;
  for (const Sent& s : sent) {
    FrTsMessage* m = s.stream_id == 0xE0 ? video[v++].get() : audio[a++].get();
    SCOPED_TRACE(s.size);
    EXPECT_EQ(tstest::Payload(m), Counting(s.size, static_cast<int>(s.size)));
    EXPECT_EQ(m->dts, s.dts);
    EXPECT_EQ(m->pts, s.pts);
    EXPECT_EQ(m->stream_id, s.stream_id);
  }
  EXPECT_TRUE(log.Texts("error").empty());
  EXPECT_FALSE(read.context.is_audio_only());
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// PAT, PMT and the PES packets of a video and an audio message, as the writer cuts them.
struct Program {
  // The tables come from a temporary context, so building them leaves no trace in the one used for
  // the PES packets.
  Program() {
    FrTsContext writer;
    std::unique_ptr<FrTsPacket> pat(FrTsPacket::make_pat_packet(&writer, 1, kPmtPid));
    std::unique_ptr<FrTsPacket> pmt(
        FrTsPacket::make_pmt_packet(&writer, 1, kPmtPid, kVideoPid, FrTsStreamVideoH264, kAacPid, FrTsStreamAudioAAC));
    tables = Join({tstest::EncodePacket(pat.get()).packet, tstest::EncodePacket(pmt.get()).packet});
  }
  Bytes Video(const Bytes& payload, int64_t dts) {
    // Video passes false as the last argument where Audio takes the default. In the reading tests
    // such a video message ends only when the next one on its PID starts, while an audio message
    // ends by itself. The counters are members, so the packets of successive calls continue one
    // sequence.
    return Concat(tstest::PesPackets(&context, kVideoPid, 0xE0, &video_cc, payload, -1, dts, dts, false));
  }
  Bytes Audio(const Bytes& payload, int64_t dts) {
    return Concat(tstest::PesPackets(&context, kAacPid, 0xC0, &audio_cc, payload, -1, dts, dts));
  }
  FrTsContext context;
  Bytes tables;
  uint8_t video_cc = 0, audio_cc = 0;
};

TEST(TsContextRead, ManyPacketsInOneCallRewindOnlyToThePacketThatEndsAMessage) {
  Program program;
  const Bytes first = Counting(300, 1), second = Counting(100, 2), frame = Counting(50, 3);
  const Bytes stream = Join({program.tables, program.Video(first, 0), program.Video(second, 3600),
                             program.Audio(frame, 0)});
  FrLogRecorder log;
  tstest::Read read(stream);
  ASSERT_EQ(read.ret, 0);
  // The packet that starts the second video message also ends the first. It must serve both and be
  // counted once, so consumed equals the length of the stream.
  EXPECT_EQ(read.consumed, static_cast<int>(stream.size()));
  // The first frame ends where the second starts; the second waits for a start yet to come.
  ASSERT_EQ(read.collector.pids, (std::vector<int>{kVideoPid, kAacPid}));
  EXPECT_EQ(tstest::Payload(read.collector.messages[0].get()), first);
  EXPECT_EQ(tstest::Payload(read.collector.messages[1].get()), frame);
  EXPECT_EQ(tstest::Payload(read.context.channel_of(kVideoPid)->message), second);
  EXPECT_TRUE(log.Texts("error").empty());
}

TEST(TsContextRead, BytesAPacketLeavesUnreadAreSkippedToItsEnd) {
  Program program;
  const Bytes frame = Counting(50, 4);
  // A reserved adaptation-field control: only the header is read, and the rest looks like packets.
  Bytes reserved = Join({Hex("47 01 01 00"), Repeat(0x47, 184)});
  // A PES that announces 10 bytes in a packet holding 170.
  Bytes longer = program.Audio(Counting(170, 5), 0);
  // The payload fills the packet exactly, 4 + 14 + 170 = 188, so there is no adaptation field and
  // the PES header starts at offset 4. The edits below rely on that.
  ASSERT_EQ(longer.size(), 188u);
  // Bytes 4 and 5 of the PES header hold its length. It becomes 18, the 8 header bytes that follow
  // it and 10 of payload, and the other 160 bytes must be skipped.
  longer[4 + 4] = 0x00;
  longer[4 + 5] = 10 + 8;
  const Bytes stream = Join({program.tables, reserved, longer, program.Audio(frame, 1920)});

  tstest::Read read(stream);
  ASSERT_EQ(read.ret, 0);
  EXPECT_EQ(read.consumed, static_cast<int>(stream.size()));
  // The reserved packet yields no message, and its 0x47 filler must not be taken for packet
  // starts.
  ASSERT_EQ(read.collector.messages.size(), 2u);
  EXPECT_EQ(tstest::Payload(read.collector.messages[0].get()), Counting(10, 5));
  EXPECT_EQ(tstest::Payload(read.collector.messages[1].get()), frame);
}

TEST(TsContextRead, AudioOnlyIsKnownOnceThePmtIsRead) {
  // A zero PID and type leave that stream out of the PMT. Only the table with audio and no video
  // makes the reader report audio only.
  struct Case {
    int16_t video_pid;
    int video_type;
    int16_t audio_pid;
    int audio_type;
    bool audio_only;
  } cases[] = {
      {kVideoPid, FrTsStreamVideoH264, kAacPid, FrTsStreamAudioAAC, false},
      {0, 0, kAacPid, FrTsStreamAudioAAC, true},
      {kVideoPid, FrTsStreamVideoH264, 0, 0, false},
  };
  for (const Case& c : cases) {
    FrTsContext writer;
    std::unique_ptr<FrTsPacket> pat(FrTsPacket::make_pat_packet(&writer, 1, kPmtPid));
    std::unique_ptr<FrTsPacket> pmt(
        FrTsPacket::make_pmt_packet(&writer, 1, kPmtPid, c.video_pid, c.video_type, c.audio_pid, c.audio_type));
    tstest::Read read(Join({tstest::EncodePacket(pat.get()).packet, tstest::EncodePacket(pmt.get()).packet}));
    ASSERT_EQ(read.ret, 0);
    EXPECT_EQ(read.context.is_audio_only(), c.audio_only) << c.video_type << " " << c.audio_type;
  }
}

TEST(TsContextRead, HandlerAndPacketFailuresStopTheRead) {
  Program program;
  const Bytes a = Counting(50, 6), b = Counting(60, 7);
  // Four packets: PAT, PMT and one for each audio message. The offsets below count on this.
  const Bytes good = Join({program.tables, program.Audio(a, 0), program.Audio(b, 1920)});
  {
    FrLogRecorder log;
    // The last argument is the code the handler returns. It must come back from the read
    // unchanged.
    tstest::Read read(good, 0, 42);
    EXPECT_EQ(read.ret, 42);
    EXPECT_TRUE(HasRecord(log, "error", "mpegts: handler ts message failed. ret=42"));
    // The read stopped behind the packet whose message the handler refused.
    EXPECT_EQ(read.consumed, 3 * TS_PACKET_SIZE);
  }
  {
    FrLogRecorder log;
    Bytes damaged = good;
    // Spoils the sync byte of the fourth packet. The third is read before it, so its message still
    // reaches the handler.
    damaged[3 * TS_PACKET_SIZE] = 0x48;
    tstest::Read read(damaged);
    EXPECT_EQ(read.ret, ERROR_TS_SYNC_BYTE);
    EXPECT_TRUE(HasRecord(log, "error", "mpegts: decode ts packet failed. ret=4013"));
    ASSERT_EQ(read.collector.messages.size(), 1u);
    EXPECT_EQ(tstest::Payload(read.collector.messages[0].get()), a);
  }
  {
    // A stream that ends inside a packet header.
    tstest::Read read(Bytes(good.begin(), good.begin() + 2 * TS_PACKET_SIZE + 3));
    // After the two tables only 3 bytes remain, one short of a packet header.
    EXPECT_EQ(read.ret, ERROR_TS_PACKET_HEADER);
  }
}

TEST(TsContext, StreamTypeNames) {
  // Type 0 has a name of its own, Reserved, while types the function does not list, such as 0x03
  // and 0x24, share the name Other.
  const std::pair<int, const char*> names[] = {{0, "Reserved"}, {0x04, "MP3"},   {0x0F, "AAC"},
                                               {0x10, "MP4"},   {0x11, "MP4A"},  {0x1B, "H.264"},
                                               {0x81, "AC3"},   {0x8A, "AudioDTS"}, {0x24, "Other"}, {0x03, "Other"}};
  for (const auto& n : names) EXPECT_EQ(fr_ts_stream_type_name(n.first), n.second) << n.first;
}

}  // namespace
