/*
 * Feeds hand-written audio tag bodies to the AAC and MP3 encoders and compares the bytes that
 * reach the file. Tests attach an encoder to an open writer, pass bodies through Tag and read the
 * result back with Written. An AAC sequence header has to come before the first frame, because the
 * ADTS header in front of a frame is built from it; MP3 frames need no such setup. Refusals show
 * in the return code, the recorded log text and a file that does not grow.
 */
#include "flowrelay/media/audio_file_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/file.h"
#include "fixtures/scratch_file.h"

namespace {

// Spaces may stand only between pairs, as "AF 01" gives two bytes. A lone last digit is dropped,
// and std::stoi throws on text that is not hex.
std::string Hex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      i++;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// The step of 5 is odd, so the values repeat only after 256 bytes and a lost or shifted byte shows
// up in a comparison.
std::string Counting(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; i++) out[i] = static_cast<char>(i * 5 + 1);
  return out;
}

bool Has(const FrLogRecorder& log, const std::string& level, const std::string& text) {
  for (const std::string& t : log.Texts(level)) {
    if (t == text) return true;
  }
  return false;
}

// The writer is declared after the path, so it is destroyed first. Written reads the file while
// the writer is still open, so the tests also rely on a write being visible at once.
struct AudioFile : public ::testing::Test {
  void SetUp() override { ASSERT_EQ(writer.open_truncate(path.Path()), 0); }
  std::string Written() { return fixtures::ReadWholeFile(path.Path()); }
  // Takes the body by value because the encoder is given a pointer to non-const bytes. An empty
  // body still yields a valid pointer, with size 0.
  template <class Encoder>
  int Tag(Encoder& encoder, std::string body) {
    return encoder.write_audio_tag(0, &body[0], static_cast<int>(body.size()));
  }

  FrLogRecorder log;
  fixtures::ScratchFile path{"", ".audio_file.out"};
  FrFileWriter writer;
};

TEST_F(AudioFile, AacFrameGoesOutBehindTheHeaderOfItsSequenceHeader) {
  FrAacEncoder aac;
  ASSERT_EQ(aac.attach_writer(&writer), 0);
  ASSERT_EQ(Tag(aac, Hex("AF 00 12 10")), 0);
  EXPECT_TRUE(Written().empty());
  EXPECT_EQ(aac.aac_object_type, 2);
  EXPECT_EQ(aac.aac_rate_index, 4);
  EXPECT_EQ(aac.aac_channel_config, 2);
  // 100 bytes and the 7 of the header make 107, stored as 0x0D << 3 | 0x60 >> 5 = 104 + 3.
  const std::string frame = Counting(100);
  ASSERT_EQ(Tag(aac, Hex("AF 01") + frame), 0);
  EXPECT_EQ(Written(), Hex("FF F1 50 80 0D 60 FC") + frame);
}

// The config bits are 5 of object type, 4 of rate index and 4 of channels: 12 10 reads as 2, 4, 2.
// The third header byte holds the profile, the rate index and the top channel bit, so only the
// 7-channel case sets its lowest bit.
TEST_F(AudioFile, ProfileRateAndChannelsComeFromTheLastSequenceHeader) {
  struct Case {
    const char* config;
    const char* header;  // frame of 1 byte: length 8
  } cases[] = {
      {"12 10", "FF F1 50 80 01 00 FC"},  // LC, 44100 Hz, stereo
      {"0D 88", "FF F1 2C 40 01 00 FC"},  // Main, 8000 Hz, mono
      {"2B 10", "FF F1 58 80 01 00 FC"},  // HE-AAC (5) at 24000 Hz is written as LC
      {"19 90", "FF F1 8C 80 01 00 FC"},  // SSR, 48000 Hz
      {"23 B8", "FF F1 DD C0 01 00 FC"},  // LTP (4) has no profile of its own; 22050 Hz, 7 channels
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    fixtures::ScratchFile one("", ".audio_file_profile.out");
    FrFileWriter w;
    ASSERT_EQ(w.open_truncate(one.Path()), 0);
    FrAacEncoder aac;
    ASSERT_EQ(aac.attach_writer(&w), 0);
    // A different config goes in first, so the expected header appears only if the second one
    // replaces it.
    ASSERT_EQ(Tag(aac, Hex("AF 00 12 10")), 0);
    ASSERT_EQ(Tag(aac, Hex("AF 00") + Hex(c.config)), 0);
    ASSERT_EQ(Tag(aac, Hex("AF 01 5A")), 0);
    EXPECT_EQ(fixtures::ReadWholeFile(one.Path()), Hex(c.header) + Hex("5A"));
  }
}

TEST_F(AudioFile, AacFramesUpToTheThirteenBitLengthAreWritten) {
  FrAacEncoder aac;
  ASSERT_EQ(aac.attach_writer(&writer), 0);
  ASSERT_EQ(Tag(aac, Hex("AF 00 12 10")), 0);
  // 8184 + 7 = 8191, the largest value that 13 bits hold.
  ASSERT_EQ(Tag(aac, Hex("AF 01") + Counting(8184)), 0);
  const std::string written = Written();
  ASSERT_EQ(written.size(), 8191u);
  const auto* h = reinterpret_cast<const unsigned char*>(written.data());
  // The length is spread over three bytes: 2 bits, then 8, then 3.
  EXPECT_EQ((h[3] & 3) << 11 | h[4] << 3 | h[5] >> 5, 8191);
  // One byte more would wrap the length and lose every frame after it.
  for (size_t size : {size_t{8185}, size_t{8191}, size_t{20000}}) {
    EXPECT_EQ(Tag(aac, Hex("AF 01") + Counting(size)), ERROR_AAC_WRITER_DECODE) << size;
  }
  EXPECT_TRUE(Has(log, "error", "aac frame of 8185B exceeds the adts frame length. ret=4007"));
  EXPECT_EQ(Written().size(), 8191u);
}

// One encoder serves all the cases, so none of them may leave a config behind: the first expects
// that no sequence header was seen, and config_seen is checked at the end.
TEST_F(AudioFile, AacBodiesThatCannotBeWrittenAreRefused) {
  FrAacEncoder aac;
  ASSERT_EQ(aac.attach_writer(&writer), 0);
  struct Case {
    std::string body;
    int ret;
    const char* record;
  } cases[] = {
      {Hex("AF 01 11 22"), ERROR_AAC_WRITER_DECODE, "aac no sequence header. ret=4007"},
      {Hex("2F 01 11"), ERROR_AAC_WRITER_DECODE, "aac required, format=2. ret=4007"},
      {Hex("AF"), ERROR_AAC_WRITER_DECODE, "aac decode aac_packet_type failed. ret=4007"},
      {Hex("AF 00 12"), ERROR_AAC_WRITER_DECODE, "aac decode sequence header failed. ret=4007"},
      {"", ERROR_STREAM_ATTACH, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tag(aac, c.body), c.ret) << c.body.size();
    if (c.record != nullptr) {
      EXPECT_TRUE(Has(log, "error", c.record)) << c.record;
    }
  }
  EXPECT_FALSE(aac.config_seen);
  EXPECT_TRUE(Written().empty());
}

TEST_F(AudioFile, Mp3FileIsAnEmptyTagAndThenTheFrames) {
  FrMp3Encoder mp3;
  ASSERT_EQ(mp3.attach_writer(&writer), 0);
  ASSERT_EQ(mp3.write_file_header(), 0);
  // The tag is 10 bytes of header, whose last byte gives the size 10, and then 10 zero bytes.
  // Frames therefore start at offset 20.
  EXPECT_EQ(Written(), Hex("49 44 33 03 00 00 00 00 00 0A") + std::string(10, '\0'));
  ASSERT_EQ(Tag(mp3, Hex("2F 55")), 0);
  ASSERT_EQ(Tag(mp3, Hex("2E FF FB 90 64")), 0);
  EXPECT_EQ(Written().substr(20), Hex("55 FF FB 90 64"));

  EXPECT_EQ(Tag(mp3, Hex("2F")), ERROR_MP3_WRITER_DECODE);
  EXPECT_TRUE(Has(log, "error", "mp3 decode aac_packet_type failed. ret=4009"));
  EXPECT_EQ(Tag(mp3, Hex("AF 01 55")), ERROR_MP3_WRITER_DECODE);
  EXPECT_TRUE(Has(log, "error", "mp3 required, format=10. ret=4009"));
  EXPECT_EQ(Tag(mp3, ""), ERROR_STREAM_ATTACH);
  // 20 bytes of tag, 1 and 4 of frames; the three refused bodies added nothing.
  EXPECT_EQ(Written().size(), 25u);
}

TEST_F(AudioFile, AWriterThatIsNotOpenIsRefusedAndTheAttachedOneStays) {
  FrFileWriter closed;
  FrAacEncoder aac;
  EXPECT_EQ(aac.attach_writer(&closed), ERROR_AAC_WRITER_NOT_OPEN);
  EXPECT_EQ(aac.writer, nullptr);
  ASSERT_EQ(aac.attach_writer(&writer), 0);
  EXPECT_EQ(aac.attach_writer(&closed), ERROR_AAC_WRITER_NOT_OPEN);
  EXPECT_EQ(aac.writer, &writer);

  FrMp3Encoder mp3;
  EXPECT_EQ(mp3.attach_writer(&closed), ERROR_MP3_WRITER_NOT_OPEN);
  EXPECT_EQ(mp3.writer, nullptr);
  EXPECT_EQ(log.Texts("warn"), (std::vector<std::string>{"stream is not open for encoder. ret=4006",
                                                          "stream is not open for encoder. ret=4006",
                                                          "stream is not open for encoder. ret=4008"}));
}

TEST_F(AudioFile, AFailedWriteIsTheResult) {
  FrAacEncoder aac;
  ASSERT_EQ(aac.attach_writer(&writer), 0);
  // Without the sequence header the frame would be refused before it got as far as the closed
  // writer.
  ASSERT_EQ(Tag(aac, Hex("AF 00 12 10")), 0);
  writer.close();
  EXPECT_EQ(Tag(aac, Hex("AF 01 11")), ERROR_FILE_WRITE);
}

}  // namespace
