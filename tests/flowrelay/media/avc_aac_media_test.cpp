// The demultiplexer and the raw framing over media that ffmpeg made (with_ffmpeg_media.sh
// --recipe avc_aac): FLV bodies split into exactly the NAL units and AAC frames that ffmpeg
// extracts itself, and raw Annex-B and ADTS files framed into FLV files that the wrapper then has
// ffmpeg decode.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/codec_fixtures.h"
#include "fixtures/files.h"
#include "fixtures/flv_tags.h"
#include "flowrelay/media/avc_aac_codec.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/raw_avc_aac.h"
#include "flowrelay/media/stream.h"
#include "peers/ffmpeg_media.h"

namespace {

using Units = std::vector<std::string>;

using ffmpeg_media::MediaDir;

std::vector<char> ReadFile(const std::string& path) { return fixtures::ReadWholeFile<std::vector<char>>(path); }

// The low five bits of the first byte are the type. An empty unit gives -1, which matches no real
// type.
int NalType(const std::string& unit) { return unit.empty() ? -1 : unit[0] & 0x1F; }

// NAL units between 00 00 01 codes; zeros before a code belong to the code.
Units AnnexBUnits(const std::vector<char>& d) {
  // Holds the offset just behind each start code, which is why the end of a unit is the next entry
  // minus 3.
  std::vector<size_t> starts;
  for (size_t i = 0; i + 2 < d.size(); i++) {
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) starts.push_back(i + 3);
  }
  Units out;
  for (size_t k = 0; k < starts.size(); k++) {
    // The loop below then trims zeros from the end, the last unit included. This loses no data, as
    // a NAL unit never ends in a zero byte.
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : d.size();
    while (end > starts[k] && d[end - 1] == 0) end--;
    out.emplace_back(d.data() + starts[k], end - starts[k]);
  }
  return out;
}

// Raw data blocks of ADTS frames, behind headers of 7 bytes, or 9 with a CRC.
Units AdtsPayloads(const std::vector<char>& d) {
  Units out;
  for (const std::vector<char>& frame : fixtures::AdtsFrames(d)) {
    // The lowest bit of byte 1 says that no CRC follows. A frame shorter than its header ends the
    // list, so the loss shows up as a count that differs.
    const size_t header = (frame[1] & 1) ? 7 : 9;
    if (frame.size() < header) break;
    out.emplace_back(frame.data() + header, frame.size() - header);
  }
  return out;
}

Units Without(const Units& units, int type_a, int type_b) {
  Units out;
  for (const std::string& u : units) {
    if (NalType(u) != type_a && NalType(u) != type_b) out.push_back(u);
  }
  return out;
}

// Index of the first unit where the two lists part, or -1.
int FirstDifference(const Units& a, const Units& b) {
  // Runs to the longer length, so a list that is merely cut short also counts as different: with 3
  // and 5 equal units the result is 3.
  for (size_t i = 0; i < a.size() || i < b.size(); i++) {
    if (i >= a.size() || i >= b.size() || a[i] != b[i]) return static_cast<int>(i);
  }
  return -1;
}

struct MediaCase {
  std::string name;
  int width, height, rate, channels;
};

// Reads rows until one does not fit the five columns. A missing or damaged file therefore gives a
// short list, which the caller's check for four cases catches.
std::vector<MediaCase> ReadCases() {
  std::ifstream in(MediaDir() + "/cases.txt");
  std::vector<MediaCase> cases;
  MediaCase c;
  while (in >> c.name >> c.width >> c.height >> c.rate >> c.channels) cases.push_back(c);
  return cases;
}

// Looks up the count that raw.txt gives for a kind. The -1 for a missing file or row can never
// equal a real count, so the comparison fails instead of passing unnoticed.
int RawFacts(const std::string& kind) {
  std::ifstream in(MediaDir() + "/raw.txt");
  std::string k;
  int count = 0;
  while (in >> k >> count) {
    if (k == kind) return count;
  }
  return -1;
}

// Rounds up to whole macroblocks, the size the codec reports. For example 1080 becomes 1095 / 16 =
// 68, times 16 = 1088, and 240 stays 240.
int Ceil16(int v) { return (v + 15) / 16 * 16; }

TEST(CodecMedia, FfmpegFlvBodiesSplitIntoWhatFfmpegExtracts) {
  ASSERT_FALSE(MediaDir().empty()) << "run through with_ffmpeg_media.sh --recipe avc_aac";
  const std::vector<MediaCase> cases = ReadCases();
  ASSERT_EQ(cases.size(), 4u);

  for (const MediaCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<fixtures::FlvTag> tags = fixtures::ReadFlvTags(MediaDir() + "/" + c.name + ".flv");
    ASSERT_GT(tags.size(), 100u);

    // One codec serves the whole file, because the configuration and the NAL form learned from
    // early tags are needed for later ones; the sample is reset for each tag.
    FrAvcAacCodec codec;
    FrCodecSample sample;
    Units nalus;
    Units frames;
    int video_headers = 0;
    int audio_headers = 0;
    int start_code_like = 0;
    int max_composition_time = 0;
    for (fixtures::FlvTag& tag : tags) {
      char* body = tag.body.data();
      const int size = static_cast<int>(tag.body.size());
      sample.reset_fields();
      if (tag.type == 9) {
        ASSERT_EQ(codec.demux_video(body, size, &sample), 0);
        if (sample.avc_packet_type == 0) {
          video_headers++;
          continue;
        }
        // ffmpeg ends the stream with an end-of-sequence body.
        if (sample.avc_packet_type == 2) {
          EXPECT_EQ(sample.unit_count, 0);
          continue;
        }
        ASSERT_EQ(sample.avc_packet_type, 1);
        ASSERT_GT(sample.unit_count, 0);
        // The frame type comes from the FLV header and the IDR flag from the units, so the two
        // must agree on what a key frame is.
        EXPECT_EQ(sample.frame_type == 1, sample.has_idr_unit);
        // A first 4-byte length from 256 to 511 begins with 00 00 01 and so looks like a start
        // code. Counting such bodies proves below that the ambiguous case really occurred.
        if (size > 8 && body[5] == 0 && body[6] == 0 && body[7] == 1) start_code_like++;
        if (sample.composition_time > max_composition_time) max_composition_time = sample.composition_time;
        // Copies the units, since the next reset clears the sample while these lists are compared
        // only after the last tag.
        for (int i = 0; i < sample.unit_count; i++) nalus.emplace_back(sample.units[i].data, sample.units[i].length);
      } else if (tag.type == 8) {
        ASSERT_EQ(codec.demux_audio(body, size, &sample), 0);
        if (sample.aac_packet_type == 0) {
          audio_headers++;
          continue;
        }
        ASSERT_EQ(sample.unit_count, 1);
        frames.emplace_back(sample.units[0].data, sample.units[0].length);
      }
    }

    EXPECT_EQ(video_headers, 1);
    EXPECT_EQ(audio_headers, 1);
    EXPECT_EQ(codec.nalu_format, 2);
    EXPECT_EQ(codec.picture_width, Ceil16(c.width));
    EXPECT_EQ(codec.picture_height, Ceil16(c.height));
    EXPECT_EQ(codec.aac_object_type, 2);
    // The cases use 48000 Hz, which is rate index 3, or 44100 Hz, which is 4.
    EXPECT_EQ(codec.aac_rate_index, c.rate == 48000 ? 3 : 4);
    EXPECT_EQ(codec.aac_channel_config, c.channels);
    if (c.name == "zerolatency") {
      EXPECT_GT(start_code_like, 0) << "no body began like a start code";
    }
    if (c.name == "bframes") {
      // With B-frames, pictures are decoded in a different order than shown, so some need a
      // positive composition time; without them the offset stays 0.
      EXPECT_GT(max_composition_time, 0);
    }
    if (c.name == "nobframes") {
      EXPECT_EQ(max_composition_time, 0);
    }

    // ffmpeg repeats the parameter sets of the decoder configuration before key frames.
    const Units extracted = AnnexBUnits(ReadFile(MediaDir() + "/" + c.name + ".h264"));
    const std::string sps(codec.sps_data, codec.sps_length);
    const std::string pps(codec.pps_data, codec.pps_length);
    int parameter_sets = 0;
    for (const std::string& u : extracted) {
      if (NalType(u) == 7 || NalType(u) == 8) {
        EXPECT_EQ(u, NalType(u) == 7 ? sps : pps);
        parameter_sets++;
      }
    }
    EXPECT_GT(parameter_sets, 0);
    // Parameter sets are checked above and removed from both sides here, because the extracted
    // file repeats them in the stream while FLV carries them in the configuration.
    const Units want = Without(extracted, 7, 8);
    const Units got = Without(nalus, 7, 8);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(FirstDifference(got, want), -1);

    const Units adts = AdtsPayloads(ReadFile(MediaDir() + "/" + c.name + ".aac"));
    // Guards against two empty or nearly empty lists that would compare as equal.
    EXPECT_GT(adts.size(), 100u);
    EXPECT_EQ(frames.size(), adts.size());
    EXPECT_EQ(FirstDifference(frames, adts), -1);
  }
}

// The file's NAL units as the raw framing splits them.
Units RawUnits(std::vector<char>& data) {
  FrStream stream;
  EXPECT_EQ(stream.attach(data.data(), static_cast<int>(data.size())), 0);
  FrRawH264Stream h264;
  Units units;
  // The guard ends the loop should a call succeed without consuming input. A failed call also
  // leaves data behind, so either way the check for an empty stream reports it.
  for (int guard = 0; guard < 100000 && !stream.empty(); guard++) {
    char* frame = nullptr;
    int nb_frame = 0;
    if (h264.next_annexb_frame(&stream, &frame, &nb_frame) != 0) break;
    if (nb_frame > 0) units.emplace_back(frame, nb_frame);
  }
  EXPECT_TRUE(stream.empty());
  return units;
}

// An empty units list marks the decoder configuration, and the tests rely on that to leave it out
// when they count pictures.
struct VideoBody {
  std::vector<char> body;
  Units units;  // the NAL units it carries; none for the decoder configuration
  uint32_t timestamp;
};

// The FLV video bodies that a publisher of raw H.264 makes of the units through the raw framing:
// the decoder configuration from the parameter sets before the first picture, then a body for
// each picture with the units before it, each unit behind a 4-byte length or, as some publishers
// put Annex-B into FLV, behind a 3-byte start code.
std::vector<VideoBody> VideoBodies(const Units& units, bool annexb) {
  FrRawH264Stream h264;
  std::vector<VideoBody> out;
  std::string sps, pps, video;
  Units carried;
  // Takes ownership of the array that build_flv_video_body allocates: the bytes are copied and the
  // array is released with delete[].
  auto take = [&out](char* body, int nb_body, Units units, uint32_t timestamp) {
    out.push_back({std::vector<char>(body, body + nb_body), std::move(units), timestamp});
    delete[] body;
  };
  for (std::string unit : units) {
    char* frame = &unit[0];
    const int nb_frame = static_cast<int>(unit.size());
    // SPS and PPS are kept for the configuration and are neither framed nor listed as carried, so
    // lists compared with these bodies must leave out types 7 and 8.
    if (h264.is_sps_frame(frame, nb_frame)) {
      EXPECT_EQ(h264.take_sps(frame, nb_frame, sps), 0);
      continue;
    }
    if (h264.is_pps_frame(frame, nb_frame)) {
      EXPECT_EQ(h264.take_pps(frame, nb_frame, pps), 0);
      continue;
    }
    // The length 3 is needed because the literal begins with a NUL. In length-prefixed mode this
    // value is replaced just below.
    std::string framed = std::string("\0\0\1", 3) + unit;
    if (!annexb) {
      EXPECT_EQ(h264.build_length_prefixed_frame(frame, nb_frame, framed), 0);
    }
    video += framed;
    carried.push_back(unit);
    const int type = NalType(unit);
    // Only slices, types 1 and 5, close a body; other units wait in video for the next slice. One
    // slice is taken as one picture, and units after the last slice are not written out.
    if (type != 1 && type != 5) continue;

    char* body = nullptr;
    int nb_body = 0;
    // Taken before the configuration is added, so the configuration and the first picture share
    // time 0. The configuration also counts in out, which puts the second picture at 2 * 40 = 80.
    const uint32_t ts = static_cast<uint32_t>(out.size()) * 40;
    if (out.empty()) {
      std::string record;
      EXPECT_EQ(h264.build_avc_sequence_header(sps, pps, ts, ts, record), 0);
      EXPECT_EQ(h264.build_flv_video_body(record, 1, 0, ts, ts, &body, &nb_body), 0);
      take(body, nb_body, {}, ts);
    }
    // The arguments after the data are the frame type, 1 for IDR and 2 otherwise, and the packet
    // type, 1 for NAL units where the configuration above passes 0.
    EXPECT_EQ(h264.build_flv_video_body(video, type == 5 ? 1 : 2, 1, ts, ts, &body, &nb_body), 0);
    take(body, nb_body, carried, ts);
    video.clear();
    carried.clear();
  }
  return out;
}

Units SampleUnits(const FrCodecSample& sample) {
  Units units;
  for (int i = 0; i < sample.unit_count; i++) units.emplace_back(sample.units[i].data, sample.units[i].length);
  return units;
}

TEST(CodecMedia, RawAnnexBIsFramedIntoFlvVideo) {
  ASSERT_FALSE(MediaDir().empty()) << "run through with_ffmpeg_media.sh --recipe avc_aac";
  std::vector<char> data = ReadFile(MediaDir() + "/raw.h264");
  ASSERT_FALSE(data.empty());
  const Units units = RawUnits(data);
  // Compares the raw framing with the separate splitter of this test, so a mistake would have to
  // be in both to go unseen.
  EXPECT_EQ(units, AnnexBUnits(data));

  fixtures::FlvWriter flv(MediaDir() + "/raw_video.flv", 4);
  int pictures = 0;
  FrAvcAacCodec readback;
  FrCodecSample sample;
  for (VideoBody& b : VideoBodies(units, false)) {
    flv.Write(9, b.timestamp, b.body.data(), static_cast<int>(b.body.size()));
    // Reads each body back at once with a codec that has seen all earlier ones, the configuration
    // first.
    sample.reset_fields();
    EXPECT_EQ(readback.demux_video(b.body.data(), static_cast<int>(b.body.size()), &sample), 0);
    EXPECT_TRUE(SampleUnits(sample) == b.units) << "picture " << pictures << " read apart";
    if (!b.units.empty()) pictures++;
  }
  EXPECT_TRUE(flv.ok());
  EXPECT_EQ(pictures, RawFacts("video"));
  EXPECT_EQ(readback.picture_width, 320);
  EXPECT_EQ(readback.picture_height, 240);
}

// A low rate makes many pictures of about 300 bytes, among them ones whose 3-byte start code and
// header byte also read as a 4-byte length that covers the body exactly; each must still be read
// as Annex-B.
TEST(CodecMedia, AnnexBPicturesInFlvAreReadAsAnnexBThroughout) {
  ASSERT_FALSE(MediaDir().empty()) << "run through with_ffmpeg_media.sh --recipe avc_aac";
  std::vector<char> data = ReadFile(MediaDir() + "/low_rate.h264");
  ASSERT_FALSE(data.empty());

  FrAvcAacCodec codec;
  FrCodecSample sample;
  int pictures = 0;
  int ambiguous = 0;
  Units got;
  for (VideoBody& b : VideoBodies(RawUnits(data), true)) {
    const char* body = b.body.data();
    const uint32_t nb_body = static_cast<uint32_t>(b.body.size());
    // Joins the low two bytes of what would be the 4-byte length at offset 5. The body is
    // ambiguous when that length plus 5 header and 4 length bytes equals its size: 01 65 is 357,
    // and 357 + 9 = 366.
    const uint32_t as_length = (static_cast<uint32_t>(static_cast<uint8_t>(body[7])) << 8) |
                               static_cast<uint8_t>(body[8]);
    if (!b.units.empty() && body[5] == 0 && body[6] == 0 && as_length + 9 == nb_body) ambiguous++;
    sample.reset_fields();
    const int ret = codec.demux_video(b.body.data(), static_cast<int>(nb_body), &sample);
    EXPECT_EQ(ret, 0) << "picture " << pictures;
    // Stops at the first failure; the list is then short and the comparison at the end fails too.
    if (ret != 0) break;
    const Units carried = SampleUnits(sample);
    EXPECT_TRUE(carried == b.units) << "picture " << pictures << " read apart";
    got.insert(got.end(), carried.begin(), carried.end());
    if (!b.units.empty()) pictures++;
  }
  EXPECT_GT(pictures, 1000);
  EXPECT_GT(ambiguous, 0) << "no picture had a size that reads as a length";
  EXPECT_EQ(codec.nalu_format, 1);

  // Compares against the whole input, so units lost or merged over the run are found even if each
  // body looked right by itself.
  const Units want = Without(AnnexBUnits(data), 7, 8);
  EXPECT_EQ(got.size(), want.size()) << ambiguous << " pictures read both ways";
  EXPECT_EQ(FirstDifference(got, want), -1);
}

TEST(CodecMedia, RawAdtsIsFramedIntoFlvAudio) {
  ASSERT_FALSE(MediaDir().empty()) << "run through with_ffmpeg_media.sh --recipe avc_aac";
  std::vector<char> data = ReadFile(MediaDir() + "/raw.aac");
  ASSERT_FALSE(data.empty());

  FrStream stream;
  ASSERT_EQ(stream.attach(data.data(), static_cast<int>(data.size())), 0);
  FrRawAacStream aac;
  fixtures::FlvWriter flv(MediaDir() + "/raw_audio.flv", 1);
  Units frames;
  bool config_sent = false;
  for (int guard = 0; guard < 100000 && !stream.empty(); guard++) {
    char* frame = nullptr;
    int nb_frame = 0;
    FrAdtsFrameInfo info;
    ASSERT_EQ(aac.next_adts_frame(&stream, &frame, &nb_frame, info), 0);
    // Index 4 is 44100 Hz, the rate that the timestamps below are computed with.
    EXPECT_EQ(info.sampling_frequency_index, 4);
    EXPECT_EQ(info.channel_configuration, 2);

    char* body = nullptr;
    int nb_body = 0;
    // An AAC frame holds 1024 samples, so frame 1 is at 23 ms and frame 100 at 2321 ms. Working
    // from the frame number keeps rounding from adding up, as it would with steps of 23.
    const uint32_t ts = static_cast<uint32_t>(frames.size() * 1024 * 1000 / 44100);
    // The configuration is built from the first frame's header and sent once, ahead of that frame
    // and with the same timestamp, because a demuxer ignores raw frames until it has one.
    if (!config_sent) {
      std::string config;
      ASSERT_EQ(aac.build_audio_specific_config(&info, config), 0);
      // The packet type is read from info when the body is built, so it must be 0 for the
      // configuration and set to 1 before the frame itself.
      info.aac_packet_type = 0;
      ASSERT_EQ(aac.build_flv_audio_body(&config[0], static_cast<int>(config.size()), &info, ts, &body, &nb_body), 0);
      EXPECT_EQ(std::string(body, 2), std::string("\xAF\x00", 2));
      flv.Write(8, ts, body, nb_body);
      // The builder hands over a new array on each call, so it has to be released before body is
      // reused for the frame.
      delete[] body;
      config_sent = true;
    }
    info.aac_packet_type = 1;
    ASSERT_EQ(aac.build_flv_audio_body(frame, nb_frame, &info, ts, &body, &nb_body), 0);
    flv.Write(8, ts, body, nb_body);
    delete[] body;
    frames.emplace_back(frame, nb_frame);
  }
  EXPECT_TRUE(flv.ok());
  EXPECT_TRUE(stream.empty());
  // The frames must arrive without their ADTS headers, byte for byte what the separate splitter
  // finds.
  EXPECT_EQ(frames, AdtsPayloads(data));
  EXPECT_EQ(static_cast<int>(frames.size()), RawFacts("audio"));
}

}  // namespace
