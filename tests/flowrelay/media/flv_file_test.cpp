// FLV both ways against ffmpeg: its files are read tag by tag and copied, and FLV written from
// its Annex-B and ADTS streams is checked by ffprobe and ffmpeg after the test
// (with_ffmpeg_media.sh).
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
#include "flowrelay/test_files.h"

namespace {

std::string MediaPath(const std::string& name) {
  const char* dir = std::getenv("QX_MEDIA_DIR");
  return std::string(dir == nullptr ? "" : dir) + "/" + name;
}

void AskForCheck(const std::string& line) {
  std::ofstream(MediaPath("checks.txt"), std::ios::app | std::ios::binary) << line << "\n";
}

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
  EXPECT_EQ(decoder.read_file_header(h), 0);
  EXPECT_EQ(decoder.read_previous_tag_size(size), 0);
  header->assign(h, 9);
  const int64_t file_size = reader.file_size();
  for (int n = 0; n < 100000; n++) {
    Tag tag;
    tag.pos = reader.position();
    int data_size = 0;
    const int ret = decoder.read_tag_header(&tag.type, &data_size, &tag.time);
    if (ret == ERROR_FILE_END) break;
    EXPECT_EQ(ret, 0);
    if (ret != 0 || data_size > file_size) break;
    tag.body.resize(static_cast<size_t>(data_size));
    EXPECT_EQ(decoder.read_tag_body(&tag.body[0], data_size), 0);
    EXPECT_EQ(decoder.read_previous_tag_size(size), 0);
    const int previous = static_cast<uint8_t>(size[0]) << 24 | static_cast<uint8_t>(size[1]) << 16 |
                         static_cast<uint8_t>(size[2]) << 8 | static_cast<uint8_t>(size[3]);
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
      EXPECT_EQ(p.key, (tag.body[0] >> 4) == 1);
    }
  }
  EXPECT_EQ(next, packets.size());
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(sequence_headers, 2);
  EXPECT_EQ(ends, 1);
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
  EXPECT_EQ(size, fr_flv_tag_disk_size(static_cast<int>(tags[1].body.size())) +
                      fr_flv_tag_disk_size(static_cast<int>(tags[2].body.size())));
  EXPECT_EQ(PacketType(tags[1]), 0);
  EXPECT_EQ(PacketType(tags[2]), 0);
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
    FrFileWriter writer;
    FrFlvEncoder encoder;
    ASSERT_EQ(writer.open_truncate(MediaPath(name)), 0);
    ASSERT_EQ(encoder.attach_writer(&writer), 0);
    ASSERT_EQ(encoder.write_file_header(&header[0]), 0);
    write(encoder, tags);
  }
  EXPECT_TRUE(ReadFileBytes(MediaPath(name)) == ReadFileBytes(MediaPath("av.flv")));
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
    std::vector<std::unique_ptr<FrSharedPtrMessage>> messages;
    for (const Tag& tag : tags) messages.push_back(FlvTagMessage(tag.type, tag.time, tag.body));
    // Batches of changing sizes, so that the encoder's arrays are both reused and grown.
    const size_t sizes[] = {3, 1, 7, 2, 11};
    for (size_t at = 0, n = 0; at < messages.size(); n++) {
      const size_t count = std::min(sizes[n % 5], messages.size() - at);
      std::vector<FrSharedPtrMessage*> batch;
      for (size_t i = at; i < at + count; i++) batch.push_back(messages[i].get());
      ASSERT_EQ(encoder.write_tags(batch.data(), static_cast<int>(count)), 0);
      at += count;
    }
  });
}

// ---- FLV bodies from Annex-B and ADTS (test-local framing).

std::vector<std::string> AnnexBUnits(const std::string& s) {
  std::vector<std::string> units;
  size_t at = std::string::npos;
  for (size_t i = 0; i + 3 <= s.size(); i++) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      if (at != std::string::npos) {
        size_t end = i;
        if (end > at && s[end - 1] == 0) end--;
        units.push_back(s.substr(at, end - at));
      }
      at = i + 3;
      i += 2;
    }
  }
  if (at != std::string::npos && at < s.size()) units.push_back(s.substr(at));
  return units;
}

std::string Be(uint32_t v, int width) {
  std::string out;
  for (int i = width - 1; i >= 0; i--) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
  return out;
}

struct TimedTag {
  int8_t type;
  uint32_t time;
  std::string body;
};

std::vector<TimedTag> VideoTags(const std::string& annexb) {
  std::vector<TimedTag> out;
  std::string sps, pps, frame;
  bool key = false;
  uint32_t time = 0;
  for (const std::string& unit : AnnexBUnits(annexb)) {
    const int type = unit[0] & 0x1F;
    if (type == 7) sps = unit;
    if (type == 8) pps = unit;
    if (type != 1 && type != 5) continue;
    if (out.empty()) {
      const std::string record = std::string("\x01", 1) + sps.substr(1, 3) + "\xFF\xE1" +
                                 Be(static_cast<uint32_t>(sps.size()), 2) + sps + "\x01" +
                                 Be(static_cast<uint32_t>(pps.size()), 2) + pps;
      out.push_back({9, 0, std::string("\x17\x00\x00\x00\x00", 5) + record});
    }
    key = type == 5;
    frame = std::string(key ? "\x17" : "\x27") + std::string("\x01\x00\x00\x00", 4) +
            Be(static_cast<uint32_t>(unit.size()), 4) + unit;
    out.push_back({9, time, frame});
    time += 40;
  }
  return out;
}

std::vector<TimedTag> AudioTags(const std::string& adts) {
  std::vector<TimedTag> out;
  int k = 0;
  for (size_t i = 0; i + 7 <= adts.size(); k++) {
    const uint8_t* h = reinterpret_cast<const uint8_t*>(adts.data() + i);
    const size_t length = (h[3] & 3u) << 11 | h[4] << 3 | h[5] >> 5;
    const size_t header = (h[1] & 1) ? 7 : 9;
    if (length <= header || i + length > adts.size()) break;
    if (out.empty()) {
      const int object_type = (h[2] >> 6) + 1;
      const int index = h[2] >> 2 & 15;
      const int channels = (h[2] & 1) << 2 | h[3] >> 6;
      out.push_back({8, 0, std::string("\xAF\x00", 2) + static_cast<char>(object_type << 3 | index >> 1) +
                               static_cast<char>((index & 1) << 7 | channels << 3)});
    }
    const uint32_t time = static_cast<uint32_t>((k * 1024000LL + 22050) / 44100);
    out.push_back({8, time, std::string("\xAF\x01", 2) + adts.substr(i + header, length - header)});
    i += length;
  }
  return out;
}

TEST_F(FlvFile, FlvFromAnnexBAndAdtsDecodesLikeTheSources) {
  const std::vector<TimedTag> video = VideoTags(ReadFileBytes(MediaPath("video.h264")));
  const std::vector<TimedTag> audio = AudioTags(ReadFileBytes(MediaPath("audio.aac")));
  ASSERT_EQ(video.size(), 51u);
  ASSERT_GT(audio.size(), 80u);

  FrFileWriter writer;
  FrFlvEncoder encoder;
  ASSERT_EQ(writer.open_truncate(MediaPath("remux.flv")), 0);
  ASSERT_EQ(encoder.attach_writer(&writer), 0);
  ASSERT_EQ(encoder.write_default_file_header(), 0);
  size_t v = 0, a = 0;
  while (v < video.size() || a < audio.size()) {
    const bool take_video = a == audio.size() || (v < video.size() && video[v].time <= audio[a].time);
    TimedTag tag = take_video ? video[v++] : audio[a++];
    const int size = static_cast<int>(tag.body.size());
    if (take_video) {
      ASSERT_EQ(encoder.write_video_tag(tag.time, &tag.body[0], size), 0);
    } else {
      ASSERT_EQ(encoder.write_audio_tag(tag.time, &tag.body[0], size), 0);
    }
  }
  writer.close();
  AskForCheck("frames remux.flv v video.h264");
  AskForCheck("frames remux.flv a audio.aac");
}

}  // namespace
