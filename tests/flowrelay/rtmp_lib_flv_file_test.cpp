// The client library's FLV handles over an ffmpeg file: read tag by tag, copied, and the copy
// decoded by ffmpeg after the test (with_ffmpeg_media.sh); the packet printer over its tags.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/scratch_file.h"
#include "flowrelay/log_recorder.h"
#include "fixtures/flv_tags.h"
#include "flowrelay/rtmp_lib_flv.h"
#include "flowrelay/rtmp_lib_print.h"
#include "peers/ffmpeg_media.h"

namespace {

using ffmpeg_media::AskForCheck;

// What ffprobe tells of one packet, in file order, to be matched with the tags the library reads.
struct ProbedPacket {
  bool video;
  bool key;
};

// ffprobe's lines "codec_type,dts,size,pos,flags".
std::vector<ProbedPacket> ProbedPackets() {
  // A file that can't be opened gives an empty list, which the caller's minimum of 100 packets
  // turns into a failure.
  std::vector<ProbedPacket> out;
  std::ifstream in(ffmpeg_media::MediaPath("av_packets.txt"));
  std::string line;
  while (std::getline(in, line)) {
    // The flags are the last column, so the text after the last comma is enough:
    // "video,0,512,900,K__" gives a video packet that is a key frame. A line with no comma counts
    // as not key.
    const size_t flags = line.rfind(',');
    out.push_back({line.compare(0, 6, "video,") == 0, flags != std::string::npos && line[flags + 1] == 'K'});
  }
  return out;
}

// One tag as read through the handle. pos is where its header begins, which makes it a valid
// target for fr_flvfile_seek.
struct Tag {
  int64_t pos;
  char type;
  uint32_t time;
  std::vector<char> body;
};

std::vector<Tag> ReadThroughHandle(const std::string& path, std::string* header) {
  std::vector<Tag> tags;
  FrFlvFileHandle* flv = fr_flvfile_open_reader(path.c_str());
  // An ASSERT macro can't be used in a function that returns a value, so the failure is recorded
  // here and the return is written out.
  EXPECT_NE(flv, nullptr);
  if (flv == nullptr) return tags;
  char h[9];
  EXPECT_EQ(fr_flvfile_read_header(flv, h), 0);
  header->assign(h, 9);
  // The bound on the count, like the one on the size below, keeps a misread file from looping or
  // allocating without end.
  for (int n = 0; n < 100000; n++) {
    Tag tag;
    tag.pos = fr_flvfile_tell(flv);
    int32_t size = 0;
    const int ret = fr_flvfile_read_tag_header(flv, &tag.type, &size, &tag.time);
    // The end of the file is the normal way out, so it is tested before anything is expected of
    // ret.
    if (fr_flvfile_is_eof(ret)) break;
    EXPECT_EQ(ret, 0);
    // A body over 1 MiB ends the reading before memory is taken for it. The tags read so far are
    // still returned, after the handle is closed.
    if (ret != 0 || size > (1 << 20)) break;
    tag.body.resize(static_cast<size_t>(size));
    EXPECT_EQ(fr_flvfile_read_tag_data(flv, tag.body.data(), size), 0);
    // Header and data together must advance by the whole tag, so reading the data also steps over
    // the 4-byte previous tag size behind it.
    EXPECT_EQ(fr_flvfile_tell(flv) - tag.pos, fr_flvfile_tag_size(size));
    tags.push_back(std::move(tag));
  }
  fr_flvfile_close(flv);
  return tags;
}

class LibFlvFile : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without the
    // media directory.
    ASSERT_NE(std::getenv("QX_MEDIA_DIR"), nullptr) << "runs through tests/peers/with_ffmpeg_media.sh";
  }
};

TEST_F(LibFlvFile, FfmpegFileReadsTagByTag) {
  FrLogRecorder log;
  std::string header;
  const std::vector<Tag> tags = ReadThroughHandle(ffmpeg_media::MediaPath("av.flv"), &header);
  // A second reader, independent of the library, supplies the expected type, time and body of each
  // tag.
  const std::vector<fixtures::FlvTag> expected = fixtures::ReadFlvTags(ffmpeg_media::MediaPath("av.flv"));
  const std::vector<ProbedPacket> packets = ProbedPackets();
  ASSERT_GT(packets.size(), 100u);
  EXPECT_EQ(header.substr(0, 3), "FLV");
  // The script tag, the two sequence headers and the end of sequence besides ffprobe's packets.
  ASSERT_EQ(tags.size(), packets.size() + 4);
  ASSERT_EQ(tags.size(), expected.size());

  size_t next = 0;
  int sequence_headers = 0;
  for (size_t i = 0; i < tags.size(); i++) {
    SCOPED_TRACE(i);
    const Tag& tag = tags[i];
    // The library's field functions take a plain char pointer, so the const of the stored body is
    // cast away for them.
    char* body = const_cast<char*>(tag.body.data());
    const int size = static_cast<int>(tag.body.size());
    EXPECT_EQ(tag.type, expected[i].type);
    EXPECT_EQ(tag.time, expected[i].timestamp);
    EXPECT_TRUE(std::string(tag.body.begin(), tag.body.end()) == expected[i].body);
    ASSERT_TRUE(fr_flv_is_known_tag(tag.type));
    // The script tag is known but neither audio nor video, so it leaves here and takes no ffprobe
    // packet.
    if (!fr_flv_is_av_tag(tag.type)) continue;

    uint32_t pts = 0;
    EXPECT_EQ(fr_flv_video_pts(tag.time, tag.type, body, size, &pts), 0);
    EXPECT_EQ(pts, tag.time);  // no B-frames
    // Packet type 0 marks the sequence header for both codecs, though it is read by a different
    // function for each.
    const bool sequence_header = fr_flv_is_video_tag(tag.type) ? fr_flv_avc_packet_type(body, size) == 0
                                                              : fr_flv_aac_packet_type(body, size) == 0;
    if (fr_flv_is_video_tag(tag.type)) {
      EXPECT_EQ(fr_flv_video_codec(body, size), 7);
      EXPECT_EQ(fr_flv_is_avc_sequence_header(body, size), sequence_header);
      // The end of sequence is a video tag with no packet in ffprobe's list, so it must leave
      // before next moves on.
      if (fr_flv_avc_packet_type(body, size) == 2) continue;
      ASSERT_NE(fr_flv_avc_packet_type(body, size), -1);
    } else {
      EXPECT_STREQ(fr_name_sound_format(fr_flv_sound_format(body, size)), "AAC");
      EXPECT_STREQ(fr_name_sound_rate(fr_flv_sound_rate(body, size)), "44KHz");
      EXPECT_STREQ(fr_name_sound_size(fr_flv_sound_size(body, size)), "16bit");
      EXPECT_STREQ(fr_name_sound_type(fr_flv_sound_type(body, size)), "Stereo");
      ASSERT_NE(fr_flv_aac_packet_type(body, size), -1);
    }
    if (sequence_header) {
      sequence_headers++;
      continue;
    }
    // next advances only for tags that carry media, which keeps the two lists in step. The check
    // stops the test before an index past the end.
    ASSERT_LT(next, packets.size());
    const ProbedPacket& p = packets[next++];
    EXPECT_EQ(fr_flv_is_video_tag(tag.type), p.video);
    // Only a video body starts with a frame type; the first byte of an audio body holds the sound
    // fields.
    if (p.video) {
      EXPECT_EQ(fr_flv_is_keyframe(body, size), p.key);
    }
  }
  EXPECT_EQ(next, packets.size());
  // One for the video stream and one for the audio stream.
  EXPECT_EQ(sequence_headers, 2);
  EXPECT_TRUE(log.Records().empty());
}

TEST_F(LibFlvFile, SeekReturnsToATag) {
  std::string header;
  const std::vector<Tag> tags = ReadThroughHandle(ffmpeg_media::MediaPath("av.flv"), &header);
  ASSERT_GT(tags.size(), 10u);
  FrFlvFileHandle* flv = fr_flvfile_open_reader(ffmpeg_media::MediaPath("av.flv").c_str());
  ASSERT_NE(flv, nullptr);
  // The order makes the handle jump forward, back, and forward again. The file header is not read
  // on this handle: positions count from the start of the file, so a seek can come first.
  for (size_t i : {tags.size() / 2, size_t{1}, tags.size() - 1}) {
    SCOPED_TRACE(i);
    fr_flvfile_seek(flv, tags[i].pos);
    EXPECT_EQ(fr_flvfile_tell(flv), tags[i].pos);
    char type = 0;
    int32_t size = 0;
    uint32_t time = 0;
    ASSERT_EQ(fr_flvfile_read_tag_header(flv, &type, &size, &time), 0);
    EXPECT_EQ(type, tags[i].type);
    EXPECT_EQ(time, tags[i].time);
    std::vector<char> body(static_cast<size_t>(size));
    ASSERT_EQ(fr_flvfile_read_tag_data(flv, body.data(), size), 0);
    EXPECT_TRUE(body == tags[i].body);
  }
  fr_flvfile_close(flv);
}

TEST_F(LibFlvFile, CopyIsTheSameFileAndDecodesEqual) {
  std::string header;
  std::vector<Tag> tags = ReadThroughHandle(ffmpeg_media::MediaPath("av.flv"), &header);
  ASSERT_FALSE(tags.empty());
  FrFlvFileHandle* flv = fr_flvfile_open_writer(ffmpeg_media::MediaPath("lib_copy.flv").c_str());
  ASSERT_NE(flv, nullptr);
  // The nine header bytes kept from reading are written as they were; &header[0] gives the
  // writable pointer the function takes.
  EXPECT_EQ(fr_flvfile_write_header(flv, &header[0]), 0);
  for (Tag& tag : tags) {
    ASSERT_EQ(fr_flvfile_write_tag(flv, tag.type, static_cast<int32_t>(tag.time), tag.body.data(),
                                   static_cast<int>(tag.body.size())),
              0);
  }
  fr_flvfile_close(flv);
  // The writer is closed first, so the comparison sees the finished file.
  EXPECT_TRUE(fixtures::ReadWholeFile(ffmpeg_media::MediaPath("lib_copy.flv")) ==
              fixtures::ReadWholeFile(ffmpeg_media::MediaPath("av.flv")));
  // One request for the video frames and one for the audio, both against the source file.
  AskForCheck("frames lib_copy.flv v av.flv");
  AskForCheck("frames lib_copy.flv a av.flv");
}

TEST_F(LibFlvFile, EveryTagPrintsAsItsKind) {
  std::string header;
  std::vector<Tag> tags = ReadThroughHandle(ffmpeg_media::MediaPath("av.flv"), &header);
  ASSERT_FALSE(tags.empty());
  int audio = 0, video = 0;
  // The printer writes to standard output, so the whole loop runs under one capture and the lines
  // are counted afterwards.
  testing::internal::CaptureStdout();
  for (Tag& tag : tags) {
    audio += fr_flv_is_audio_tag(tag.type);
    video += fr_flv_is_video_tag(tag.type);
    EXPECT_EQ(fr_print_packet_short(tag.type, tag.time, tag.body.data(), static_cast<int>(tag.body.size())), 0);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  // Counts the places where a text occurs, going on one character after the start of each match.
  auto count = [&](const std::string& text) {
    int n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) n++;
    return n;
  };
  EXPECT_EQ(count("] Audio packet id="), audio);
  // One audio tag is the sequence header, which doesn't print as Raw.
  EXPECT_EQ(count(", AAC(44KHz,16bit,Stereo,Raw)\n"), audio - 1);
  EXPECT_EQ(count("] Video packet id="), video);
  // Two video tags are not Nalu: the sequence header and the end of sequence. Each of the others
  // is counted under exactly one of the two frame types.
  EXPECT_EQ(count(", H.264(Nalu,I)\n") + count(", H.264(Nalu,P/B)\n"), video - 2);
  EXPECT_EQ(count("DecodeError"), 0);
  EXPECT_EQ(count("] Data packet id="), 1);
  // The script tag's body prints as its two AMF0 values in turn, the name and then the array with
  // the picture's size.
  EXPECT_EQ(count("\nString onMetaData\nEcmaArray ("), 1);
  EXPECT_EQ(count("    Elem 'width' Number 160.0\n"), 1);
  EXPECT_EQ(count("    Elem 'height' Number 120.0\n"), 1);
}

}  // namespace
