/*
 * Feeds hand-built FLV tag bodies to the transport stream encoder and checks the file it writes,
 * both packet by packet and as messages read back through the demultiplexer. The fixture attaches
 * the encoder to an output file; tests send the codec configuration first and frames after it,
 * since a frame can be wrapped only with the configuration known. Tag times go in as milliseconds
 * and come back multiplied by 90. Refused tags and failed writes are followed by good ones to show
 * what the encoder's cache keeps. The last tests cover attaching writers and the muxer by itself.
 */
#include "flowrelay/media/ts_muxer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "flowrelay/log_recorder.h"
#include "flowrelay/media/avc_aac_codec.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/simple_buffer.h"
#include "flowrelay/media/ts_output.h"
#include "flowrelay/media/ts_psi.h"

namespace {

using tstest::Bytes;
using tstest::HasRecord;
using tstest::Hex;
using tstest::Join;
using tstest::Repeat;

constexpr int kVideoPid = 0x100;
constexpr int kAacPid = 0x101;
constexpr int kMp3Pid = 0x102;

using tstest::Counting;

// Big-endian length as AVC units carry it in FLV: 20 becomes 00 00 00 14.
Bytes Be32(size_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// FLV video bodies: frame type and codec, packet type, composition time, then the units with
// 4-byte lengths.
Bytes VideoBody(int head, int packet_type, int composition_time, const std::vector<Bytes>& units) {
  // The composition time takes three bytes, high byte first: 40 ms is 00 00 28. It is what sets
  // the PTS apart from the DTS.
  Bytes body = {static_cast<uint8_t>(head), static_cast<uint8_t>(packet_type),
                static_cast<uint8_t>(composition_time >> 16), static_cast<uint8_t>(composition_time >> 8),
                static_cast<uint8_t>(composition_time)};
  // An empty unit still gets its length field, 00 00 00 00, which the refusal tests use to make a
  // bad tag.
  for (const Bytes& u : units) body = Join({body, Be32(u.size()), u});
  return body;
}

// 4 + 16 = 20 bytes. AvcSequenceHeader states this as 00 14, and the 4 bytes of kPps as 00 04, so
// a change of size here needs a change there.
const Bytes kSps = Join({Hex("67 64 00 1F"), Counting(16, 0x20)});
const Bytes kPps = Hex("68 EE 3C 80");
// The second byte is the packet type: 00 marks this configuration, while the frames in the tests
// start with AF 01.
const Bytes kAacConfig = Hex("AF 00 12 10");

Bytes AvcSequenceHeader() {
  // The record declares one parameter set of each kind with a two-byte length before it. The low
  // two bits of its FF byte mean 4-byte unit lengths, matching what Be32 writes.
  Bytes record = Join({Hex("01 64 00 1F FF E1 00 14"), kSps, Hex("01 00 04"), kPps});
  return Join({Hex("17 00 00 00 00"), record});
}

// Members are destroyed in reverse order, so the encoder goes before the output whose writer it
// points to, and the log recorder outlives both.
struct Encoding : public ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(out.ret, 0);
    ASSERT_EQ(encoder.attach_writer(&out.writer), 0);
    // The made-up SPS above is no picture the parser could size.
    encoder.codec->sps_parse_enabled = false;
  }
  // The body is taken by value to give the encoder writable bytes. They are gone when the call
  // returns, so a message that waits for a later tag must hold its own copy.
  int Audio(int64_t ms, Bytes body) {
    return encoder.write_audio_tag(ms, reinterpret_cast<char*>(body.data()), static_cast<int>(body.size()));
  }
  int Video(int64_t ms, Bytes body) {
    return encoder.write_video_tag(ms, reinterpret_cast<char*>(body.data()), static_cast<int>(body.size()));
  }
  // The file as a reader sees it: messages that completed, and what still waits in its channel.
  std::unique_ptr<tstest::Read> ReadBack() { return std::unique_ptr<tstest::Read>(new tstest::Read(out.File())); }

  FrLogRecorder log;
  tstest::Output out;
  FrTsEncoder encoder;
};

TEST_F(Encoding, AacFramesGoOutAsAdtsBehindTheTables) {
  ASSERT_EQ(Audio(0, kAacConfig), 0);
  // The configuration by itself writes nothing; the tables come with the first frame.
  EXPECT_TRUE(out.File().empty());
  const Bytes frame = Counting(100);
  ASSERT_EQ(Audio(1000, Join({Hex("AF 01"), frame})), 0);

  std::vector<Bytes> packets = out.Packets();
  // PAT, PMT and one audio packet: 7 header bytes and 100 of data fit beside the PES header.
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(tstest::PidOf(packets[0]), 0);
  EXPECT_EQ(packets[1], tstest::Stuffed(tstest::kWrittenPmt));
  auto read = ReadBack();
  ASSERT_EQ(read->ret, 0);
  ASSERT_EQ(read->collector.pids, std::vector<int>{kAacPid});
  FrTsMessage* m = read->collector.messages[0].get();
  EXPECT_EQ(m->pts, 90000);
  EXPECT_EQ(m->dts, 90000);
  EXPECT_EQ(m->stream_id, 0xC0);
  // The ADTS length sits in 80 0D 7F: 0x0D << 3 is 104, plus 0x7F >> 5, which is 3, makes 107, the
  // 100 bytes and the 7-byte header.
  EXPECT_EQ(tstest::Payload(m), Join({Hex("FF F9 50 80 0D 7F FC"), frame}));
  // Audio beside video carries no PCR.
  EXPECT_EQ(packets[2][3] & 0x20, 0x20);
  // Byte 5 holds the adaptation field's flags only if that field is present, which the line before
  // establishes; 0x10 is the PCR flag.
  EXPECT_EQ(packets[2][5] & 0x10, 0);
}

TEST_F(Encoding, AKeyFrameGetsADelimiterAndTheParameterSets) {
  ASSERT_EQ(Video(0, AvcSequenceHeader()), 0);
  EXPECT_TRUE(out.File().empty());
  const Bytes idr = Join({Hex("65 88"), Counting(300)});
  ASSERT_EQ(Video(1000, VideoBody(0x17, 1, 0, {idr})), 0);
  // A frame that carries its own delimiter gets none inserted; its first unit takes the long code.
  const Bytes aud = Hex("09 10"), slice = Join({Hex("41 9A"), Counting(50)});
  // The composition time of 40 ms must show up as a PTS 40 * 90 = 3600 ticks after the DTS.
  ASSERT_EQ(Video(1040, VideoBody(0x27, 1, 40, {aud, slice})), 0);
  // Any other frame gets a delimiter, but parameter sets only before an IDR picture.
  ASSERT_EQ(Video(1080, VideoBody(0x27, 1, 0, {slice})), 0);

  auto read = ReadBack();
  ASSERT_EQ(read->ret, 0);
  std::vector<std::unique_ptr<FrTsMessage>> video = read->collector.On(kVideoPid);
  ASSERT_EQ(video.size(), 3u);
  // The long start code appears once, before the delimiter, and the units after it take the short
  // one.
  EXPECT_EQ(tstest::Payload(video[0].get()),
            Join({Hex("00 00 00 01 09 F0 00 00 01"), kSps, Hex("00 00 01"), kPps, Hex("00 00 01"), idr}));
  EXPECT_EQ(video[0]->dts, 90000);
  EXPECT_EQ(video[0]->pts, 90000);
  EXPECT_EQ(tstest::Payload(video[1].get()), Join({Hex("00 00 00 01"), aud, Hex("00 00 01"), slice}));
  EXPECT_EQ(video[1]->dts, 1040 * 90);
  EXPECT_EQ(video[1]->pts, 1040 * 90 + 3600);
  EXPECT_EQ(tstest::Payload(video[2].get()), Join({Hex("00 00 00 01 09 F0 00 00 01"), slice}));

  // Each frame's first packet carries a PCR equal to its DTS.
  std::vector<int64_t> pcrs;
  for (const Bytes& p : out.PacketsOn(kVideoPid)) {
    if (tstest::PcrOf(p) >= 0) pcrs.push_back(tstest::PcrOf(p));
  }
  // The key frame's 341 payload bytes need more than one packet, so finding exactly three values
  // also shows that its continuation carries no PCR.
  EXPECT_EQ(pcrs, (std::vector<int64_t>{90000, 1040 * 90, 1080 * 90}));
}

TEST_F(Encoding, AnMp3TagSwitchesTheTablesAndGoesOutUnchanged) {
  ASSERT_EQ(Audio(0, kAacConfig), 0);
  ASSERT_EQ(Audio(0, Join({Hex("AF 01"), Counting(100)})), 0);
  const Bytes mp3 = Join({Hex("FF FB 90 64"), Counting(200)});
  // An MP3 tag has a single header byte and no packet type, so the data starts right after 2F.
  ASSERT_EQ(Audio(26, Join({Hex("2F"), mp3})), 0);
  EXPECT_EQ(encoder.muxer->audio_codec, FrCodecAudioMP3);

  std::vector<Bytes> packets = out.Packets();
  // PAT, PMT and one AAC packet, then a new PAT and PMT, then two packets for the 204 MP3 bytes,
  // which do not fit in one. That puts the second pair of tables at indexes 3 and 4.
  ASSERT_EQ(packets.size(), 7u);
  EXPECT_EQ(tstest::PidOf(packets[3]), 0);
  EXPECT_EQ(tstest::PidOf(packets[4]), 0x1001);
  auto read = ReadBack();
  ASSERT_EQ(read->ret, 0);
  EXPECT_EQ(read->context.channel_of(kMp3Pid)->stream_type, FrTsStreamAudioMp3);
  std::vector<std::unique_ptr<FrTsMessage>> on_mp3 = read->collector.On(kMp3Pid);
  ASSERT_EQ(on_mp3.size(), 1u);
  EXPECT_EQ(tstest::Payload(on_mp3[0].get()), mp3);
  EXPECT_EQ(on_mp3[0]->pts, 26 * 90);
}

TEST_F(Encoding, UnitLengthsOutsideTheirBoundsAreRefused) {
  ASSERT_EQ(Audio(0, kAacConfig), 0);
  // 8184 bytes and the header fill the 13-bit frame length; one byte more would wrap it.
  ASSERT_EQ(Audio(0, Join({Hex("AF 01"), Counting(8184)})), 0);
  auto read = ReadBack();
  ASSERT_EQ(read->collector.messages.size(), 1u);
  const Bytes adts = tstest::Payload(read->collector.messages[0].get());
  // 8184 + 7 = 8191, which is 0x1FFF, the largest value 13 bits can hold.
  EXPECT_EQ((adts[3] & 3) << 11 | adts[4] << 3 | adts[5] >> 5, 0x1FFF);

  // Taken after the accepted frame, so the comparison below shows that the refused tags wrote
  // nothing.
  const size_t before = out.File().size();
  // 8185 + 7 = 8192 is the first length past the 13 bits and would be stored as 0.
  for (size_t size : {size_t{8185}, size_t{8191}, size_t{8192}}) {
    EXPECT_EQ(Audio(20, Join({Hex("AF 01"), Counting(size)})), ERROR_TS_AAC_FRAME_LENGTH) << size;
    EXPECT_TRUE(HasRecord(log, "error", "invalid aac frame length=" + std::to_string(size) + ", ret=3005"));
    // The refused frame leaves nothing behind for the next one.
    EXPECT_EQ(encoder.cache->audio_msg, nullptr);
  }
  // The lower bound: a tag with its two header bytes and no data is refused as well.
  EXPECT_EQ(Audio(20, Hex("AF 01")), ERROR_TS_AAC_FRAME_LENGTH);
  EXPECT_EQ(encoder.cache->audio_msg, nullptr);

  ASSERT_EQ(Video(0, AvcSequenceHeader()), 0);
  const Bytes slice = Join({Hex("41 9A"), Counting(50)});
  // The first unit is good and the second empty, so the refusal comes when part of the tag has
  // already been accepted; the whole tag must still be dropped.
  EXPECT_EQ(Video(40, VideoBody(0x27, 1, 0, {slice, Bytes()})), ERROR_TS_AVC_SAMPLE_LENGTH);
  EXPECT_TRUE(HasRecord(log, "error", "invalid avc sample length=0, ret=3006"));
  EXPECT_EQ(encoder.cache->video_msg, nullptr);
  EXPECT_EQ(out.File().size(), before);

  // The next frames go out alone, at their own times.
  ASSERT_EQ(Audio(43, Join({Hex("AF 01"), Counting(10)})), 0);
  ASSERT_EQ(Video(80, VideoBody(0x27, 1, 0, {slice})), 0);
  read = ReadBack();
  // The 8184-byte frame from the start, then these two; the refused tags add no message.
  ASSERT_EQ(read->collector.messages.size(), 3u);
  EXPECT_EQ(read->collector.messages[1]->pts, 43 * 90);
  // 7 header bytes and 10 of data, so nothing of a refused frame was put in front.
  EXPECT_EQ(tstest::Payload(read->collector.messages[1].get()).size(), 17u);
  EXPECT_EQ(read->collector.messages[2]->pts, 80 * 90);
  EXPECT_EQ(tstest::Payload(read->collector.messages[2].get()), Join({Hex("00 00 00 01 09 F0 00 00 01"), slice}));
}

TEST_F(Encoding, TagsThatCarryNoPictureWriteNothing) {
  ASSERT_EQ(Video(0, AvcSequenceHeader()), 0);
  // A video information frame, and the end of the sequence that ffmpeg writes last.
  EXPECT_EQ(Video(0, Hex("57 01")), 0);
  // Packet type 2 ends the sequence and holds no units; it must count as success, not as a bad
  // tag.
  EXPECT_EQ(Video(80, Hex("17 02 00 00 00")), 0);
  // Another codec: the demultiplexer refuses it, and its error is the result.
  EXPECT_EQ(Video(0, Hex("12 00 00 00 00")), ERROR_CODEC_DECODE);
  EXPECT_TRUE(HasRecord(log, "error", "http: ts codec demux video failed. ret=3001"));
  EXPECT_EQ(Audio(0, Hex("7F 00")), ERROR_CODEC_DECODE);
  EXPECT_TRUE(HasRecord(log, "error", "http: ts aac demux audio failed. ret=3001"));
  EXPECT_TRUE(out.File().empty());
}

TEST_F(Encoding, AFailedWriteKeepsTheMessageForTheNextTag) {
  ASSERT_EQ(Audio(0, kAacConfig), 0);
  const Bytes first = Counting(100, 1), second = Counting(100, 2);
  // One frame is written while the file is open, so the tables are already out and the failure
  // below falls on an audio message.
  ASSERT_EQ(Audio(0, Join({Hex("AF 01"), Counting(10)})), 0);
  // Closing the writer behind the encoder's back is what makes the next write fail.
  out.writer.close();
  EXPECT_EQ(Audio(1000, Join({Hex("AF 01"), first})), ERROR_FILE_WRITE);
  EXPECT_TRUE(HasRecord(log, "error", "hls encode audio failed. ret=1045"));
  ASSERT_NE(encoder.cache->audio_msg, nullptr);

  // Opened for append, because truncating would lose the tables and the first frame that the
  // reader needs.
  ASSERT_EQ(out.writer.open_for_append(out.path.Path()), 0);
  ASSERT_EQ(Audio(1023, Join({Hex("AF 01"), second})), 0);
  EXPECT_EQ(encoder.cache->audio_msg, nullptr);
  auto read = ReadBack();
  ASSERT_EQ(read->collector.messages.size(), 2u);
  FrTsMessage* both = read->collector.messages[1].get();
  // The joined message keeps the time of its first frame, 1000 * 90, not that of the tag at 1023
  // ms which finally got it written.
  EXPECT_EQ(both->pts, 90000);
  // Each frame keeps its own ADTS header, so a decoder can still split the joined payload.
  EXPECT_EQ(tstest::Payload(both),
            Join({Hex("FF F9 50 80 0D 7F FC"), first, Hex("FF F9 50 80 0D 7F FC"), second}));
}

// A tag refused halfway leaves none of its units, and none of its times, in a message that
// waits after a failed write.
TEST_F(Encoding, ARefusedTagLeavesNothingInTheMessageThatWaits) {
  ASSERT_EQ(Video(0, AvcSequenceHeader()), 0);
  const Bytes waiting = Join({Hex("41 9A"), Counting(40, 1)}), refused = Join({Hex("41 9A"), Counting(40, 2)}),
              next = Join({Hex("41 9A"), Counting(40, 3)});
  out.writer.close();
  EXPECT_EQ(Video(40, VideoBody(0x27, 1, 0, {waiting})), ERROR_FILE_WRITE);
  ASSERT_EQ(out.writer.open_for_append(out.path.Path()), 0);
  // The first unit is valid and the tag has its own times, 80 ms plus a composition time of 40, so
  // leftovers of either sort would be visible below.
  EXPECT_EQ(Video(80, VideoBody(0x27, 1, 40, {refused, Bytes()})), ERROR_TS_AVC_SAMPLE_LENGTH);
  ASSERT_NE(encoder.cache->video_msg, nullptr);
  // Still the waiting tag's 40 ms: the refused tag did not move the times.
  EXPECT_EQ(encoder.cache->video_msg->dts, 40 * 90);
  EXPECT_EQ(encoder.cache->video_msg->pts, 40 * 90);
  ASSERT_EQ(Video(120, VideoBody(0x27, 1, 0, {next})), 0);

  auto read = ReadBack();
  ASSERT_EQ(read->ret, 0);
  ASSERT_EQ(read->collector.messages.size(), 1u);
  const Bytes delimiter = Hex("00 00 00 01 09 F0 00 00 01");
  EXPECT_EQ(tstest::Payload(read->collector.messages[0].get()), Join({delimiter, waiting, delimiter, next}));
  // Unlike joined audio, the video message takes the DTS of the later tag, 120 ms, although its
  // payload begins with the picture sent at 40 ms.
  EXPECT_EQ(read->collector.messages[0]->dts, 120 * 90);
}

TEST(TsEncoderAttach, AnOpenWriterStaysOpenAndTheFileGoesOn) {
  FrLogRecorder log;
  tstest::Output out;
  // Exactly one packet long, so the packets written after it stay aligned to 188 bytes. Read as a
  // header, 0x47 0x47 gives PID (0x47 & 0x1F) << 8 | 0x47 = 0x0747, the first entry in the list
  // below.
  const Bytes prefix = Repeat(0x47, 188);
  ASSERT_EQ(out.writer.write_bytes(prefix.data(), 188, nullptr), 0);
  FrTsEncoder encoder;
  ASSERT_EQ(encoder.attach_writer(&out.writer), 0);
  EXPECT_TRUE(out.writer.is_open());
  EXPECT_EQ(encoder.writer, &out.writer);
  Bytes config = kAacConfig, frame = Join({Hex("AF 01"), Counting(20)});
  ASSERT_EQ(encoder.write_audio_tag(0, reinterpret_cast<char*>(config.data()), 4), 0);
  ASSERT_EQ(encoder.write_audio_tag(0, reinterpret_cast<char*>(frame.data()), 22), 0);
  ASSERT_EQ(encoder.write_audio_tag(23, reinterpret_cast<char*>(frame.data()), 22), 0);

  // Attached again, the same writer stays open and the tables start over.
  ASSERT_EQ(encoder.attach_writer(&out.writer), 0);
  EXPECT_TRUE(out.writer.is_open());
  // No configuration is sent again after the second attach, so the codec state has to survive it.
  ASSERT_EQ(encoder.write_audio_tag(46, reinterpret_cast<char*>(frame.data()), 22), 0);
  std::vector<Bytes> packets = out.Packets();
  // The prefix, two tables and two frames, then two tables and one frame.
  ASSERT_EQ(packets.size(), 8u);
  EXPECT_EQ(packets[0], prefix);
  std::vector<int> pids;
  for (const Bytes& p : packets) pids.push_back(tstest::PidOf(p));
  EXPECT_EQ(pids, (std::vector<int>{0x0747, 0, 0x1001, kAacPid, kAacPid, 0, 0x1001, kAacPid}));
  // The counter of the audio PID carries on over the new tables.
  EXPECT_EQ(packets[7][3] & 0x0F, 2);
  EXPECT_TRUE(log.Texts("error").empty());
}

TEST(TsEncoderAttach, AWriterThatIsNotOpenIsRefused) {
  FrLogRecorder log;
  FrFileWriter closed;
  FrTsEncoder encoder;
  EXPECT_EQ(encoder.attach_writer(&closed), ERROR_STREAM_NOT_OPEN);
  EXPECT_TRUE(HasRecord(log, "warn", "stream is not open for encoder. ret=3037"));
  // With no muxer set, a tag written after a refused attach ends at the assertion that the death
  // test below expects.
  EXPECT_EQ(encoder.muxer, nullptr);
  EXPECT_EQ(encoder.writer, nullptr);
}

TEST(TsEncoderAttach, AnotherWriterClosesThePreviousOne) {
  tstest::Output first("first.ts"), second("second.ts");
  FrTsEncoder encoder;
  ASSERT_EQ(encoder.attach_writer(&first.writer), 0);
  ASSERT_EQ(encoder.attach_writer(&second.writer), 0);
  // The encoder closes the writer it gives up, so a caller must not go on writing to the old one;
  // attaching the same writer again is the exception.
  EXPECT_FALSE(first.writer.is_open());
  EXPECT_TRUE(second.writer.is_open());
}

// Each statement runs in a child process and builds its own encoder there. The second one ignores
// the attach error on purpose, to show that a failed attach counts the same as none. The pattern
// is matched against the assertion text on stderr.
TEST(TsEncoderDeathTest, TagsBeforeASuccessfulAttachAreAContractViolation) {
  char body[] = {static_cast<char>(0xAF), 0x00, 0x12, 0x10};
  EXPECT_DEATH(
      {
        FrTsEncoder encoder;
        encoder.write_audio_tag(0, body, 4);
      },
      "muxer != nullptr");
  EXPECT_DEATH(
      {
        FrFileWriter closed;
        FrTsEncoder encoder;
        encoder.attach_writer(&closed);
        encoder.write_video_tag(0, body, 4);
      },
      "muxer != nullptr");
}

// Uses the muxer without an encoder and writes one message to two files in turn; writing does not
// use the message up.
TEST(TsMuxer, OpeningAPathStartsANewFileWithItsTables) {
  tstest::Output first("muxer_first.ts");
  fixtures::ScratchFile second("", ".muxer_second.ts");
  FrTsContext context;
  FrTSMuxer muxer(&first.writer, &context, FrCodecAudioAAC, 7);
  EXPECT_EQ(muxer.video_codec_id(), 7);
  std::unique_ptr<FrTsMessage> m(new FrTsMessage(nullptr, nullptr));
  m->stream_id = 0xC0;
  m->payload->append_bytes("abc", 3);
  ASSERT_EQ(muxer.write_audio_message(m.get()), 0);
  ASSERT_EQ(muxer.open_file(second.Path()), 0);
  EXPECT_EQ(muxer.path, second.Path());
  ASSERT_EQ(muxer.write_audio_message(m.get()), 0);
  // Still PAT, PMT and one audio packet: the second write left the first file alone.
  EXPECT_EQ(first.Packets().size(), 3u);
  const std::string bytes = fixtures::ReadWholeFile(second.Path());
  ASSERT_EQ(bytes.size(), 3u * TS_PACKET_SIZE);
  // Sync byte, unit start with PID 0, then payload only with counter 0. The counter is 0 although
  // the same context already served the first file. The length is given because the literal
  // contains a zero byte.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x47\x40\x00\x10", 4));
}

TEST(TsMuxer, StartCodesAreLongOnlyTheFirstTime) {
  FrSimpleBuffer payload;
  // The flag belongs to the caller. The first call sees false, writes the 4-byte code and sets it;
  // the second then writes 3 bytes, 7 in total. A new frame has to start with a cleared flag to
  // get the long code again.
  bool fresh_used = false;
  fr_avc_append_start_code(&payload, &fresh_used);
  EXPECT_TRUE(fresh_used);
  fr_avc_append_start_code(&payload, &fresh_used);
  EXPECT_EQ(std::string(payload.data_ptr(), payload.byte_count()), std::string("\0\0\0\1\0\0\1", 7));
}

}  // namespace
