// FLV both ways against ffmpeg: its files are read tag by tag and copied, and FLV written from
// its Annex-B and ADTS streams through the raw framing is checked by ffprobe and ffmpeg after the
// test (with_ffmpeg_media.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/flv.h"
#include "flowrelay/media/flv_test_message.h"
#include "flowrelay/media/raw_avc_aac.h"
#include "flowrelay/media/stream.h"
#include "fixtures/scratch_file.h"
#include "peers/ffmpeg_media.h"

namespace {

using ffmpeg_media::AskForCheck;
using ffmpeg_media::MediaPath;

// One frame as ffprobe reports it; pos is the file offset of the frame's tag, which is compared
// with the position the decoder found.
struct Packet {
  bool video;
  int64_t dts;
  int size;
  int64_t pos;
  bool key;
};

// ffprobe's lines "codec_type,dts,size,pos,flags".
std::vector<Packet> ProbedPackets() {
  std::vector<Packet> out;
  // A missing list yields an empty vector here, which the caller's demand for more than 100
  // packets catches.
  std::ifstream in(MediaPath("av_packets.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string type, dts, size, pos, flags;
    std::getline(fields, type, ',');
    std::getline(fields, dts, ',');
    std::getline(fields, size, ',');
    std::getline(fields, pos, ',');
    std::getline(fields, flags, ',');
    out.push_back({type == "video", std::stoll(dts), std::stoi(size), std::stoll(pos), flags[0] == 'K'});
  }
  return out;
}

struct Tag {
  int64_t pos;
  int8_t type;
  uint32_t time;
  std::string body;
};

// Every tag of an FLV file through the decoder; the previous tag sizes must agree.
std::vector<Tag> ReadTags(const std::string& path, std::string* header) {
  std::vector<Tag> tags;
  FrFileReader reader;
  FrFlvDecoder decoder;
  EXPECT_EQ(reader.open_read(path), 0);
  EXPECT_EQ(decoder.attach_reader(&reader), 0);
  char h[9];
  char size[4];
  // The order follows the container: 9 header bytes, a first back pointer of 4 bytes, then tags
  // with their own back pointers. Leaving out one read would shift every later field.
  EXPECT_EQ(decoder.read_file_header(h), 0);
  EXPECT_EQ(decoder.read_previous_tag_size(size), 0);
  header->assign(h, 9);
  const int64_t file_size = reader.file_size();
  // The bound ends the loop even if the decoder never reported the end of the file.
  for (int n = 0; n < 100000; n++) {
    Tag tag;
    tag.pos = reader.position();
    int data_size = 0;
    const int ret = decoder.read_tag_header(&tag.type, &data_size, &tag.time);
    if (ret == ERROR_FILE_END) break;
    EXPECT_EQ(ret, 0);
    // A body larger than the file means a misread header, so the loop stops before allocating room
    // for it.
    if (ret != 0 || data_size > file_size) break;
    tag.body.resize(static_cast<size_t>(data_size));
    EXPECT_EQ(decoder.read_tag_body(&tag.body[0], data_size), 0);
    EXPECT_EQ(decoder.read_previous_tag_size(size), 0);
    // The bytes are big-endian, and the casts stop a signed char from spreading its sign bit into
    // the higher bytes.
    const int previous = static_cast<uint8_t>(size[0]) << 24 | static_cast<uint8_t>(size[1]) << 16 |
                         static_cast<uint8_t>(size[2]) << 8 | static_cast<uint8_t>(size[3]);
    // The back pointer counts the 11-byte header and the body but not its own 4 bytes; the disk
    // size counts those too. A 100-byte body gives 111 and 115.
    EXPECT_EQ(previous, data_size + 11);
    EXPECT_EQ(reader.position() - tag.pos, fr_flv_tag_disk_size(data_size));
    tags.push_back(tag);
  }
  EXPECT_EQ(reader.position(), file_size);
  return tags;
}

class FlvFile : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("QX_MEDIA_DIR"), nullptr) << "runs through tests/peers/with_ffmpeg_media.sh";
  }
};

// The AVC or AAC packet type of a media tag: 0 sequence header, 1 frame, 2 end of sequence.
int PacketType(const Tag& tag) { return tag.body.size() < 2 ? -1 : tag.body[1]; }

TEST_F(FlvFile, FfmpegFileReadTagByTagMatchesFfprobe) {
  FrLogRecorder log;
  std::string header;
  const std::vector<Tag> tags = ReadTags(MediaPath("av.flv"), &header);
  const std::vector<Packet> packets = ProbedPackets();
  ASSERT_GT(packets.size(), 100u);
  EXPECT_EQ(header.substr(0, 3), "FLV");

  // next advances on frame tags only. ffprobe lists frames alone, so script, sequence header and
  // end tags are counted apart and skipped before the comparison.
  size_t next = 0;
  int scripts = 0, sequence_headers = 0, ends = 0;
  for (const Tag& tag : tags) {
    SCOPED_TRACE(tag.pos);
    if (tag.type == 18) {
      scripts++;
      continue;
    }
    ASSERT_TRUE(tag.type == 8 || tag.type == 9);
    if (PacketType(tag) == 0) {
      sequence_headers++;
      continue;
    }
    if (tag.type == 9 && PacketType(tag) == 2) {
      ends++;
      continue;
    }
    ASSERT_LT(next, packets.size());
    const Packet& p = packets[next++];
    EXPECT_EQ(tag.type == 9, p.video);
    EXPECT_EQ(tag.pos, p.pos);
    EXPECT_EQ(static_cast<int64_t>(tag.time), p.dts);
    // The demuxer keeps the frame behind the 5-byte AVC or 2-byte AAC prefix.
    EXPECT_EQ(static_cast<int>(tag.body.size()) - (p.video ? 5 : 2), p.size);
    if (p.video) {
      // The upper four bits of the first video byte are the frame type, where 1 is a key frame.
      EXPECT_EQ(p.key, (tag.body[0] >> 4) == 1);
    }
  }
  EXPECT_EQ(next, packets.size());
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(sequence_headers, 2);
  EXPECT_EQ(ends, 1);
  // The 4 extra tags are one script tag, two sequence headers and one end of sequence.
  EXPECT_EQ(tags.size(), packets.size() + 4);
  EXPECT_TRUE(log.Records().empty());
}

TEST_F(FlvFile, FfmpegFileSequenceHeadersAreLocated) {
  std::string header;
  const std::vector<Tag> tags = ReadTags(MediaPath("av.flv"), &header);
  ASSERT_GE(tags.size(), 3u);
  ASSERT_EQ(tags[0].type, 18);

  FrFileReader reader;
  FrFlvVodStreamDecoder vod;
  ASSERT_EQ(reader.open_read(MediaPath("av.flv")), 0);
  ASSERT_EQ(vod.attach_reader(&reader), 0);
  char block[13];
  ASSERT_EQ(vod.read_header_block(block), 0);
  int64_t start = -1;
  int size = -1;
  ASSERT_EQ(vod.locate_sequence_headers(&start, &size), 0);
  EXPECT_EQ(start, tags[1].pos);
  // The two sequence headers lie next to each other behind the script tag, so one span of both
  // disk sizes covers them.
  EXPECT_EQ(size, fr_flv_tag_disk_size(static_cast<int>(tags[1].body.size())) +
                      fr_flv_tag_disk_size(static_cast<int>(tags[2].body.size())));
  EXPECT_EQ(PacketType(tags[1]), 0);
  EXPECT_EQ(PacketType(tags[2]), 0);
  // The search leaves the reader at the start of that span, ready to read it.
  EXPECT_EQ(reader.position(), start);
  EXPECT_EQ(vod.seek_to(tags.back().pos), 0);
  EXPECT_EQ(reader.position(), tags.back().pos);
}

// Copies av.flv into a file of the given name: its header, then the tags through write.
void CopyFfmpegFile(const std::string& name, const std::function<void(FrFlvEncoder&, std::vector<Tag>&)>& write) {
  std::string header;
  std::vector<Tag> tags = ReadTags(MediaPath("av.flv"), &header);
  ASSERT_FALSE(tags.empty());
  {
    // The writer lives only in this block, so the copy is closed before it is compared.
    FrFileWriter writer;
    FrFlvEncoder encoder;
    ASSERT_EQ(writer.open_truncate(MediaPath(name)), 0);
    ASSERT_EQ(encoder.attach_writer(&writer), 0);
    ASSERT_EQ(encoder.write_file_header(&header[0]), 0);
    write(encoder, tags);
  }
  // Comparing inside EXPECT_TRUE keeps two whole binary files out of the message on failure.
  EXPECT_TRUE(fixtures::ReadWholeFile(MediaPath(name)) == fixtures::ReadWholeFile(MediaPath("av.flv")));
}

TEST_F(FlvFile, FfmpegFileCopiedTagByTagIsTheSameFile) {
  CopyFfmpegFile("copy.flv", [](FrFlvEncoder& encoder, std::vector<Tag>& tags) {
    for (Tag& tag : tags) {
      char* body = &tag.body[0];
      const int size = static_cast<int>(tag.body.size());
      if (tag.type == 8) {
        ASSERT_EQ(encoder.write_audio_tag(tag.time, body, size), 0);
      } else if (tag.type == 9) {
        ASSERT_EQ(encoder.write_video_tag(tag.time, body, size), 0);
      } else {
        ASSERT_EQ(encoder.write_script_tag(tag.type, body, size), 0);
      }
    }
  });
}

TEST_F(FlvFile, FfmpegFileCopiedInBatchesIsTheSameFile) {
  CopyFfmpegFile("batch_copy.flv", [](FrFlvEncoder& encoder, std::vector<Tag>& tags) {
    // messages owns the objects and batch only borrows their pointers, so messages has to outlive
    // the calls.
    std::vector<std::unique_ptr<FrSharedPtrMessage>> messages;
    for (const Tag& tag : tags) messages.push_back(FlvTagMessage(tag.type, tag.time, tag.body));
    // Batches of changing sizes, so that the encoder's arrays are both reused and grown.
    const size_t sizes[] = {3, 1, 7, 2, 11};
    // With n cycling through the sizes, batches start at 0, 3, 4, 11, 13, 24 and so on; min trims
    // the last one to what is left.
    for (size_t at = 0, n = 0; at < messages.size(); n++) {
      const size_t count = std::min(sizes[n % 5], messages.size() - at);
      std::vector<FrSharedPtrMessage*> batch;
      for (size_t i = at; i < at + count; i++) batch.push_back(messages[i].get());
      ASSERT_EQ(encoder.write_tags(batch.data(), static_cast<int>(count)), 0);
      at += count;
    }
  });
}

struct TimedTag {
  int8_t type;
  uint32_t time;
  std::string body;
};

// Takes over a body the raw framing allocated.
std::string Body(char* flv, int nb_flv) {
  std::unique_ptr<char[]> owned(flv);
  return std::string(flv, static_cast<size_t>(nb_flv));
}

// Video tags of an Annex-B stream, 25 frames a second, through the raw H.264 framing: the
// sequence header from its SPS and PPS, then one tag per picture without parameter sets and SEI.
void VideoTags(std::string annexb, std::vector<TimedTag>* out) {
  FrStream stream;
  ASSERT_EQ(stream.attach(&annexb[0], static_cast<int>(annexb.size())), 0);
  FrRawH264Stream raw;
  std::string sps, pps;
  uint32_t time = 0;
  // The byte count bounds the loop, so a framing that never advanced could not run forever. A null
  // frame marks the end of the stream.
  for (size_t n = 0; n < annexb.size(); n++) {
    char* frame = nullptr;
    int nb_frame = 0;
    ASSERT_EQ(raw.next_annexb_frame(&stream, &frame, &nb_frame), 0);
    if (frame == nullptr) return;
    // The code below looks at frame[0], so an empty frame is passed over first.
    if (nb_frame == 0) continue;
    if (raw.is_sps_frame(frame, nb_frame)) {
      ASSERT_EQ(raw.take_sps(frame, nb_frame, sps), 0);
      continue;
    }
    if (raw.is_pps_frame(frame, nb_frame)) {
      ASSERT_EQ(raw.take_pps(frame, nb_frame, pps), 0);
      continue;
    }
    // The low five bits are the NAL type: 1 is a slice of a non-IDR picture, 5 of an IDR picture.
    // Each slice makes its own tag, so one tag per picture holds only for a source with one slice
    // per picture.
    const int nal_type = frame[0] & 0x1F;
    if (nal_type != 1 && nal_type != 5) continue;
    char* flv = nullptr;
    int nb_flv = 0;
    // The sequence header goes in once, before the first picture, and needs the SPS and PPS to
    // have come earlier in the stream.
    if (out->empty()) {
      std::string record;
      ASSERT_EQ(raw.build_avc_sequence_header(sps, pps, 0, 0, record), 0);
      ASSERT_EQ(raw.build_flv_video_body(record, 1, 0, 0, 0, &flv, &nb_flv), 0);
      out->push_back({9, 0, Body(flv, nb_flv)});
    }
    std::string picture;
    ASSERT_EQ(raw.build_length_prefixed_frame(frame, nb_frame, picture), 0);
    // Frame type 1 is a key frame and 2 an inter frame. Decode and presentation time are the same,
    // which suits a stream without reordered pictures.
    ASSERT_EQ(raw.build_flv_video_body(picture, nal_type == 5 ? 1 : 2, 1, time, time, &flv, &nb_flv), 0);
    out->push_back({9, time, Body(flv, nb_flv)});
    time += 40;
  }
}

// Audio tags of an ADTS stream of 44100 Hz through the raw AAC framing: the AudioSpecificConfig,
// then one tag per frame, each frame 1024 samples later.
void AudioTags(std::string adts, std::vector<TimedTag>* out) {
  FrStream stream;
  ASSERT_EQ(stream.attach(&adts[0], static_cast<int>(adts.size())), 0);
  FrRawAacStream raw;
  for (int64_t k = 0; k < static_cast<int64_t>(adts.size()); k++) {
    char* frame = nullptr;
    int nb_frame = 0;
    FrAdtsFrameInfo info;
    ASSERT_EQ(raw.next_adts_frame(&stream, &frame, &nb_frame, info), 0);
    if (frame == nullptr) return;
    char* flv = nullptr;
    int nb_flv = 0;
    if (out->empty()) {
      std::string config;
      ASSERT_EQ(raw.build_audio_specific_config(&info, config), 0);
      // info serves both bodies: 0 marks the config, and the type has to be set to 1 again for the
      // frame below.
      info.aac_packet_type = 0;
      ASSERT_EQ(raw.build_flv_audio_body(&config[0], static_cast<int>(config.size()), &info, 0, &flv, &nb_flv), 0);
      out->push_back({8, 0, Body(flv, nb_flv)});
    }
    // A frame lasts 1024000 / 44100 ms, and adding 22050, half the divisor, rounds to the nearest:
    // k = 3 gives 3094050 / 44100 = 70 for an exact 69.66. Working from k keeps rounding errors
    // from adding up, and its 64 bits hold the product beyond frame 2097, where 32 would overflow.
    const uint32_t time = static_cast<uint32_t>((k * 1024000 + 22050) / 44100);
    info.aac_packet_type = 1;
    ASSERT_EQ(raw.build_flv_audio_body(frame, nb_frame, &info, time, &flv, &nb_flv), 0);
    out->push_back({8, time, Body(flv, nb_flv)});
  }
}

TEST_F(FlvFile, FlvFromAnnexBAndAdtsDecodesLikeTheSources) {
  std::vector<TimedTag> video, audio;
  // A fatal assertion inside a helper only returns from that helper; this wrapper carries the stop
  // to the test.
  ASSERT_NO_FATAL_FAILURE(VideoTags(fixtures::ReadWholeFile(MediaPath("video.h264")), &video));
  ASSERT_NO_FATAL_FAILURE(AudioTags(fixtures::ReadWholeFile(MediaPath("audio.aac")), &audio));
  // 50 pictures and the sequence header.
  ASSERT_EQ(video.size(), 51u);
  ASSERT_GT(audio.size(), 80u);

  FrFileWriter writer;
  FrFlvEncoder encoder;
  ASSERT_EQ(writer.open_truncate(MediaPath("remux.flv")), 0);
  ASSERT_EQ(encoder.attach_writer(&writer), 0);
  ASSERT_EQ(encoder.write_default_file_header(), 0);
  size_t v = 0, a = 0;
  while (v < video.size() || a < audio.size()) {
    // The earlier tag goes first and video wins a tie, so the file starts with video header,
    // picture 0, audio header, audio 0 and 23, picture 40, audio 46. Testing a against the size
    // first keeps audio[a] within range.
    const bool take_video = a == audio.size() || (v < video.size() && video[v].time <= audio[a].time);
    TimedTag tag = take_video ? video[v++] : audio[a++];
    const int size = static_cast<int>(tag.body.size());
    if (take_video) {
      ASSERT_EQ(encoder.write_video_tag(tag.time, &tag.body[0], size), 0);
    } else {
      ASSERT_EQ(encoder.write_audio_tag(tag.time, &tag.body[0], size), 0);
    }
  }
  // Closed before the checks are asked for, so that they find a complete file.
  writer.close();
  AskForCheck("frames remux.flv v video.h264");
  AskForCheck("frames remux.flv a audio.aac");
}

}  // namespace
