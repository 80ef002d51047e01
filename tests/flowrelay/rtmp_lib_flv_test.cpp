/*
 * Checks the client library's FLV functions against small bodies and files written out in
 * hexadecimal, with no media file needed. The first tests read single fields, times and names from
 * a tag's body, mostly through tables of cases. The later ones go through file handles: tags are
 * written and compared byte for byte, or prepared bytes are read back, sought through and cut
 * short. A handle works in one direction, and reading follows the file's order of header, tag
 * header, tag data unless a seek comes between.
 */
#include "flowrelay/rtmp_lib_flv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/scratch_file.h"
#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/media_bytes.h"

namespace {

using media_bytes::Hex;
using media_bytes::Str;

// An empty body is passed as null, so the cases with no bytes also show that the field functions
// accept a null pointer with size 0.
char* At(media_bytes::Data& d) { return d.empty() ? nullptr : d.data(); }
int Size(const media_bytes::Data& d) { return static_cast<int>(d.size()); }

// One field function, a body in hexadecimal and the result expected of it. All the functions share
// a signature, so one loop can run them.
struct FieldCase {
  const char* field;
  std::function<int8_t(char*, int)> read;
  const char* body;
  int8_t expected;
};

TEST(FlvTagBody, FieldsAndTheirAbsence) {
  // The first byte is split by bits. In video "17" the high half is frame type 1 and the low half
  // codec 7. In audio "AF" the bits 1010 11 1 1 give format 10, rate 3, size 1 and type 1. A
  // missing field gives -1, except the video codec, which gives 0. Frame type and AVC packet type
  // are told only for codec 7, and the AAC packet type only for format 10, so "12 01" and "2F 01"
  // give -1 though their bytes are there.
  const std::vector<FieldCase> cases = {
      {"video_codec", fr_flv_video_codec, "17 01", 7},
      {"video_codec", fr_flv_video_codec, "22", 2},
      {"video_codec", fr_flv_video_codec, "", 0},
      {"avc_packet_type", fr_flv_avc_packet_type, "17 00", 0},
      {"avc_packet_type", fr_flv_avc_packet_type, "27 02", 2},
      {"avc_packet_type", fr_flv_avc_packet_type, "17 03", -1},
      {"avc_packet_type", fr_flv_avc_packet_type, "17 FF", -1},
      {"avc_packet_type", fr_flv_avc_packet_type, "17", -1},
      {"avc_packet_type", fr_flv_avc_packet_type, "12 00", -1},
      {"video_frame_type", fr_flv_video_frame_type, "17", 1},
      {"video_frame_type", fr_flv_video_frame_type, "57 01", 5},
      {"video_frame_type", fr_flv_video_frame_type, "07 01", -1},
      {"video_frame_type", fr_flv_video_frame_type, "67 01", -1},
      {"video_frame_type", fr_flv_video_frame_type, "12 01", -1},
      {"video_frame_type", fr_flv_video_frame_type, "", -1},
      {"sound_format", fr_flv_sound_format, "AF 01", 10},
      {"sound_format", fr_flv_sound_format, "2F", 2},
      {"sound_format", fr_flv_sound_format, "F0", 15},
      {"sound_format", fr_flv_sound_format, "C0", -1},
      {"sound_format", fr_flv_sound_format, "D0", -1},
      {"sound_format", fr_flv_sound_format, "", -1},
      {"sound_rate", fr_flv_sound_rate, "AF", 3},
      {"sound_rate", fr_flv_sound_rate, "2A", 2},
      {"sound_rate", fr_flv_sound_rate, "", -1},
      {"sound_size", fr_flv_sound_size, "AF", 1},
      {"sound_size", fr_flv_sound_size, "AD", 0},
      {"sound_size", fr_flv_sound_size, "", -1},
      {"sound_type", fr_flv_sound_type, "AF", 1},
      {"sound_type", fr_flv_sound_type, "2A", 0},
      {"sound_type", fr_flv_sound_type, "", -1},
      {"aac_packet_type", fr_flv_aac_packet_type, "AF 00", 0},
      {"aac_packet_type", fr_flv_aac_packet_type, "AF 01", 1},
      {"aac_packet_type", fr_flv_aac_packet_type, "AF 02", -1},
      {"aac_packet_type", fr_flv_aac_packet_type, "AF", -1},
      {"aac_packet_type", fr_flv_aac_packet_type, "2F 01", -1},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " of " + c.body);
    media_bytes::Data body = Hex(c.body);
    EXPECT_EQ(c.read(At(body), Size(body)), c.expected);
  }
}

TEST(FlvTagBody, KeyFramesAndSequenceHeaders) {
  struct Case {
    const char* body;
    bool keyframe;
    bool sequence_header;
  };
  // A key frame needs only the first byte and any codec will do, so "12 00" and "17" count. A
  // sequence header needs codec 7, a key frame and packet type 0 together: "27 00" fails on the
  // frame type, "12 00" on the codec and "17" on the missing second byte.
  const std::vector<Case> cases = {
      {"17 00 00 00 00", true, true}, {"17 01 00 00 00", true, false}, {"27 00", false, false},
      {"12 00", true, false},         {"17", true, false},             {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    media_bytes::Data body = Hex(c.body);
    EXPECT_EQ(fr_flv_is_keyframe(At(body), Size(body)), c.keyframe);
    EXPECT_EQ(fr_flv_is_avc_sequence_header(At(body), Size(body)), c.sequence_header);
  }
}

TEST(FlvTagBody, TagTypes) {
  struct Case {
    char type;
    bool known, audio, video, av;
  };
  // The type is compared whole. 0x28 is 8 with a higher bit set and is unknown here; dropping such
  // bits is left to the reading of the tag header.
  const std::vector<Case> cases = {
      {8, true, true, false, true},     {9, true, false, true, true},      {18, true, false, false, false},
      {0, false, false, false, false},  {0x28, false, false, false, false}, {15, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    EXPECT_EQ(fr_flv_is_known_tag(c.type), c.known);
    EXPECT_EQ(fr_flv_is_audio_tag(c.type), c.audio);
    EXPECT_EQ(fr_flv_is_video_tag(c.type), c.video);
    EXPECT_EQ(fr_flv_is_av_tag(c.type), c.av);
  }
}

TEST(FlvTagBody, PresentationTime) {
  struct Case {
    char type;
    uint32_t dts;
    const char* body;
    int ret;
    uint32_t pts;
  };
  // For H.264 the three bytes after the packet type are added to the decoding time: 00 01 F4 is
  // 500, so 1000 becomes 1500. The offset is taken as unsigned, so FF FF FF adds 16777215 and
  // doesn't subtract 1. A sequence header ignores its offset and may even lack it, and audio and
  // script tags keep their time. A video body that is too short, or of another codec, is an error.
  const std::vector<Case> cases = {
      {9, 1000, "27 01 00 01 F4", 0, 1500},
      {9, 10, "17 01 FF FF FF 65", 0, 10 + 0xFFFFFF},
      {9, 4000000000u, "27 01 7F FF FF", 0, 4000000000u + 0x7FFFFF},
      {9, 40, "17 00 00 00 28", 0, 40},
      {9, 40, "17 00", 0, 40},
      {8, 77, "AF 01 21", 0, 77},
      {18, 5, "02 00 0A", 0, 5},
      {9, 40, "27 01 00 01", ERROR_FLV_VIDEO_TAG, 0},
      {9, 40, "22 01 00 01 F4", ERROR_FLV_VIDEO_TAG, 0},
      {9, 40, "", ERROR_FLV_VIDEO_TAG, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    media_bytes::Data body = Hex(c.body);
    // A start value that no case expects shows that the output is written in each of them, with 0
    // on an error.
    uint32_t pts = 12345;
    EXPECT_EQ(fr_flv_video_pts(c.dts, c.type, At(body), Size(body), &pts), c.ret);
    EXPECT_EQ(pts, c.pts);
  }
}

// A naming function and the codes it knows. It takes an int so that functions of char and of
// int8_t fit in one table.
struct NameCase {
  std::function<const char*(int)> name;
  std::vector<std::pair<int, const char*>> texts;
};

TEST(FlvNames, EveryCodeAndUnknownAround) {
  const std::vector<NameCase> tables = {
      {[](int c) { return fr_name_tag_type(static_cast<char>(c)); }, {{8, "Audio"}, {9, "Video"}, {18, "Data"}}},
      {[](int c) { return fr_name_video_codec(static_cast<int8_t>(c)); },
       {{2, "H.263"}, {3, "Screen"}, {4, "VP6"}, {5, "VP6Alpha"}, {6, "Screen2"}, {7, "H.264"}}},
      {[](int c) { return fr_name_avc_packet_type(static_cast<int8_t>(c)); },
       {{0, "SH"}, {1, "Nalu"}, {2, "SpsPpsEnd"}}},
      {[](int c) { return fr_name_frame_type(static_cast<int8_t>(c)); },
       {{1, "I"}, {2, "P/B"}, {3, "DI"}, {4, "GI"}, {5, "VI"}}},
      {[](int c) { return fr_name_sound_format(static_cast<int8_t>(c)); },
       {{0, "LinearPCM"},
        {1, "ADPCM"},
        {2, "MP3"},
        {3, "LinearPCMLe"},
        {4, "NellymoserKHz16"},
        {5, "NellymoserKHz8"},
        {6, "Nellymoser"},
        {7, "G711APCM"},
        {8, "G711MuPCM"},
        {9, "Reserved"},
        {10, "AAC"},
        {11, "Speex"},
        {14, "MP3KHz8"},
        {15, "DeviceSpecific"}}},
      {[](int c) { return fr_name_sound_rate(static_cast<int8_t>(c)); },
       {{0, "5.5KHz"}, {1, "11KHz"}, {2, "22KHz"}, {3, "44KHz"}}},
      {[](int c) { return fr_name_sound_size(static_cast<int8_t>(c)); }, {{0, "8bit"}, {1, "16bit"}}},
      {[](int c) { return fr_name_sound_type(static_cast<int8_t>(c)); }, {{0, "Mono"}, {1, "Stereo"}}},
      {[](int c) { return fr_name_aac_packet_type(static_cast<int8_t>(c)); }, {{0, "SH"}, {1, "Raw"}}},
  };
  for (size_t t = 0; t < tables.size(); t++) {
    SCOPED_TRACE(t);
    const NameCase& table = tables[t];
    // Every code from -1 to 20 that the table does not name is unknown: 12 and 13 of the sound
    // formats among them.
    for (int code = -1; code <= 20; code++) {
      SCOPED_TRACE(code);
      // Unknown stands unless the table has an entry for the code, so a name given to an unlisted
      // code fails as much as a wrong one.
      const char* expected = "Unknown";
      for (const auto& entry : table.texts) {
        if (entry.first == code) expected = entry.second;
      }
      EXPECT_STREQ(table.name(code), expected);
    }
  }
}

// The nine bytes of an FLV header: the letters FLV, version 1, flags 05 for audio and video, and
// the header's own length, 9. The four zero bytes that follow it in a file are not part of it.
const std::string kHeader = Str(Hex("46 4C 56 01 05 00 00 00 09"));

TEST(FlvFileHandle, WritesTagsOfEachKind) {
  fixtures::ScratchFile path{"flvfile_write_", ".flv"};
  FrFlvFileHandle* flv = fr_flvfile_open_writer(path.c_str());
  ASSERT_NE(flv, nullptr);
  // The function takes a writable pointer, so it gets a copy of the constant.
  std::string header = kHeader;
  media_bytes::Data audio = Hex("AF 01 21 10");
  media_bytes::Data video = Hex("27 01 00 00 00 41");
  media_bytes::Data script = Hex("02 00 01 78 05");
  EXPECT_EQ(fr_flvfile_write_header(flv, &header[0]), 0);
  // The time is stored as its low 24 bits and then its top byte, so 0x12345678 becomes 34 56 78 12
  // in the file.
  EXPECT_EQ(fr_flvfile_write_tag(flv, 8, 0x12345678, At(audio), Size(audio)), 0);
  // The time widens with its sign, and bit 31 of the tag's time stays clear.
  EXPECT_EQ(fr_flvfile_write_tag(flv, 9, -1, At(video), Size(video)), 0);
  // Script and unknown types are written at time 0 whatever the caller gives.
  EXPECT_EQ(fr_flvfile_write_tag(flv, 18, 500, At(script), Size(script)), 0);
  // Type 15 is not a known tag, yet it is written with its type kept.
  EXPECT_EQ(fr_flvfile_write_tag(flv, 15, 500, At(script), Size(script)), 0);
  fr_flvfile_close(flv);

  // The writer itself adds the four zero bytes after the header and a size after each tag, which
  // counts the 11 bytes of the tag header and the body: 11 + 4 = 0x0F, 11 + 6 = 0x11 and 11 + 5 =
  // 0x10.
  EXPECT_EQ(path.Bytes(), Str(media_bytes::Cat({
                              Hex("46 4C 56 01 05 00 00 00 09  00 00 00 00"),
                              Hex("08 00 00 04 34 56 78 12 00 00 00"), audio, Hex("00 00 00 0F"),
                              Hex("09 00 00 06 FF FF FF 7F 00 00 00"), video, Hex("00 00 00 11"),
                              Hex("12 00 00 05 00 00 00 00 00 00 00"), script, Hex("00 00 00 10"),
                              Hex("0F 00 00 05 00 00 00 00 00 00 00"), script, Hex("00 00 00 10"),
                          })));
}

TEST(FlvFileHandle, ReadsTagsBackAndSeeks) {
  fixtures::ScratchFile path{"flvfile_read_", ".flv"};
  // The second tag's time has its extension byte set; the previous tag sizes are dropped
  // unchecked.
  path.Put(Str(media_bytes::Cat({
      Hex("46 4C 56 01 05 00 00 00 09  00 00 00 00"),
      Hex("29 00 00 02 00 00 28 00 00 00 00"), Hex("17 00"), Hex("DE AD BE EF"),
      Hex("08 00 00 03 00 00 01 01 00 00 00"), Hex("AF 01 21"), Hex("00 00 00 0E"),
  })));
  FrFlvFileHandle* flv = fr_flvfile_open_reader(path.c_str());
  ASSERT_NE(flv, nullptr);
  char header[9];
  EXPECT_EQ(fr_flvfile_read_header(flv, header), 0);
  EXPECT_EQ(std::string(header, 9), kHeader);
  // Reading the header consumes its 9 bytes and the 4-byte previous tag size, so the handle stands
  // at the first tag.
  EXPECT_EQ(fr_flvfile_tell(flv), 13);

  char type = 0;
  int32_t size = 0;
  uint32_t time = 0;
  char body[8] = {};
  EXPECT_EQ(fr_flvfile_read_tag_header(flv, &type, &size, &time), 0);
  EXPECT_EQ(type, 9);  // the filter bit is masked off
  EXPECT_EQ(size, 2);
  EXPECT_EQ(time, 40u);
  EXPECT_EQ(fr_flvfile_read_tag_data(flv, body, size), 0);
  EXPECT_EQ(std::string(body, 2), Str(Hex("17 00")));
  const int64_t second = fr_flvfile_tell(flv);
  // The first tag takes 11 + 2 + 4 = 17 bytes, so the second begins at 30. This holds only because
  // reading the data also passes the four bytes behind it.
  EXPECT_EQ(second, 13 + fr_flvfile_tag_size(2));

  // The first pass reads on from the first tag; the second reads the same tag after a seek back to
  // it, and must find the same.
  for (int pass = 0; pass < 2; pass++) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(fr_flvfile_read_tag_header(flv, &type, &size, &time), 0);
    EXPECT_EQ(type, 8);
    EXPECT_EQ(size, 3);
    // The fourth time byte is the highest, so 00 00 01 01 means 1 in the low 24 bits plus 1 << 24.
    EXPECT_EQ(time, (1u << 24) + 1);
    EXPECT_EQ(fr_flvfile_read_tag_data(flv, body, size), 0);
    EXPECT_EQ(std::string(body, 3), Str(Hex("AF 01 21")));
    fr_flvfile_seek(flv, second);
  }

  FrLogRecorder log;
  // The second tag takes 18 bytes, so this is position 48, the exact end of the file.
  fr_flvfile_seek(flv, second + fr_flvfile_tag_size(3));
  // Values other than 0 show that a failed read clears all three outputs.
  type = 1;
  size = 1;
  time = 1;
  const int ret = fr_flvfile_read_tag_header(flv, &type, &size, &time);
  EXPECT_EQ(ret, ERROR_FILE_END);
  EXPECT_TRUE(fr_flvfile_is_eof(ret));
  EXPECT_EQ(type, 0);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(time, 0u);
  // Reaching the end is an ordinary result and leaves nothing in the log. The recorder was made
  // just before, so it answers for this last read alone.
  EXPECT_TRUE(log.Records().empty());
  fr_flvfile_close(flv);
}

TEST(FlvFileHandle, FileCutInsideATagIsItsEnd) {
  fixtures::ScratchFile path{"flvfile_cut_", ".flv"};
  const std::string whole = Str(media_bytes::Cat({
      Hex("46 4C 56 01 05 00 00 00 09  00 00 00 00"),
      Hex("08 00 00 03 00 00 01 00 00 00 00"), Hex("AF 01 21"), Hex("00 00 00 0E"),
  }));
  // Cut inside the header, the tag header, the body and the previous tag size.
  for (size_t cut : {size_t{5}, size_t{13 + 6}, size_t{13 + 12}, whole.size() - 1}) {
    SCOPED_TRACE(cut);
    path.Put(whole.substr(0, cut));
    FrFlvFileHandle* flv = fr_flvfile_open_reader(path.c_str());
    ASSERT_NE(flv, nullptr);
    char header[9];
    char type = 0;
    int32_t size = 0;
    uint32_t time = 0;
    char body[3];
    // Each step runs only if the one before succeeded, so ret keeps the first failure, wherever
    // the cut makes it happen.
    int ret = fr_flvfile_read_header(flv, header);
    if (ret == 0) ret = fr_flvfile_read_tag_header(flv, &type, &size, &time);
    if (ret == 0) ret = fr_flvfile_read_tag_data(flv, body, 3);
    EXPECT_TRUE(fr_flvfile_is_eof(ret)) << ret;
    fr_flvfile_close(flv);
  }
}

TEST(FlvFileHandle, EachDirectionRefusesTheOther) {
  fixtures::ScratchFile path{"flvfile_dir_", ".flv"};
  FrFlvFileHandle* writer = fr_flvfile_open_writer(path.c_str());
  ASSERT_NE(writer, nullptr);
  char header[9] = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9};
  char type = 1;
  int32_t size = 1;
  uint32_t time = 1;
  char body[4] = {};
  EXPECT_EQ(fr_flvfile_read_header(writer, header), ERROR_FLV_NOT_OPEN);
  EXPECT_EQ(fr_flvfile_read_tag_header(writer, &type, &size, &time), ERROR_FLV_NOT_OPEN);
  // The outputs are cleared even when the handle refuses to read at all.
  EXPECT_EQ(type, 0);
  EXPECT_EQ(fr_flvfile_read_tag_data(writer, body, 4), ERROR_FLV_NOT_OPEN);
  EXPECT_EQ(fr_flvfile_tell(writer), -1);
  // A seek has no result to check. Its being without effect on a writer shows in the header, which
  // still lands at the start of the file.
  fr_flvfile_seek(writer, 0);
  EXPECT_EQ(fr_flvfile_write_header(writer, header), 0);
  fr_flvfile_close(writer);

  FrFlvFileHandle* reader = fr_flvfile_open_reader(path.c_str());
  ASSERT_NE(reader, nullptr);
  // Writing through a reader is refused for the header, for a media tag and for a script tag
  // alike.
  EXPECT_EQ(fr_flvfile_write_header(reader, header), ERROR_FLV_NOT_OPEN);
  EXPECT_EQ(fr_flvfile_write_tag(reader, 8, 0, body, 4), ERROR_FLV_NOT_OPEN);
  EXPECT_EQ(fr_flvfile_write_tag(reader, 18, 0, body, 4), ERROR_FLV_NOT_OPEN);
  EXPECT_EQ(fr_flvfile_read_header(reader, header), 0);
  fr_flvfile_close(reader);
  // The file holds the header and its four zero bytes and nothing else, so none of the refused
  // calls left a trace in it.
  EXPECT_EQ(path.Bytes(), Str(Hex("46 4C 56 01 05 00 00 00 09  00 00 00 00")));
}

TEST(FlvFileHandle, OpenFailures) {
  FrLogRecorder log;
  fixtures::ScratchFile path{"flvfile_missing_", ".flv"};
  // Nothing has been put at the scratch path yet, so there is no file to open.
  EXPECT_EQ(fr_flvfile_open_reader(path.c_str()), nullptr);
  // The directory in this path doesn't exist, and opening a writer doesn't create it.
  EXPECT_EQ(fr_flvfile_open_writer((path.Path() + ".dir/x.flv").c_str()), nullptr);
  EXPECT_EQ(fr_flvfile_open_reader(nullptr), nullptr);
  EXPECT_EQ(fr_flvfile_open_writer(nullptr), nullptr);
  // Closing null is allowed, so a caller may close whatever an open call returned.
  fr_flvfile_close(nullptr);

  // Opening doesn't look at the content, so a bad file opens and fails at its header. The third
  // letter is wrong here as well, but with only 5 of the 9 bytes the shortness is what gets
  // reported.
  path.Put(Str(Hex("46 4C 57 01 05")));
  FrFlvFileHandle* flv = fr_flvfile_open_reader(path.c_str());
  ASSERT_NE(flv, nullptr);
  char header[9];
  EXPECT_EQ(fr_flvfile_read_header(flv, header), ERROR_FILE_END);
  fr_flvfile_close(flv);
  // With all nine bytes present the wrong letter is reported, even though the four bytes that
  // should follow the header are absent.
  path.Put(Str(Hex("46 4C 57 01 05 00 00 00 09")));
  flv = fr_flvfile_open_reader(path.c_str());
  ASSERT_NE(flv, nullptr);
  EXPECT_EQ(fr_flvfile_read_header(flv, header), ERROR_FLV_SIGNATURE);
  fr_flvfile_close(flv);
}

TEST(FlvFileHandle, TagSize) {
  // An empty body still costs 15 bytes: 11 for the tag header and 4 for the size that follows.
  EXPECT_EQ(fr_flvfile_tag_size(0), 15);
  EXPECT_EQ(fr_flvfile_tag_size(10), 25);
  EXPECT_FALSE(fr_flvfile_is_eof(0));
  // A failed read is an error of its own and must not pass for the end of the file, or a reading
  // loop would stop as if it were done.
  EXPECT_FALSE(fr_flvfile_is_eof(ERROR_FILE_READ));
}

}  // namespace
