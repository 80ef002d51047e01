/*
 * Feeds hand-built FLV tag bodies to FrAvcAacCodec and checks the units it hands back, the stream
 * facts it keeps, its return codes and its exact log text. In most tests a Demux pairs one codec
 * with one sample: the sample is reset before a body, while the codec carries its configurations
 * and learned NAL form on to the next. Order therefore matters, since media bodies that come
 * before their sequence header are skipped with a warning. Units point into the body passed in, so
 * that body must outlive the checks on its sample. The last tests cover the static FLV predicates
 * and the name tables.
 */
#include "flowrelay/media/avc_aac_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/codec_fixtures.h"
#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/media_bytes.h"
#include "share/sps/h264_sps.h"
#include "share/sps/nal_bit_reader.h"

namespace {

using media_bytes::Be32;
using media_bytes::Cat;
using media_bytes::Hex;
using media_bytes::Str;
using Body = media_bytes::Data;

Body Filled(int size, char value) { return Body(static_cast<size_t>(size), value); }

// Copies by length rather than up to a NUL, since NAL units may hold zero bytes. The body behind
// the sample must still be alive here.
std::string Unit(const FrCodecSample& s, int i) { return std::string(s.units[i].data, static_cast<size_t>(s.units[i].length)); }

// Baseline 320x240 from libx264, and a PPS.
const char kSps[] = "6742c00dd90141fb011000000300100000030320f142a480";
const char kPps[] = "68ce3c80";

// AVC sequence-header body around a decoder configuration record with one SPS and one PPS.
Body AvcSequenceHeader(int length_size_minus_one, const Body& sps = Hex(kSps), const Body& pps = Hex(kPps)) {
  // Profile, compatibility flags and level are copied from SPS bytes 1 to 3, so the SPS needs at
  // least four bytes. A length_size_minus_one of 3 gives FF, E1 is the reserved bits plus a count
  // of one SPS, and the 24 bytes of kSps give the size 00 18.
  Body record = {1, sps[1], sps[2], sps[3], static_cast<char>(0xFC | length_size_minus_one), static_cast<char>(0xE1),
                 static_cast<char>(sps.size() >> 8), static_cast<char>(sps.size())};
  record = Cat({record, sps, {1, static_cast<char>(pps.size() >> 8), static_cast<char>(pps.size())}, pps});
  // 17 is a key frame (1) of codec AVC (7), the next 00 marks a sequence header and the last three
  // bytes are the composition time. The record therefore starts at offset 5.
  return Cat({Hex("17 00 00 00 00"), record});
}

// One stream under test: codec state lasts from call to call, while sample describes the latest
// body.
struct Demux {
  FrAvcAacCodec codec;
  FrCodecSample sample;

  // Resets first because demuxing appends to the sample, so units of the previous body would
  // otherwise still be counted. A named, non-const body lands here uncopied, which lets a test
  // compare unit pointers with its own buffer.
  int Video(Body& body) {
    sample.reset_fields();
    return codec.demux_video(body.data(), static_cast<int>(body.size()), &sample);
  }
  // Takes temporaries and const bodies. The copy goes into held so that the sample's unit pointers
  // stay usable after the call; held.back() is non-const, so this calls the overload above and not
  // itself.
  int Video(const Body& body) {
    held.push_back(body);
    return Video(held.back());
  }
  int Audio(Body& body) {
    sample.reset_fields();
    return codec.demux_audio(body.data(), static_cast<int>(body.size()), &sample);
  }
  int Audio(const Body& body) {
    held.push_back(body);
    return Audio(held.back());
  }

  std::vector<Body> held;
};

// The audio defaults lie one past what their FLV bit fields can hold, so an unset field cannot be
// taken for a parsed one: 16 for the 4-bit codec, 4 for the 2-bit rate, 2 for the 1-bit size and
// type.
TEST(CodecSample, StartsResetAndFlagsTheNalTypesItIsGiven) {
  FrCodecSample s;
  EXPECT_EQ(s.unit_count, 0);
  EXPECT_EQ(s.avc_packet_type, 3);
  EXPECT_EQ(s.acodec, 16);
  EXPECT_EQ(s.sound_rate, 4);
  EXPECT_EQ(s.sound_size, 2);
  EXPECT_EQ(s.sound_type, 2);
  EXPECT_EQ(s.aac_packet_type, 2);
  EXPECT_EQ(s.units[5].length, 0);
  EXPECT_EQ(s.units[5].data, nullptr);

  Body units = Hex("09 f0 67 68 06 65 41");
  s.is_video = true;
  // An empty unit is accepted and counted but has no header byte to take a type from, so
  // first_unit_type stays 0 and the next unit can still set it.
  ASSERT_EQ(s.append_unit(units.data(), 0), 0);
  EXPECT_EQ(s.first_unit_type, 0);
  // Appends each byte as a unit of its own, which brings the count to 1 + 7 = 8. The first type is
  // 09 & 1F = 9 and later units do not replace it; 09, 67 with 68, and 65 account for the three
  // flags.
  for (int i = 0; i < 7; i++) ASSERT_EQ(s.append_unit(units.data() + i, 1), 0);
  EXPECT_EQ(s.unit_count, 8);
  EXPECT_EQ(s.first_unit_type, 9);
  EXPECT_TRUE(s.has_aud_unit);
  EXPECT_TRUE(s.has_sps_pps_unit);
  EXPECT_TRUE(s.has_idr_unit);

  // is_video is left unset here, so the byte 65 is plain audio data and must not be read as an IDR
  // header.
  FrCodecSample audio;
  ASSERT_EQ(audio.append_unit(units.data() + 5, 1), 0);
  EXPECT_FALSE(audio.has_idr_unit);
  EXPECT_EQ(audio.first_unit_type, 0);
}

TEST(AacDemux, SequenceHeaderThenRawFrame) {
  Demux d;
  FrLogRecorder log;
  // AF is codec 10, rate code 3, size 1, type 1. The configuration 12 10 reads in bits as 00010
  // 0100 0010: object type 2, rate index 4, two channels. A sequence header yields no unit.
  ASSERT_EQ(d.Audio(Hex("AF 00 12 10")), 0);
  EXPECT_TRUE(d.codec.has_aac_config());
  EXPECT_EQ(d.codec.aac_config_length, 2);
  EXPECT_EQ(std::string(d.codec.aac_config_data, 2), Str(Hex("12 10")));
  EXPECT_EQ(d.codec.aac_object_type, 2);
  EXPECT_EQ(d.codec.aac_rate_index, 4);
  EXPECT_EQ(d.codec.aac_channel_config, 2);
  EXPECT_EQ(d.codec.audio_codec, FrCodecAudioAAC);
  EXPECT_EQ(d.sample.aac_packet_type, 0);
  EXPECT_EQ(d.sample.unit_count, 0);

  Body frame = Cat({Hex("AF 01"), Filled(100, 0x21)});
  ASSERT_EQ(d.Audio(frame), 0);
  ASSERT_EQ(d.sample.unit_count, 1);
  // The unit points into the caller's buffer just past the two header bytes; nothing is copied.
  EXPECT_EQ(d.sample.units[0].data, frame.data() + 2);
  EXPECT_EQ(d.sample.units[0].length, 100);
  EXPECT_FALSE(d.sample.is_video);
  EXPECT_EQ(d.sample.acodec, FrCodecAudioAAC);
  EXPECT_EQ(d.sample.aac_packet_type, 1);
  EXPECT_EQ(d.sample.sound_rate, 3);
  EXPECT_EQ(d.sample.sound_size, 1);
  EXPECT_EQ(d.sample.sound_type, 1);
  EXPECT_TRUE(log.Texts("error").empty());
}

TEST(AacDemux, RateIndexRefinesTheSoundRateOnlyForTheRatesFlvNames) {
  // The rate index is the four bits after the 5-bit object type. 15 08 gives 10 (11025 Hz), 13 88
  // gives 7 (22050 Hz), 12 08 gives 4 (44100 Hz) and 11 88 gives 3 (48000 Hz).
  struct Case {
    const char* config;
    int sound_rate;
  };
  // Byte 0 of every body says code 0; 11025, 22050 and 44100 Hz replace it, 48000 Hz keeps it.
  for (const Case& c : {Case{"15 08", 1}, Case{"13 88", 2}, Case{"12 08", 3}, Case{"11 88", 0}}) {
    Demux d;
    // A2 is codec 10 with rate code 0 and sound type 0, so a nonzero rate on the raw frame that
    // follows can come only from the stored configuration.
    ASSERT_EQ(d.Audio(Cat({Hex("A2 00"), Hex(c.config)})), 0);
    ASSERT_EQ(d.Audio(Hex("A2 01 55")), 0);
    EXPECT_EQ(d.sample.sound_rate, c.sound_rate) << c.config;
    EXPECT_EQ(d.sample.sound_type, 0);
  }
}

// Without a configuration the frame is dropped with a warning, yet the return value is 0, so a
// caller that stops on errors carries on until the header arrives.
TEST(AacDemux, RawFrameBeforeSequenceHeaderIsIgnored) {
  Demux d;
  FrLogRecorder log;
  EXPECT_EQ(d.Audio(Hex("AF 01 21 22")), 0);
  EXPECT_EQ(d.sample.unit_count, 0);
  EXPECT_EQ(log.Texts("warn"), std::vector<std::string>{"aac ignore type=1 for no sequence header. ret=0"});
}

// A sequence header with no configuration bytes succeeds and clears what was stored. Raw frames
// after it are ignored, just as they are before the first header.
TEST(AacDemux, EmptySequenceHeaderDropsTheConfiguration) {
  Demux d;
  ASSERT_EQ(d.Audio(Hex("AF 00 12 10")), 0);
  ASSERT_EQ(d.Audio(Hex("AF 00")), 0);
  EXPECT_FALSE(d.codec.has_aac_config());
  EXPECT_EQ(d.Audio(Hex("AF 01 21")), 0);
  EXPECT_EQ(d.sample.unit_count, 0);
}

TEST(AacDemux, Mp3IsHandedToItsOwnOperation) {
  Demux d;
  FrLogRecorder log;
  Body body = Hex("2F 01 02 03");
  // The MP3 code is a signal to the caller and not a logged failure: demux_audio fills in the
  // codec, adds no unit, and leaves the same body to be passed to demux_mp3. MP3 has no packet
  // type byte, so its data starts at offset 1.
  EXPECT_EQ(d.Audio(body), ERROR_CODEC_AUDIO_MP3);
  EXPECT_TRUE(log.Records().empty());
  EXPECT_EQ(d.sample.acodec, FrCodecAudioMP3);
  ASSERT_EQ(d.codec.demux_mp3(body.data(), static_cast<int>(body.size()), &d.sample), 0);
  ASSERT_EQ(d.sample.unit_count, 1);
  EXPECT_EQ(d.sample.units[0].data, body.data() + 1);
  EXPECT_EQ(d.sample.units[0].length, 3);

  // A header byte without data succeeds and adds nothing. The sample was not reset in between, so
  // the count of 1 is still the earlier unit.
  Body lone = Hex("2F");
  EXPECT_EQ(d.codec.demux_mp3(lone.data(), 1, &d.sample), 0);
  EXPECT_EQ(d.sample.unit_count, 1);
}

TEST(AacDemux, BadBodiesAreRefused) {
  struct Case {
    const char* body;
    int ret;
    const char* record;
  };
  // An absent body is no error, while a body that breaks off or names another codec is. AF lacks
  // its packet type, AF 00 12 has one configuration byte where two are needed, and 02 10 decodes
  // to object type 0. Records carry their level as a first word, which Texts leaves out.
  const Case cases[] = {
      {"", 0, "trace no audio present, ignore it."},
      {"AF", ERROR_CODEC_DECODE, "error aac decode aac_packet_type failed. ret=3001"},
      {"1F 00 12", ERROR_CODEC_DECODE, "error aac only support mp3/aac codec. actual=1, ret=3001"},
      {"AF 00 12", ERROR_CODEC_DECODE, "error audio codec decode aac sequence header failed. ret=3001"},
      {"AF 00 02 10", ERROR_CODEC_DECODE,
       "error audio codec decode aac sequence header failed, adts object=0 invalid. ret=3001"},
  };
  for (const Case& c : cases) {
    Demux d;
    FrLogRecorder log;
    EXPECT_EQ(d.Audio(Hex(c.body)), c.ret) << c.body;
    EXPECT_EQ(log.Records(), std::vector<std::string>{c.record}) << c.body;
  }
  Demux d;
  // A null body counts as absent even when the size given with it is not zero.
  EXPECT_EQ(d.codec.demux_audio(nullptr, 5, &d.sample), 0);
}

TEST(AvcDemux, SequenceHeaderKeepsTheRecordAndParsesTheSps) {
  Demux d;
  FrLogRecorder log;
  Body body = AvcSequenceHeader(3);
  ASSERT_EQ(d.Video(body), 0);
  EXPECT_TRUE(d.codec.has_avc_config());
  // The stored copy is the decoder configuration record alone, without the five bytes of FLV
  // header in front of it.
  EXPECT_EQ(std::string(d.codec.avc_config_data, static_cast<size_t>(d.codec.avc_config_length)),
            Str(Body(body.begin() + 5, body.end())));
  EXPECT_EQ(d.codec.video_codec, 7);
  EXPECT_EQ(d.codec.profile_idc, 66);
  EXPECT_EQ(d.codec.level_idc, 13);
  // NAL_unit_length holds the length size minus one, as the record does, so 3 stands for 4-byte
  // lengths.
  EXPECT_EQ(d.codec.NAL_unit_length, 3);
  EXPECT_EQ(std::string(d.codec.sps_data, d.codec.sps_length), Str(Hex(kSps)));
  EXPECT_EQ(std::string(d.codec.pps_data, d.codec.pps_length), Str(Hex(kPps)));
  EXPECT_EQ(d.codec.picture_width, 320);
  EXPECT_EQ(d.codec.picture_height, 240);
  EXPECT_EQ(d.sample.avc_packet_type, 0);
  EXPECT_EQ(d.sample.frame_type, 1);
  EXPECT_TRUE(log.Records().empty());
}

TEST(AvcDemux, PictureSizeOfEveryFixtureSpsMatchesTheSharedParser) {
  const auto rows = fixtures::ReadTable("h264_sps.txt");
  // Without this check an empty table would let the loop, and so the test, pass with nothing
  // compared.
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    fixtures::Bytes annexb = fixtures::FromHex(row[5]);
    // The fixture is Annex-B with a 4-byte start code. Skipping 4 keeps the NAL header that the
    // codec expects, while the shared reader below starts at 5, behind that header.
    Body sps(annexb.begin() + 4, annexb.end());

    // Macroblock counts from the shared library's full SPS reader, scaling lists included.
    fixtures::Bytes rbsp;
    CNalBitReader nal(annexb.data() + 5, static_cast<int>(annexb.size()) - 5);
    while (nal.HasBytes()) rbsp.push_back(nal.ReadByte());
    BitsContext bc;
    Bits_Init(&bc, rbsp.data(), static_cast<int>(rbsp.size()) * 8);
    SpsInfo info;
    ASSERT_EQ(H264_ParseSps(&bc, &info), 0) << row[0];

    Demux d;
    ASSERT_EQ(d.Video(AvcSequenceHeader(3, sps)), 0) << row[0];
    // The codec reports whole macroblocks and applies no cropping, so 20 macroblocks give 320 and
    // a stream cropped for display still shows its coded size.
    EXPECT_EQ(d.codec.picture_width, info.mb_width * 16) << row[0];
    EXPECT_EQ(d.codec.picture_height, info.mb_height * 16) << row[0];
    EXPECT_EQ(d.codec.profile_idc, info.profile_idc) << row[0];
  }
}

TEST(AvcDemux, DecoderConfigurationErrorsKeepTheRecordCopy) {
  struct Case {
    const char* record;
    const char* text;
  };
  // The rows follow the parser through the record, each failing one step later. E2 announces two
  // SPS where one is taken, and 00 05 67 42 promises five bytes but brings two. An SPS of size 0
  // gets past the size steps, so the PPS errors can be reached with it. The rows that test SPS
  // content carry a complete PPS, so that nothing else is wrong: E7 sets the forbidden bit, 07 has
  // nal_ref_idc 0 and 68 is type 8.
  const Case cases[] = {
      {"01 42 c0 0d ff", "avc decode sequenc header failed. ret=3001"},
      {"01 42 c0 0d fe e1", "sps lengthSizeMinusOne should never be 2. ret=3001"},
      {"01 42 c0 0d ff e2", "avc decode sequenc header sps failed. ret=3001"},
      {"01 42 c0 0d ff e1 00", "avc decode sequenc header sps size failed. ret=3001"},
      {"01 42 c0 0d ff e1 00 05 67 42", "avc decode sequenc header sps data failed. ret=3001"},
      {"01 42 c0 0d ff e1 00 00", "avc decode sequenc header pps failed. ret=3001"},
      {"01 42 c0 0d ff e1 00 00 01 00", "avc decode sequenc header pps size failed. ret=3001"},
      {"01 42 c0 0d ff e1 00 00 01 00 02 68", "avc decode sequenc header pps data failed. ret=3001"},
      {"01 42 c0 0d ff e1 00 01 e7 01 00 01 68", "forbidden_zero_bit shall be equal to 0. ret=3001"},
      {"01 42 c0 0d ff e1 00 01 07 01 00 01 68", "for sps, nal_ref_idc shall be not be equal to 0. ret=3001"},
      {"01 42 c0 0d ff e1 00 01 68 01 00 01 68", "for sps, nal_unit_type shall be equal to 7. ret=3001"},
      {"01 42 c0 0d ff e1 00 03 67 42 c0 01 00 01 68", "sps shall atleast 3bytes. ret=3001"},
      {"01 42 c0 0d ff e1 00 04 67 00 c0 0d 01 00 01 68", "sps the profile_idc invalid. ret=3001"},
      {"01 42 c0 0d ff e1 00 04 67 42 c1 0d 01 00 01 68", "sps the flags invalid. ret=3001"},
      {"01 42 c0 0d ff e1 00 04 67 42 c0 00 01 00 01 68", "sps the level_idc invalid. ret=3001"},
  };
  for (const Case& c : cases) {
    Demux d;
    FrLogRecorder log;
    Body record = Hex(c.record);
    EXPECT_EQ(d.Video(Cat({Hex("17 00 00 00 00"), record})), ERROR_CODEC_DECODE) << c.record;
    EXPECT_EQ(log.Texts("error"), std::vector<std::string>{c.text}) << c.record;
    // The record is copied before it is parsed, so has_avc_config is true even after a failure. It
    // tells that a header was seen, not that it was usable.
    EXPECT_TRUE(d.codec.has_avc_config()) << c.record;
    EXPECT_EQ(std::string(d.codec.avc_config_data, static_cast<size_t>(d.codec.avc_config_length)), Str(record));
  }
}

// An SPS payload cut off inside its Exp-Golomb fields ends the parse with the bit-stream error.
TEST(AvcDemux, SpsCutShortGivesTheBitStreamErrorWithoutARecord) {
  Demux d;
  Body sps = Hex(kSps);
  // Leaves 67 42 c0 0d d9 01. The last two bytes decode as the values 0, 0, 2 and 3 and a zero
  // flag, and the data then ends inside the width code 00001 0100 (19, so 20 macroblocks). The
  // record carries the shortened size, so its own framing is still valid.
  sps.resize(6);
  FrLogRecorder log;
  EXPECT_EQ(d.Video(AvcSequenceHeader(3, sps)), ERROR_BITSTREAM_EXHAUSTED);
  EXPECT_TRUE(log.Records().empty());

  // With SPS parsing switched off the same header is accepted, and the picture size simply stays
  // 0.
  Demux off;
  off.codec.sps_parse_enabled = false;
  EXPECT_EQ(off.Video(AvcSequenceHeader(3, sps)), 0);
  EXPECT_EQ(off.codec.picture_width, 0);
}

// A picture width code near 2^31 would overflow the size in pixels.
TEST(AvcDemux, PictureSizeBeyondTheIntRangeIsRefused) {
  fixtures::BitWriter w;
  // The width code means 2^30 + 6 macroblocks, or 2^34 + 96 pixels. Cut to 32 bits that would be
  // 96, which looks like a normal width, so the range has to be checked before the value is
  // narrowed.
  w.U(8, 66).U(8, 0xC0).U(8, 13).Ue(0).Ue(0).Ue(0).Ue(0).Ue(1).U(1, 0).Ue((1u << 30) + 5).Ue(14).Trailing();
  Body sps = {0x67};
  // The long Exp-Golomb code starts with 30 zero bits, which puts zero bytes in a row into the
  // payload, so it must be escaped before the codec strips emulation prevention again.
  for (uint8_t b : fixtures::Escape(w.bytes())) sps.push_back(static_cast<char>(b));
  Demux d;
  FrLogRecorder log;
  EXPECT_EQ(d.Video(AvcSequenceHeader(3, sps)), ERROR_CODEC_DECODE);
  EXPECT_EQ(log.Texts("error"), std::vector<std::string>{"sps the picture size invalid. ret=3001"});
  EXPECT_EQ(d.codec.picture_width, 0);
}

// Captures the payload that the SPS header check hands on.
class RbspProbe : public FrAvcAacCodec {
 public:
  // Replaces the parsing of the fields, so payloads here need not be a real SPS. Even a profile
  // byte of 00 passes, because returning 0 lets demux_video succeed.
  int parse_sps_rbsp(char* rbsp, int nb_rbsp) override {
    seen.assign(rbsp, rbsp + nb_rbsp);
    return 0;
  }
  Body seen;
};

TEST(AvcDemux, EmulationPreventionCountRestartsAfterARemovedByte) {
  struct Case {
    const char* payload;
    const char* rbsp;
  };
  // A 03 is dropped only behind two zeros, also when it is the last byte. In the fourth row the
  // first 03 goes, and the second stays because no zeros stand directly before it any more.
  const Case cases[] = {
      {"00 00 03 01", "00 00 01"},
      {"00 00 03 00 00 03 01", "00 00 00 00 01"},
      // The zero after a removed 03 starts a new count, so the next 03 follows only one zero.
      {"00 00 03 00 03 01", "00 00 00 03 01"},
      {"00 00 03 03 00 00 03", "00 00 03 00 00"},
      {"42 00 00 03", "42 00 00"},
  };
  for (const Case& c : cases) {
    RbspProbe codec;
    FrCodecSample sample;
    Body body = AvcSequenceHeader(3, Cat({Hex("67"), Hex(c.payload)}));
    ASSERT_EQ(codec.demux_video(body.data(), static_cast<int>(body.size()), &sample), 0);
    EXPECT_EQ(Str(codec.seen), Str(Hex(c.rbsp))) << c.payload;
  }
}

TEST(AvcDemux, InfoFramesAndOtherCodecs) {
  Demux d;
  FrLogRecorder log;
  // Frame type 5 is an info frame: it is skipped with a warning and return value 0, even though
  // its codec is AVC. The 12 below has codec 2, which is an error and leaves video_codec
  // untouched.
  EXPECT_EQ(d.Video(Hex("57 01 00 00 00 11")), 0);
  EXPECT_EQ(d.sample.unit_count, 0);
  EXPECT_EQ(d.sample.frame_type, 5);
  EXPECT_EQ(log.Texts("warn"), std::vector<std::string>{"avc igone the info frame, ret=0"});
  EXPECT_EQ(d.Video(Hex("12 01 00 00 00 11")), ERROR_CODEC_DECODE);
  EXPECT_EQ(log.Texts("error"),
            std::vector<std::string>{"avc only support video h.264/avc codec. actual=2, ret=3001"});
  EXPECT_EQ(d.codec.video_codec, 0);
  // This body ends inside the three composition time bytes and fails, whereas the fully empty body
  // on the next line is accepted and still marks the sample as video.
  EXPECT_EQ(d.Video(Hex("17 01 00")), ERROR_CODEC_DECODE);
  EXPECT_EQ(d.Video(Body()), 0);
  EXPECT_TRUE(d.sample.is_video);
}

TEST(AvcDemux, NalUnitsBeforeTheDecoderConfigurationAreIgnored) {
  Demux d;
  FrLogRecorder log;
  // The payload is a well-formed length-prefixed unit, so the missing configuration is the one
  // reason why it yields nothing.
  EXPECT_EQ(d.Video(Hex("27 01 00 00 00 00 00 00 02 41 AA")), 0);
  EXPECT_EQ(d.sample.unit_count, 0);
  EXPECT_EQ(log.Texts("warn"), std::vector<std::string>{"avc ignore type=1 for no sequence header. ret=0"});
}

TEST(AvcDemux, CompositionTimeIsReadUnsigned) {
  Demux d;
  ASSERT_EQ(d.Video(AvcSequenceHeader(3)), 0);
  // Read as a signed 24-bit number, FF FF FF would be -1; the codec gives 2^24 - 1.
  ASSERT_EQ(d.Video(Hex("27 01 FF FF FF 00 00 00 02 41 AA")), 0);
  EXPECT_EQ(d.sample.composition_time, 16777215);
  EXPECT_EQ(d.sample.frame_type, 2);
}

TEST(AvcDemux, AnnexBBody) {
  Demux d;
  ASSERT_EQ(d.Video(AvcSequenceHeader(3)), 0);
  // As a length, 00 00 00 01 would cover 65 and leave AA over, so only the Annex-B reading fits.
  // The unit starts at 5 + 4 = 9.
  Body body = Hex("17 01 00 00 00 00 00 00 01 65 AA");
  ASSERT_EQ(d.Video(body), 0);
  ASSERT_EQ(d.sample.unit_count, 1);
  EXPECT_EQ(d.sample.units[0].data, body.data() + 9);
  EXPECT_EQ(Unit(d.sample, 0), Str(Hex("65 AA")));
  EXPECT_TRUE(d.sample.has_idr_unit);
  EXPECT_EQ(d.codec.nalu_format, 1);

  // The extra zero before the second start code belongs to that code, so the first unit is 41 01.
  // The start code at the very end has nothing behind it and gives no unit. As a length, 00 00 01
  // 41 is 321, far more than the body holds.
  ASSERT_EQ(d.Video(Hex("27 01 00 00 00 00 00 01 41 01 00 00 00 01 06 07 00 00 01")), 0);
  ASSERT_EQ(d.sample.unit_count, 2);
  EXPECT_EQ(Unit(d.sample, 0), Str(Hex("41 01")));
  EXPECT_EQ(Unit(d.sample, 1), Str(Hex("06 07")));
  EXPECT_EQ(d.codec.nalu_format, 1);
}

TEST(AvcDemux, LengthPrefixedBodyFixesTheFormat) {
  Demux d;
  ASSERT_EQ(d.Video(AvcSequenceHeader(3)), 0);
  Body body = Hex("17 01 00 00 00 00 00 00 02 65 AA");
  ASSERT_EQ(d.Video(body), 0);
  ASSERT_EQ(d.sample.unit_count, 1);
  EXPECT_EQ(d.sample.units[0].data, body.data() + 9);
  EXPECT_EQ(d.sample.units[0].length, 2);
  EXPECT_EQ(d.codec.nalu_format, 2);

  // A body that only Annex-B can read teaches it back.
  FrLogRecorder log;
  ASSERT_EQ(d.Video(Hex("17 01 00 00 00 00 00 00 01 65 AA")), 0);
  ASSERT_EQ(d.sample.unit_count, 1);
  EXPECT_EQ(Unit(d.sample, 0), Str(Hex("65 AA")));
  EXPECT_EQ(d.codec.nalu_format, 1);
  EXPECT_TRUE(log.Records().empty());

  // Three bytes are promised and two are there, and no start code exists either. When both
  // readings fail, the error is the length-prefixed one and the learned form stays as it was.
  EXPECT_EQ(d.Video(Hex("17 01 00 00 00 00 00 00 03 65 AA")), ERROR_CODEC_DECODE);
  EXPECT_EQ(log.Texts("error"), std::vector<std::string>{"avc decode NALU data failed. ret=3001"});
  EXPECT_EQ(d.codec.nalu_format, 1);
}

// Two bodies that both readings take whole: with 4-byte lengths, a first length of 256 to 511
// begins the body with 00 00 01, an Annex-B start code. An Annex-B picture behind a 3-byte start
// code whose unit is 257 + its header byte long (358 bytes for an IDR header 65) reads as one
// length-prefixed unit without that header byte; a length-prefixed body whose first length is
// 300 (00 00 01 2C) reads as one Annex-B unit beginning 2C. Such a body is read in the form the
// stream has shown and changes nothing; an undetermined stream takes FLV's own length prefixes.
TEST(AvcDemux, BodiesThatParseBothWaysKeepTheLearnedForm) {
  // The filler holds no zero byte, so neither reading can meet a start code inside a unit.
  const Body idr = Cat({Hex("65 88 84"), Filled(355, 0x5A)});
  const Body annexb = Cat({Hex("17 01 00 00 00 00 00 01"), idr});
  const Body first = Cat({Hex("65 88 84"), Filled(297, 0x5A)});
  const Body second = Hex("65 11 22");
  const Body prefixed = Cat({Hex("17 01 00 00 00"), Be32(300), first, Be32(3), second});
  const Body annexb_only = Hex("17 01 00 00 00 00 00 00 01 65 AA");
  const Body prefixed_only = Hex("17 01 00 00 00 00 00 00 02 65 AA");

  // The units each reading gives: offsets in the body and lengths.
  using Units = std::vector<std::pair<int, int>>;
  // The annexb body has 5 + 3 + 358 = 366 bytes. Read as a length, 00 00 01 65 is 357, exactly
  // what remains from offset 9. The prefixed body has 5 + 4 + 300 + 4 + 3 = 316 bytes, so its
  // second unit starts at 313, and as one Annex-B unit it runs from 8 for 308 bytes.
  const Units idr_as_annexb = {{8, 358}};
  const Units idr_as_prefixed = {{9, 357}};
  const Units prefixed_as_prefixed = {{9, 300}, {313, 3}};
  const Units prefixed_as_annexb = {{8, 308}};

  struct Case {
    const Body* teacher;  // null: nothing learned yet
    int learned;
    const Body* body;
    const Units* units;
  };
  const Case cases[] = {
      {nullptr, 0, &annexb, &idr_as_prefixed},
      {nullptr, 0, &prefixed, &prefixed_as_prefixed},
      {&annexb_only, 1, &annexb, &idr_as_annexb},
      {&annexb_only, 1, &prefixed, &prefixed_as_annexb},
      {&prefixed_only, 2, &annexb, &idr_as_prefixed},
      {&prefixed_only, 2, &prefixed, &prefixed_as_prefixed},
  };
  ASSERT_EQ(annexb.size(), 366u);
  for (const Case& c : cases) {
    const std::string name = std::string(c.teacher == nullptr ? "fresh" : c.learned == 1 ? "annexb" : "prefixed") +
                             (c.body == &annexb ? " then annexb" : " then prefixed");
    Demux d;
    ASSERT_EQ(d.Video(AvcSequenceHeader(3)), 0);
    if (c.teacher != nullptr) {
      ASSERT_EQ(d.Video(*c.teacher), 0) << name;
    }
    ASSERT_EQ(d.codec.nalu_format, c.learned) << name;
    // The second round shows that reading an ambiguous body left no trace that would change how
    // the same body is read next time.
    for (int round = 0; round < 2; round++) {
      FrLogRecorder log;
      // A non-const copy goes through the overload that does not copy again, so the offsets below
      // can be taken against this buffer.
      Body body = *c.body;
      ASSERT_EQ(d.Video(body), 0) << name;
      Units got;
      for (int i = 0; i < d.sample.unit_count; i++) {
        got.emplace_back(static_cast<int>(d.sample.units[i].data - body.data()), d.sample.units[i].length);
      }
      EXPECT_EQ(got, *c.units) << name;
      EXPECT_EQ(d.codec.nalu_format, c.learned) << name;
      EXPECT_TRUE(log.Records().empty()) << name;
    }
  }

  // Only a body that one reading alone takes teaches its form, in either direction.
  Demux d;
  ASSERT_EQ(d.Video(AvcSequenceHeader(3)), 0);
  ASSERT_EQ(d.Video(annexb), 0);
  ASSERT_EQ(d.Video(annexb_only), 0);
  ASSERT_EQ(d.codec.nalu_format, 1);
  FrLogRecorder log;
  // Going from Annex-B to length prefixes logs a warning, while the way back, tested earlier, is
  // silent.
  ASSERT_EQ(d.Video(prefixed_only), 0);
  EXPECT_EQ(d.codec.nalu_format, 2);
  EXPECT_EQ(log.Texts("warn"), std::vector<std::string>{"hls avc payload change from annexb to ibmf format."});
  ASSERT_EQ(d.Video(annexb_only), 0);
  EXPECT_EQ(d.codec.nalu_format, 1);
}

TEST(AvcDemux, LengthPrefixedWidths) {
  struct Case {
    int length_size_minus_one;
    const char* nalus;
    int ret;
    const char* record;
  };
  // The first two rows carry the same units behind 1-byte and 2-byte lengths. Both 80 and 00 05
  // claim more than is left, but the length byte with its top bit set gets the Annex-B hint
  // instead. The last row ends two bytes into a 4-byte length.
  const Case cases[] = {
      {0, "02 41 AA 01 06", 0, ""},
      {1, "00 02 41 AA 00 01 06", 0, ""},
      {0, "80 41", ERROR_CODEC_DECODE, "maybe stream is AnnexB format. ret=3001"},
      {1, "00 05 41 AA", ERROR_CODEC_DECODE, "avc decode NALU data failed. ret=3001"},
      {3, "00 00 00 02 41 AA 00 00", ERROR_CODEC_DECODE, "avc decode NALU size failed. ret=3001"},
  };
  for (const Case& c : cases) {
    Demux d;
    ASSERT_EQ(d.Video(AvcSequenceHeader(c.length_size_minus_one)), 0);
    FrLogRecorder log;
    EXPECT_EQ(d.Video(Cat({Hex("27 01 00 00 00"), Hex(c.nalus)})), c.ret) << c.nalus;
    if (c.ret == 0) {
      ASSERT_EQ(d.sample.unit_count, 2) << c.nalus;
      EXPECT_EQ(Unit(d.sample, 0), Str(Hex("41 AA")));
      EXPECT_EQ(Unit(d.sample, 1), Str(Hex("06")));
      EXPECT_TRUE(log.Records().empty());
    } else {
      EXPECT_EQ(log.Texts("error"), std::vector<std::string>{c.record}) << c.nalus;
    }
  }
}

TEST(AvcDemux, LengthSizeTwoIsRefusedButItsRecordKept) {
  Demux d;
  FrLogRecorder log;
  EXPECT_EQ(d.Video(AvcSequenceHeader(2)), ERROR_CODEC_DECODE);
  EXPECT_TRUE(d.codec.has_avc_config());
  // The refused record still counts as a configuration, so this body is not skipped with return
  // value 0 as it would be without a header; it fails, even with no payload at all.
  EXPECT_EQ(d.Video(Hex("17 01 00 00 00")), ERROR_CODEC_DECODE);
  EXPECT_EQ(d.Video(Hex("17 01 00 00 00 41 AA")), ERROR_CODEC_DECODE);
  EXPECT_EQ(d.sample.unit_count, 0);
}

TEST(AvcDemux, MoreThan128UnitsAreRefused) {
  Demux d;
  ASSERT_EQ(d.Video(AvcSequenceHeader(0)), 0);
  Body body = Hex("27 01 00 00 00");
  for (int i = 0; i < 129; i++) body.insert(body.end(), {1, 0x41});
  FrLogRecorder log;
  EXPECT_EQ(d.Video(body), ERROR_CODEC_DECODE);
  // The first 128 units stay in the sample after the failure, so callers must go by the return
  // value and not by the count.
  EXPECT_EQ(d.sample.unit_count, 128);
  EXPECT_EQ(log.Texts("error"), (std::vector<std::string>{"hls decode samples error, exceed the max count: 128, ret=3001",
                                                          "avc add video sample failed. ret=3001"}));

  Body annexb = Hex("27 01 00 00 00");
  // Read as lengths, 00 00 01 41 skips 321 bytes and the next four bytes ask for far more than
  // remains, so only the Annex-B path reaches the limit here.
  for (int i = 0; i < 129; i++) annexb.insert(annexb.end(), {0, 0, 1, 0x41});
  Demux a;
  ASSERT_EQ(a.Video(AvcSequenceHeader(3)), 0);
  EXPECT_EQ(a.Video(annexb), ERROR_CODEC_DECODE);
  EXPECT_EQ(a.sample.unit_count, 128);
}

TEST(FlvCodec, BodyPredicates) {
  Body avc_header = Hex("17 00");
  Body avc_inter = Hex("27 01");
  Body aac_header = Hex("AF 00");
  Body aac_raw = Hex("AF 01");
  Body vp6 = Hex("44");
  Body bad_frame_type = Hex("64");
  EXPECT_TRUE(FrFlvCodec::body_is_keyframe(avc_header.data(), 2));
  EXPECT_FALSE(FrFlvCodec::body_is_keyframe(avc_inter.data(), 2));
  EXPECT_TRUE(FrFlvCodec::body_is_avc(avc_inter.data(), 2));
  EXPECT_TRUE(FrFlvCodec::body_is_avc_sequence_header(avc_header.data(), 2));
  // The packet type sits in the second byte, so one byte is not enough to recognise a sequence
  // header.
  EXPECT_FALSE(FrFlvCodec::body_is_avc_sequence_header(avc_header.data(), 1));
  EXPECT_FALSE(FrFlvCodec::body_is_avc_sequence_header(avc_inter.data(), 2));
  EXPECT_TRUE(FrFlvCodec::body_is_aac(aac_raw.data(), 2));
  EXPECT_TRUE(FrFlvCodec::body_is_aac_sequence_header(aac_header.data(), 2));
  EXPECT_FALSE(FrFlvCodec::body_is_aac_sequence_header(aac_raw.data(), 2));
  EXPECT_TRUE(FrFlvCodec::body_is_valid_video(vp6.data(), 1));
  // The high half of AF is 10 and that of 64 is 6, neither a valid frame type, while 44 is frame
  // type 4 with codec 4. Sizes of zero or less give false and not an error.
  EXPECT_FALSE(FrFlvCodec::body_is_valid_video(aac_raw.data(), 2));
  EXPECT_FALSE(FrFlvCodec::body_is_valid_video(bad_frame_type.data(), 1));
  EXPECT_FALSE(FrFlvCodec::body_is_avc(avc_header.data(), 0));
  EXPECT_FALSE(FrFlvCodec::body_is_aac(aac_raw.data(), -1));
}

TEST(CodecNames, ConversionsAndNames) {
  const int object_types[] = {1, 2, 3, 0, 0};
  for (int profile = 0; profile < 5; profile++) {
    EXPECT_EQ(fr_aac_profile_to_object_type(profile), object_types[profile]);
  }
  // Object types 5 and 29 both map to profile 1 and unknown ones to 3, so the conversion does not
  // round-trip: 5 becomes 1, and 1 becomes object type 2.
  const int profiles[][2] = {{1, 0}, {2, 1}, {5, 1}, {29, 1}, {3, 2}, {4, 3}, {0, 3}};
  for (const auto& p : profiles) EXPECT_EQ(fr_aac_object_type_to_profile(p[0]), p[1]);
  EXPECT_EQ(fr_codec_video_name(7), "H264");
  EXPECT_EQ(fr_codec_video_name(4), "VP6");
  EXPECT_EQ(fr_codec_audio_name(10), "AAC");
  EXPECT_EQ(fr_codec_aac_profile_name(1), "LC");
  EXPECT_EQ(fr_codec_aac_object_name(29), "HEv2");
  // 578 is 66 + 512, the Baseline profile with an extra bit that marks it as constrained. Levels
  // are ten times their name, so 31 is 3.1.
  EXPECT_EQ(fr_codec_avc_profile_name(578), "Baseline(Constrained)");
  EXPECT_EQ(fr_codec_avc_level_name(31), "3.1");
  EXPECT_EQ(fr_codec_avc_nalu_name(9), "AccessUnitDelimiter");
  EXPECT_EQ(fr_codec_avc_nalu_name(21), "Other");
}

}  // namespace
