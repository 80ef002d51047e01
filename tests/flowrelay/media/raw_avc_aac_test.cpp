/*
 * Tests the raw H.264 and AAC helpers in both directions: cutting Annex B data into units and ADTS
 * data into frames, and building FLV bodies and configuration records from such pieces.
 * SplitAnnexB and ReadAdts attach a byte buffer to a stream and run the reader over it; the frames
 * that come back point into that buffer, so it must outlive them. Two tests feed the built records
 * to FrAvcAacCodec to show that writer and reader agree. Refusals are checked for their code and
 * for what they leave in the outputs.
 */
#include "flowrelay/media/raw_avc_aac.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flowrelay/log_recorder.h"
#include "flowrelay/media/avc_aac_codec.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/media_bytes.h"
#include "flowrelay/media/stream.h"

namespace {

using media_bytes::Data;
using media_bytes::Hex;
using media_bytes::Str;

// Every unit the splitter yields, until its end-of-stream answer; the last entry is that answer
// or the error that stopped it.
struct Split {
  std::vector<std::string> units;
  int ret = 0;
};

// Runs the splitter to its end and copies each unit out of data. The guard stops a splitter that
// never reports an end after 1000 calls.
Split SplitAnnexB(Data& data) {
  FrStream s;
  FrRawH264Stream h264;
  Split out;
  if (s.attach(data.data(), static_cast<int>(data.size())) != 0) return out;
  for (int guard = 0; guard < 1000; guard++) {
    // Both outputs start with values that no correct answer has, so a call that forgets to set
    // them fails the checks below.
    char* frame = reinterpret_cast<char*>(1);
    int nb_frame = -1;
    out.ret = h264.next_annexb_frame(&s, &frame, &nb_frame);
    if (out.ret != 0) break;
    // A null frame with answer 0 means the end of the stream. An empty unit differs from it: its
    // size is 0 too, but its pointer is set.
    if (frame == nullptr) {
      EXPECT_EQ(nb_frame, 0);
      EXPECT_TRUE(s.empty());
      break;
    }
    EXPECT_GE(frame, data.data());
    EXPECT_LE(frame + nb_frame, data.data() + data.size());
    out.units.emplace_back(frame, static_cast<size_t>(nb_frame));
  }
  return out;
}

// A start code directly followed by another, or by the end of the data, yields an empty unit
// rather than none.
TEST(RawH264, SplitsAnnexBIntoUnits) {
  struct Case {
    const char* data;
    std::vector<const char*> units;
  };
  const Case cases[] = {
      {"00 00 00 01 67 AA 00 00 01 68 BB", {"67 AA", "68 BB"}},
      {"00 00 01 00 00 01 65", {"", "65"}},
      // Zeros before a start code belong to it; zeros without a 01 after them stay in the unit.
      {"00 00 01 41 00 00 00 00 01 42 00 00", {"41", "42 00 00"}},
      {"00 00 01 41 00 00 02 00 01 00 00 01", {"41 00 00 02 00 01", ""}},
      {"00 00 01", {""}},
  };
  for (const Case& c : cases) {
    Data data = Hex(c.data);
    Split got = SplitAnnexB(data);
    EXPECT_EQ(got.ret, 0) << c.data;
    std::vector<std::string> want;
    for (const char* u : c.units) want.push_back(Str(Hex(u)));
    EXPECT_EQ(got.units, want) << c.data;
  }
}

TEST(RawH264, DataWithoutStartCodeIsRefusedInPlace) {
  Data data = Hex("00 00 02 01 65");
  FrStream s;
  ASSERT_EQ(s.attach(data.data(), static_cast<int>(data.size())), 0);
  FrRawH264Stream h264;
  char* frame = data.data();
  int nb_frame = 7;
  FrLogRecorder log;
  // The outputs held plausible values before the call. A refusal clears them and leaves the stream
  // at offset 0, so the same bytes can still be read another way.
  EXPECT_EQ(h264.next_annexb_frame(&s, &frame, &nb_frame), ERROR_RAW_NOT_ANNEXB);
  EXPECT_EQ(s.offset(), 0);
  EXPECT_EQ(frame, nullptr);
  EXPECT_EQ(nb_frame, 0);

  Data tail = Hex("00 00 01 65 AA 00 01");
  ASSERT_EQ(s.attach(tail.data(), static_cast<int>(tail.size())), 0);
  ASSERT_EQ(h264.next_annexb_frame(&s, &frame, &nb_frame), 0);
  // The closing 00 01 is one zero short of a start code, so it belongs to the unit: 65 AA 00 01.
  EXPECT_EQ(nb_frame, 4);
  EXPECT_TRUE(log.Records().empty());
}

TEST(RawH264, ParameterSetsAreTakenAndChecked) {
  FrRawH264Stream h264;
  Data sps = Hex("67 42 c0 0d d9");
  Data pps = Hex("68 ce 3c 80");
  // The low five bits of the first byte give the unit type: 67 is type 7, an SPS, and 68 is type
  // 8, a PPS.
  EXPECT_TRUE(h264.is_sps_frame(sps.data(), 5));
  EXPECT_FALSE(h264.is_pps_frame(sps.data(), 5));
  EXPECT_TRUE(h264.is_pps_frame(pps.data(), 4));

  std::string kept = "old";
  // Three bytes end before the level at index 3. The call still answers 0, but the kept set is not
  // replaced, so 0 alone does not mean that a set was taken.
  EXPECT_EQ(h264.take_sps(sps.data(), 3, kept), 0);
  EXPECT_EQ(kept, "old");
  EXPECT_EQ(h264.take_sps(sps.data(), 5, kept), 0);
  EXPECT_EQ(kept, Str(sps));
  EXPECT_EQ(h264.take_pps(pps.data(), 1, kept), 0);
  EXPECT_EQ(kept, "\x68");
  // An empty PPS is an error and also empties kept: the earlier set is lost.
  EXPECT_EQ(h264.take_pps(pps.data(), 0, kept), ERROR_RAW_PPS_EMPTY);
  EXPECT_TRUE(kept.empty());
}

TEST(RawH264, SequenceHeaderRecordReadsBackThroughTheDemultiplexer) {
  FrRawH264Stream h264;
  const Data sps = Hex("6742c00dd90141fb011000000300100000030320f142a480");
  const Data pps = Hex("68ce3c80");
  std::string record = "stale";
  ASSERT_EQ(h264.build_avc_sequence_header(Str(sps), Str(pps), 0, 0, record), 0);
  // Profile 42 and level 0D come from SPS bytes 1 and 3, 03 means four-byte NAL lengths, and 00 18
  // is the SPS's 24 bytes. The stale text is replaced, not appended to.
  EXPECT_EQ(record, Str(Hex("01 42 00 0d 03 01 00 18")) + Str(sps) + Str(Hex("01 00 04")) + Str(pps));

  char* body = nullptr;
  int nb_body = 0;
  // The five bytes before the record are 17 for a key frame in AVC, 00 for a sequence header, and
  // three of composition time. The caller owns body and frees it with delete[].
  ASSERT_EQ(h264.build_flv_video_body(record, 1, 0, 0, 0, &body, &nb_body), 0);
  ASSERT_EQ(nb_body, static_cast<int>(record.size()) + 5);
  EXPECT_EQ(std::string(body, 5), Str(Hex("17 00 00 00 00")));

  FrAvcAacCodec codec;
  FrCodecSample sample;
  EXPECT_EQ(codec.demux_video(body, nb_body, &sample), 0);
  EXPECT_EQ(codec.NAL_unit_length, 3);
  EXPECT_EQ(std::string(codec.sps_data, codec.sps_length), Str(sps));
  EXPECT_EQ(std::string(codec.pps_data, codec.pps_length), Str(pps));
  EXPECT_EQ(codec.picture_width, 320);
  EXPECT_EQ(codec.picture_height, 240);
  delete[] body;
}

// The record holds each parameter set's length in 16 bits: a longer one cannot be written.
TEST(RawH264, SequenceHeaderRefusesParameterSetsLongerThanTheirLengthField) {
  struct Case {
    size_t sps, pps;
    int ret;
  };
  // 65535 just fills the field. 65540 would become 4 in 16 bits, so the size must be checked
  // before it is narrowed. When both sets are too long, the SPS error is the one reported.
  const Case cases[] = {
      {65535, 65535, 0},
      {65536, 4, ERROR_RAW_SPS_EMPTY},
      {24, 65536, ERROR_RAW_PPS_EMPTY},
      {24, 65540, ERROR_RAW_PPS_EMPTY},
      {70000, 70000, ERROR_RAW_SPS_EMPTY},
  };
  FrRawH264Stream h264;
  for (const Case& c : cases) {
    std::string sps(c.sps, '\x11');
    sps[0] = 0x67;
    std::string pps(c.pps, '\x22');
    std::string record = "stale";
    FrLogRecorder log;
    EXPECT_EQ(h264.build_avc_sequence_header(sps, pps, 0, 0, record), c.ret) << c.sps << " " << c.pps;
    EXPECT_TRUE(log.Records().empty());
    if (c.ret != 0) {
      EXPECT_TRUE(record == "stale") << "a record of " << record.size() << " bytes";
      continue;
    }
    // The 11 extra bytes are 8 up to the SPS, its length at offset 6 included, and 3 before the
    // PPS: a count and its length.
    ASSERT_EQ(record.size(), 11 + c.sps + c.pps);
    EXPECT_EQ(record.substr(6, 2), "\xFF\xFF");
    EXPECT_EQ(record.substr(8 + c.sps, 3), "\x01\xFF\xFF");
    EXPECT_EQ(record.substr(11 + c.sps), pps);
  }
}

TEST(RawH264, PictureBodies) {
  FrRawH264Stream h264;
  Data nal = Hex("65 88 84 21");
  std::string frame = "stale";
  ASSERT_EQ(h264.build_length_prefixed_frame(nal.data(), 4, frame), 0);
  EXPECT_EQ(frame, Str(Hex("00 00 00 04 65 88 84 21")));
  // An empty unit still gets its four-byte length, here zero, and the null pointer is accepted
  // with size 0.
  ASSERT_EQ(h264.build_length_prefixed_frame(nullptr, 0, frame), 0);
  EXPECT_EQ(frame, Str(Hex("00 00 00 00")));

  struct Case {
    int8_t frame_type;
    uint32_t dts, pts;
    const char* prefix;
  };
  // The first byte holds the frame type above codec 7, hence 17 and 27. The last three hold pts
  // minus dts: 1040 - 1000 = 40, hex 28.
  const Case cases[] = {
      {1, 1000, 1040, "17 01 00 00 28"},
      {2, 0, 0, "27 01 00 00 00"},
      // pts before dts: the low 24 bits of the difference.
      {2, 40, 0, "27 01 FF FF D8"},
  };
  ASSERT_EQ(h264.build_length_prefixed_frame(nal.data(), 4, frame), 0);
  for (const Case& c : cases) {
    char* body = nullptr;
    int nb_body = 0;
    ASSERT_EQ(h264.build_flv_video_body(frame, c.frame_type, 1, c.dts, c.pts, &body, &nb_body), 0);
    EXPECT_EQ(std::string(body, static_cast<size_t>(nb_body)), Str(Hex(c.prefix)) + frame) << c.prefix;
    delete[] body;
  }
}

// FF F1 50 80 02 1F FC: LC, index 4, 2 channels, frame length 16, no CRC.
const char kAdts[] = "FF F1 50 80 02 1F FC";

// The null frame and the size of -1 are marks: they survive when the reader refuses the data
// without touching its outputs.
struct AdtsRead {
  int ret = 0;
  char* frame = nullptr;
  int nb_frame = -1;
  FrAdtsFrameInfo info;
  int offset = 0;
};

AdtsRead ReadAdts(Data& data) {
  FrStream s;
  FrRawAacStream aac;
  AdtsRead r;
  if (s.attach(data.data(), static_cast<int>(data.size())) != 0) return r;
  r.ret = aac.next_adts_frame(&s, &r.frame, &r.nb_frame, r.info);
  r.offset = s.offset();
  return r;
}

TEST(RawAac, ReadsOneAdtsFrame) {
  // The length of 16 counts the 7 header bytes and 9 data bytes. The FF F1 behind them belongs to
  // the next frame, so the offset must stop at 16.
  Data data = Hex(std::string(kAdts) + "01 02 03 04 05 06 07 08 09 FF F1");
  AdtsRead r = ReadAdts(data);
  ASSERT_EQ(r.ret, 0);
  EXPECT_EQ(r.frame, data.data() + 7);
  EXPECT_EQ(r.nb_frame, 9);
  EXPECT_EQ(r.offset, 16);
  EXPECT_EQ(r.info.protection_absent, 1);
  EXPECT_EQ(r.info.aac_object_type, 2);
  EXPECT_EQ(r.info.sampling_frequency_index, 4);
  EXPECT_EQ(r.info.channel_configuration, 2);
  EXPECT_EQ(r.info.frame_length, 16);
  EXPECT_EQ(r.info.sound_format, 10);
  EXPECT_EQ(r.info.sound_rate, 3);
  EXPECT_EQ(r.info.sound_size, 1);
  EXPECT_EQ(r.info.sound_type, 1);

  // F0 instead of F1 clears protection_absent. Two CRC bytes then lengthen the header to 9, which
  // leaves 16 - 9 = 7 bytes of data.
  Data crc = Hex("FF F0 50 80 02 1F FC 01 02 03 04 05 06 07 08 09");
  r = ReadAdts(crc);
  ASSERT_EQ(r.ret, 0);
  EXPECT_EQ(r.frame, crc.data() + 9);
  EXPECT_EQ(r.nb_frame, 7);
  EXPECT_EQ(r.info.protection_absent, 0);
}

TEST(RawAac, BadAdtsIsRefused) {
  struct Case {
    const char* data;
    int ret;
  };
  // FF E1 misses the twelfth sync bit. The cases with 15 bytes are one short of their declared 16,
  // and the one with 8 bytes ends inside a 9-byte header.
  const Case cases[] = {
      {"FF F1 50 80 02 1F", ERROR_RAW_ADTS_SHORT},
      {"FF E1 50 80 02 1F FC 00", ERROR_RAW_NOT_ADTS},
      {"00 00 01 65 88 84 21 00", ERROR_RAW_NOT_ADTS},
      {"FF F1 50 80 02 1F FC 01 02 03 04 05 06 07 08", ERROR_RAW_ADTS_SHORT},
      {"FF F0 50 80 02 1F FC 01 02 03 04 05 06 07 08", ERROR_RAW_ADTS_SHORT},
      {"FF F0 50 80 02 1F FC 01", ERROR_RAW_ADTS_SHORT},
      // Frame lengths below the header: 5 with a 7-byte header, 8 with a 9-byte one, and 0.
      {"FF F1 50 80 00 BF FC 01 02 03", ERROR_RAW_ADTS_SHORT},
      {"FF F0 50 80 01 1F FC 01 02 03 04", ERROR_RAW_ADTS_SHORT},
      {"FF F1 50 80 00 1F FC", ERROR_RAW_ADTS_SHORT},
  };
  for (const Case& c : cases) {
    Data data = Hex(c.data);
    FrLogRecorder log;
    AdtsRead r = ReadAdts(data);
    EXPECT_EQ(r.ret, c.ret) << c.data;
    EXPECT_EQ(r.frame, nullptr) << c.data;
    EXPECT_EQ(r.nb_frame, -1) << c.data;
    EXPECT_EQ(r.info.frame_length, 0) << c.data;
    EXPECT_TRUE(log.Records().empty());
  }
}

TEST(RawAac, AHeaderWithoutRawDataIsAnEmptyFrame) {
  // The length is made of the low two bits of byte 3, byte 4 and the top three bits of byte 5.
  // Here only FF adds to it, giving 7, the header alone.
  Data data = Hex("FF F1 50 80 00 FF FC");
  AdtsRead r = ReadAdts(data);
  EXPECT_EQ(r.ret, 0);
  EXPECT_EQ(r.nb_frame, 0);
  EXPECT_EQ(r.offset, 7);
}

TEST(RawAac, EndOfStreamLeavesTheOutputsAlone) {
  Data data = Hex(std::string(kAdts) + "01 02 03 04 05 06 07 08 09");
  FrStream s;
  ASSERT_EQ(s.attach(data.data(), static_cast<int>(data.size())), 0);
  FrRawAacStream aac;
  char* frame = nullptr;
  int nb_frame = 0;
  FrAdtsFrameInfo info;
  ASSERT_EQ(aac.next_adts_frame(&s, &frame, &nb_frame, info), 0);
  ASSERT_EQ(aac.next_adts_frame(&s, &frame, &nb_frame, info), 0);
  EXPECT_EQ(frame, data.data() + 7);
  EXPECT_EQ(nb_frame, 9);
  EXPECT_EQ(info.frame_length, 16);
}

// Sound-rate codes that the ADTS reader stores, by sampling-frequency index: only the rates FLV
// names exactly, so that the AudioSpecificConfig built from the same record keeps the index.
TEST(RawAac, SoundRateAndConfigurationFollowTheAdtsIndex) {
  FrRawAacStream aac;
  for (int index = 0; index <= 12; index++) {
    Data data = Hex(kAdts);
    // The top two bits, 01, are the object type less one, and the index sits in bits 2 to 5: index
    // 4 gives 50, the byte in kAdts.
    data[2] = static_cast<char>(0x40 | (index << 2));
    AdtsRead r = ReadAdts(data);
    ASSERT_EQ(r.ret, ERROR_RAW_ADTS_SHORT);
    // The bare header declares 16 bytes and is refused as short; nine zero bytes complete the
    // frame.
    data.resize(16, 0);
    r = ReadAdts(data);
    ASSERT_EQ(r.ret, 0) << index;
    // Indexes 4, 7 and 10 are 44100, 22050 and 11025 Hz, the FLV rates 3, 2 and 1.
    const int want = index == 4 ? 3 : index == 7 ? 2 : index == 10 ? 1 : 0;
    EXPECT_EQ(r.info.sound_rate, want) << index;

    std::string config;
    ASSERT_EQ(aac.build_audio_specific_config(&r.info, config), 0) << index;
    FrAvcAacCodec codec;
    ASSERT_EQ(codec.parse_audio_specific_config(&config[0], 2), 0);
    EXPECT_EQ(codec.aac_rate_index, index);
    EXPECT_EQ(codec.aac_object_type, 2);
    EXPECT_EQ(codec.aac_channel_config, 2);
  }
}

TEST(RawAac, AudioSpecificConfig) {
  FrRawAacStream aac;
  FrAdtsFrameInfo info;
  info.aac_object_type = 2;
  info.sampling_frequency_index = 4;
  info.channel_configuration = 2;
  std::string out = "stale";
  ASSERT_EQ(aac.build_audio_specific_config(&info, out), 0);
  // Five bits of object type 2, four of index 4, four of channel count 2 and three zeros: 00010
  // 0100 0010 000 is 12 10.
  EXPECT_EQ(out, Str(Hex("12 10")));

  // A sound-rate code of 1, 2 or 3 names the index itself.
  info.sampling_frequency_index = 3;
  info.sound_rate = 2;
  ASSERT_EQ(aac.build_audio_specific_config(&info, out), 0);
  // Sound rate 2 replaces the index 3 with 7, so the bits are 00010 0111 0010 000.
  EXPECT_EQ(out, Str(Hex("13 90")));

  info.sound_rate = 0;
  info.sampling_frequency_index = 15;
  EXPECT_EQ(aac.build_audio_specific_config(&info, out), ERROR_RAW_AAC_CONFIG);
  // The first byte, type 2 and the upper three bits of index 15, is already in out when the index
  // is refused. Object type 0 below is refused before out is touched.
  EXPECT_EQ(out, Str(Hex("17")));

  info.aac_object_type = 0;
  out = "kept";
  EXPECT_EQ(aac.build_audio_specific_config(&info, out), ERROR_RAW_AAC_CONFIG);
  EXPECT_EQ(out, "kept");
}

TEST(RawAac, AudioBodies) {
  FrRawAacStream aac;
  FrAdtsFrameInfo info;
  info.sound_format = 10;
  info.sound_rate = 3;
  info.sound_size = 1;
  info.sound_type = 1;
  info.aac_packet_type = 1;
  Data frame = Hex("21 22 23 24 25 26 27 28 29 2A");
  char* body = nullptr;
  int nb_body = 0;
  // AF packs format 10, rate 3, size 1 and type 1 into 4, 2, 1 and 1 bits. For AAC the packet type
  // follows as a second byte.
  ASSERT_EQ(aac.build_flv_audio_body(frame.data(), 10, &info, 0, &body, &nb_body), 0);
  EXPECT_EQ(std::string(body, static_cast<size_t>(nb_body)), Str(Hex("AF 01")) + Str(frame));
  delete[] body;

  info.sound_format = 2;
  info.sound_type = 0;
  // Format 2 has no packet type byte, although aac_packet_type is still 1: only 2E precedes the
  // data.
  ASSERT_EQ(aac.build_flv_audio_body(frame.data(), 10, &info, 0, &body, &nb_body), 0);
  EXPECT_EQ(std::string(body, static_cast<size_t>(nb_body)), Str(Hex("2E")) + Str(frame));
  delete[] body;
}

}  // namespace
