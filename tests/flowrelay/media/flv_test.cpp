/*
 * Checks the FLV encoder and two FLV decoders against real scratch files, byte by byte. The
 * expected bytes come from Tag and kFileHeader, which are built here without the code under test.
 * Encoder tests write through a CountingWriter and compare what Written reads back, while decoder
 * tests lay a file down with Open and then read it in file order. The array forms of operator new
 * and delete are replaced for the whole program, so that one test can make a chosen allocation
 * fail through a shared countdown. Failure paths are checked by return code and by recorded log
 * text.
 */
#include "flowrelay/media/flv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/flv_test_message.h"
#include "fixtures/scratch_file.h"

namespace {

// The array allocation numbered this (0 the next one) fails as in a process out of memory; -1
// for none.
int g_failing_array_allocation = -1;

}  // namespace

// Counts down once per array allocation while armed: set to 2, the next two succeed and the third
// throws, which leaves -1, so a failure fires once. The first test short-circuits at -1 and keeps
// the counter from running further down. Strings and vectors allocate through the non-array form
// and do not use up the count.
void* operator new[](size_t size) {
  if (g_failing_array_allocation >= 0 && g_failing_array_allocation-- == 0) throw std::bad_alloc();
  // malloc(0) may return null, which would pass for exhausted memory, so an empty array asks for
  // one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

// Has to be replaced together with operator new[], since its memory comes from malloc and must go
// back through free.
void operator delete[](void* p) noexcept { std::free(p); }

// The compiler may call this sized form instead, so it needs the same pairing.
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

// The loop variable is unsigned because a negative char would index before digits: 0xAF splits
// into 10 and 15 and gives "AF".
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Takes ints so that values above 127 can be listed without a narrowing error; the cast keeps the
// low 8 bits.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// A literal with its zero bytes.
template <size_t N>
std::string Lit(const char (&text)[N]) {
  // The explicit length keeps embedded zeros, where a plain const char* would stop at the first
  // one; N - 1 leaves out the terminator.
  return std::string(text, N - 1);
}

// One tag as it lies in the file, previous tag size included.
std::string Tag(int type, uint32_t time, const std::string& body) {
  const int n = static_cast<int>(body.size());
  // The size is big-endian in 24 bits. The time puts its low 24 bits first and its top 8 bits
  // after them, so 0x01000002 becomes 00 00 02 01.
  std::string out = Bytes({type, n >> 16 & 0xFF, n >> 8 & 0xFF, n & 0xFF, static_cast<int>(time >> 16 & 0xFF),
                           static_cast<int>(time >> 8 & 0xFF), static_cast<int>(time & 0xFF),
                           static_cast<int>(time >> 24), 0, 0, 0});
  // Covers the 11 header bytes and the body but not these four bytes themselves: "aa" records 13
  // in a tag that takes 17 bytes.
  const int previous = n + 11;
  return out + body + Bytes({previous >> 24 & 0xFF, previous >> 16 & 0xFF, previous >> 8 & 0xFF, previous & 0xFF});
}

// Nine header bytes followed by a zero previous tag size, 13 in all.
const std::string kFileHeader = Bytes({'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0});

// Counts the gather writes that reach the file.
class CountingWriter : public FrFileWriter {
 public:
  int write_iovecs(const iovec* iov, int count, int64_t* written) override {
    // Counted before the write is tried, so a failing call counts too; descriptors holds the
    // latest call only.
    calls++;
    descriptors = count;
    return FrFileWriter::write_iovecs(iov, count, written);
  }
  int calls = 0;
  int descriptors = 0;
};

// Members are destroyed in reverse order, so the encoder goes before the writer it is attached to.
class FlvEncoderTest : public testing::Test {
 protected:
  void SetUp() override {
    // The open has to come first, since attach_writer refuses a writer that is not open.
    ASSERT_EQ(writer.open_truncate(path.Path()), 0);
    ASSERT_EQ(encoder.attach_writer(&writer), 0);
  }
  std::string Written() {
    // Ends the writing before the file is read back; a later write through the encoder returns
    // ERROR_FILE_WRITE, so this is called last in a test.
    writer.close();
    return fixtures::ReadWholeFile(path.Path());
  }
  fixtures::ScratchFile path{"encoder_", ".flv"};
  CountingWriter writer;
  FrFlvEncoder encoder;
};

TEST_F(FlvEncoderTest, DefaultFileHeaderIsThirteenBytes) {
  ASSERT_EQ(encoder.write_default_file_header(), 0);
  EXPECT_EQ(Hex(Written()), "46 4C 56 01 05 00 00 00 09 00 00 00 00");
}

TEST_F(FlvEncoderTest, TagsInOneGatherWriteEach) {
  char four[] = "abcd";
  char ten[] = "0123456789";
  char video[] = "\x17\x01\x00\x00\x00";
  ASSERT_EQ(encoder.write_audio_tag(0x12345678, four, 4), 0);
  EXPECT_EQ(writer.calls, 1);
  // One descriptor for each of the three parts of a tag: header, body and previous tag size.
  EXPECT_EQ(writer.descriptors, 3);
  // Only the low 31 bits of the time go out. 0x92345678 loses its top bit and the next call's
  // value loses bit 32, so both give the same bytes as 0x12345678.
  ASSERT_EQ(encoder.write_audio_tag(0x92345678LL, four, 4), 0);
  ASSERT_EQ(encoder.write_audio_tag(0x100000000LL + 0x12345678, four, 4), 0);
  ASSERT_EQ(encoder.write_script_tag(18, ten, 10), 0);
  ASSERT_EQ(encoder.write_video_tag(40, video, 5), 0);
  EXPECT_EQ(writer.calls, 5);

  // The time 0x12345678 lies as 34 56 78 12, and the closing 0F is 11 + 4. Likewise the script tag
  // ends in 0x15 for 11 + 10 and the video tag in 0x10 for 11 + 5.
  const std::string audio = "08 00 00 04 34 56 78 12 00 00 00 61 62 63 64 00 00 00 0F";
  EXPECT_EQ(Hex(Written()), audio + " " + audio + " " + audio +
                                " 12 00 00 0A 00 00 00 00 00 00 00 30 31 32 33 34 35 36 37 38 39 00 00 00 15"
                                " 09 00 00 05 00 00 28 00 00 00 00 17 01 00 00 00 00 00 00 10");
}

TEST_F(FlvEncoderTest, BatchesGoOutInOneGatherWriteEach) {
  // The top bit is dropped in a batch as well, so the expected tag below carries 0x01000002.
  auto audio = FlvTagMessage(8, 0x81000002u, "aa");
  auto video = FlvTagMessage(9, 40, Lit("\x17\x01\x00\x00\x00"));
  auto metadata = FlvTagMessage(18, 0, "meta");
  FrSharedPtrMessage* batch[] = {audio.get(), video.get(), metadata.get()};
  ASSERT_EQ(encoder.write_tags(batch, 3), 0);
  EXPECT_EQ(writer.calls, 1);
  EXPECT_EQ(writer.descriptors, 9);
  // A smaller batch reuses the arrays, a larger one grows them.
  ASSERT_EQ(encoder.write_tags(batch + 1, 1), 0);
  // Still three descriptors a tag: the count follows the present batch and not the size of the
  // arrays left from the earlier one.
  EXPECT_EQ(writer.descriptors, 3);
  // The same message may stand in a batch more than once.
  FrSharedPtrMessage* larger[] = {metadata.get(), audio.get(), audio.get(), video.get(), metadata.get()};
  ASSERT_EQ(encoder.write_tags(larger, 5), 0);
  EXPECT_EQ(writer.calls, 3);
  EXPECT_EQ(writer.descriptors, 15);

  const std::string a = Tag(8, 0x01000002, "aa");
  const std::string v = Tag(9, 40, Lit("\x17\x01\x00\x00\x00"));
  const std::string m = Tag(18, 0, "meta");
  // The first three tags are the first batch, the single v is the batch of one, and the last five
  // are the larger batch.
  EXPECT_EQ(Hex(Written()), Hex(a + v + m + v + m + a + a + v + m));
}

TEST_F(FlvEncoderTest, AFailedBatchIsRecorded) {
  auto audio = FlvTagMessage(8, 0, "aa");
  FrSharedPtrMessage* batch[] = {audio.get()};
  // Closed after it was attached, so the failure comes from the write and not from attach_writer.
  writer.close();
  FrLogRecorder log;
  EXPECT_EQ(encoder.write_tags(batch, 1), ERROR_FILE_WRITE);
  // The file writer records first, then the encoder adds its own record with the same code.
  EXPECT_EQ(log.Texts("error"), (std::vector<std::string>{"write to file " + path.Path() + " failed. ret=1045",
                                                          "write flv tags failed. ret=1045"}));
}

// The data size field holds 24 bits: under a cut size the rest of the body would read as tags.
TEST_F(FlvEncoderTest, ABodyTooLongForTheSizeFieldIsRefusedBeforeAnythingIsWritten) {
  // 0xFFFFFF is the largest size that fits. Only its header is built, so nothing reaches the file.
  std::string longest(0xFFFFFF, 'x');
  char out[11];
  ASSERT_EQ(encoder.build_audio_tag_header(0, &longest[0], 0xFFFFFF, out), 0);
  EXPECT_EQ(Hex(std::string(out, 4)), "08 FF FF FF");

  FrLogRecorder log;
  // One byte more is 16777216, whose low 24 bits are all zero: a cut size would announce an empty
  // body.
  std::string body(0x1000000, 'x');
  EXPECT_EQ(encoder.write_audio_tag(0, &body[0], 0x1000000), ERROR_STREAM_ATTACH);
  EXPECT_EQ(encoder.write_video_tag(0, &body[0], 0x1000000), ERROR_STREAM_ATTACH);
  EXPECT_EQ(encoder.write_script_tag(18, &body[0], 0x1000000), ERROR_STREAM_ATTACH);
  auto small = FlvTagMessage(8, 0, "aa");
  auto large = FlvTagMessage(9, 40, body);
  // The small message stands first, so a check made tag by tag while writing would already have
  // let it out; the zero calls below show that the whole batch is checked beforehand.
  FrSharedPtrMessage* batch[] = {small.get(), large.get()};
  EXPECT_EQ(encoder.write_tags(batch, 2), ERROR_STREAM_ATTACH);
  EXPECT_EQ(writer.calls, 0);
  // One record for each of the three single writes and one for the batch.
  EXPECT_EQ(log.Texts("error"), std::vector<std::string>(4, "flv tag of 16777216 bytes exceeds the 24-bit data "
                                                            "size. ret=3038"));
  EXPECT_TRUE(Written().empty());
}

// A batch array is replaced only once its larger successor exists, so that an allocation that
// fails leaves every array owned once and the encoder as it was.
TEST_F(FlvEncoderTest, AFailedAllocationLeavesTheBatchArraysWhole) {
  auto audio = FlvTagMessage(8, 0, "aa");
  FrSharedPtrMessage* batch[] = {audio.get(), audio.get(), audio.get()};
  // Each pass fails a different array allocation of the growing call: the first, the second, then
  // the third.
  for (int failing = 0; failing < 3; failing++) {
    SCOPED_TRACE(failing);
    // A fresh encoder each time, because one that has already grown to three tags would have no
    // reason to allocate.
    FrFlvEncoder grown;
    ASSERT_EQ(grown.attach_writer(&writer), 0);
    ASSERT_EQ(grown.write_tags(batch, 1), 0);
    // Armed just before the call and disarmed just after it, so that no other array allocation
    // meets the countdown.
    g_failing_array_allocation = failing;
    EXPECT_THROW(grown.write_tags(batch, 3), std::bad_alloc);
    g_failing_array_allocation = -1;
    // The retry on the same encoder shows that the failed growth left it usable.
    ASSERT_EQ(grown.write_tags(batch, 3), 0);
  }
  const std::string tag = Tag(8, 0, "aa");
  std::string twelve;
  // Three passes write 1 + 3 tags each, and the throwing calls add nothing, which makes 12.
  for (int i = 0; i < 12; i++) twelve += tag;
  EXPECT_EQ(Hex(Written()), Hex(twelve));
}

TEST_F(FlvEncoderTest, HeaderBuildersAndDiskSize) {
  char out[11];
  // The builders take the size from their argument. Only one byte of body exists here, so they
  // must not read as far as that size.
  char data[1] = {0};
  ASSERT_EQ(encoder.build_video_tag_header(0x01000001, data, 0xABCDEF, out), 0);
  // The time 0x01000001 splits into 00 00 01 and the top byte 01.
  EXPECT_EQ(Hex(std::string(out, 11)), "09 AB CD EF 00 00 01 01 00 00 00");
  ASSERT_EQ(encoder.build_script_tag_header(18, data, 300, out), 0);
  // 300 is 0x012C, and a script tag header has zero time.
  EXPECT_EQ(Hex(std::string(out, 11)), "12 00 01 2C 00 00 00 00 00 00 00");
  ASSERT_EQ(encoder.build_previous_tag_size(0x01020304, out), 0);
  EXPECT_EQ(Hex(std::string(out, 4)), "01 02 03 04");
  // 11 header bytes and 4 bytes of previous tag size surround the body, so an empty body takes 15
  // bytes.
  EXPECT_EQ(fr_flv_tag_disk_size(0), 15);
  EXPECT_EQ(fr_flv_tag_disk_size(100), 115);
}

TEST_F(FlvEncoderTest, AFailedWriteIsRecordedAtEachLevel) {
  writer.close();
  FrLogRecorder log;
  char four[] = "abcd";
  EXPECT_EQ(encoder.write_audio_tag(0, four, 4), ERROR_FILE_WRITE);
  EXPECT_EQ(encoder.write_default_file_header(), ERROR_FILE_WRITE);
  const std::string file_record = "write to file " + path.Path() + " failed. ret=1045";
  // Records run from the inside out. A tag write passes through three levels, a file header write
  // through two.
  EXPECT_EQ(log.Texts("error"), (std::vector<std::string>{file_record, "write flv tag failed. ret=1045",
                                                          "write flv audio tag failed. ret=1045", file_record,
                                                          "write flv header failed. ret=1045"}));
}

// Neither the writer nor the reader has been opened. The refusal is a warning, and both decoders
// word it alike.
TEST(FlvAttach, AFileThatIsNotOpenIsRefused) {
  FrLogRecorder log;
  FrFileWriter writer;
  FrFileReader reader;
  FrFlvEncoder encoder;
  FrFlvDecoder decoder;
  FrFlvVodStreamDecoder vod;
  EXPECT_EQ(encoder.attach_writer(&writer), ERROR_STREAM_NOT_OPEN);
  EXPECT_EQ(decoder.attach_reader(&reader), ERROR_STREAM_NOT_OPEN);
  EXPECT_EQ(vod.attach_reader(&reader), ERROR_STREAM_NOT_OPEN);
  EXPECT_EQ(log.Texts("warn"), (std::vector<std::string>{"stream is not open for encoder. ret=3037",
                                                         "stream is not open for decoder. ret=3037",
                                                         "stream is not open for decoder. ret=3037"}));
}

class FlvDecoderTest : public testing::Test {
 protected:
  // Call once at the start of a test: the bytes must be in the file before the reader opens it,
  // and the reader open before it is attached.
  void Open(const std::string& bytes) {
    path.Put(bytes);
    ASSERT_EQ(reader.open_read(path.Path()), 0);
    ASSERT_EQ(decoder.attach_reader(&reader), 0);
  }
  fixtures::ScratchFile path{"decoder_", ".flv"};
  FrFileReader reader;
  FrFlvDecoder decoder;
};

TEST_F(FlvDecoderTest, ReadsHeaderTagsAndSizes) {
  // The type byte 0x28 has a bit set above the type, and the second tag has the largest 31-bit
  // time and no body.
  Open(kFileHeader + Tag(0x28, 0x01000001, "abcd") + Tag(9, 0x7FFFFFFF, ""));
  char header[9];
  ASSERT_EQ(decoder.read_file_header(header), 0);
  EXPECT_EQ(std::string(header, 9), kFileHeader.substr(0, 9));
  char size[4];
  ASSERT_EQ(decoder.read_previous_tag_size(size), 0);
  EXPECT_EQ(Hex(std::string(size, 4)), "00 00 00 00");

  int8_t type = 0;
  int data_size = -1;
  uint32_t time = 0;
  ASSERT_EQ(decoder.read_tag_header(&type, &data_size, &time), 0);
  // The upper bits of the type byte are masked off, so 0x28 reads as 8.
  EXPECT_EQ(type, 8);
  EXPECT_EQ(data_size, 4);
  EXPECT_EQ(time, (1u << 24) + 1);
  char body[4];
  ASSERT_EQ(decoder.read_tag_body(body, 4), 0);
  EXPECT_EQ(std::string(body, 4), "abcd");
  ASSERT_EQ(decoder.read_previous_tag_size(size), 0);
  EXPECT_EQ(Hex(std::string(size, 4)), "00 00 00 0F");

  ASSERT_EQ(decoder.read_tag_header(&type, &data_size, &time), 0);
  EXPECT_EQ(type, 9);
  EXPECT_EQ(data_size, 0);
  EXPECT_EQ(time, 0x7FFFFFFFu);
  // Reading an empty body succeeds, so a caller need not treat size zero apart.
  ASSERT_EQ(decoder.read_tag_body(body, 0), 0);
  ASSERT_EQ(decoder.read_previous_tag_size(size), 0);
  // The end of the file shows up where the next tag header would start, so a reading loop stops on
  // this code.
  EXPECT_EQ(decoder.read_tag_header(&type, &data_size, &time), ERROR_FILE_END);
}

TEST_F(FlvDecoderTest, ASignatureOtherThanFlvIsRefused) {
  // All nine bytes are there and only the third letter differs, so the refusal comes from the
  // comparison and not from a short read.
  Open(Lit("FLW\x01\x05\0\0\0\x09"));
  FrLogRecorder log;
  char header[9];
  EXPECT_EQ(decoder.read_file_header(header), ERROR_FLV_SIGNATURE);
  EXPECT_EQ(log.Texts("warn"), std::vector<std::string>{"flv header must start with FLV. ret=3036"});
}

// A file cut anywhere ends at the first field it cuts, without a record and without a value
// taken from bytes that were never read.
TEST(FlvDecoderCut, EveryCutEndsTheFileAtTheFieldItCuts) {
  const std::string file = kFileHeader + Tag(9, 0x12345678, "body!");
  fixtures::ScratchFile path{"cut_", ".flv"};
  // The file has 13 + 11 + 5 + 4 = 33 bytes. Cuts run from 0 to 32, since at 33 all five fields
  // would read.
  for (size_t cut = 0; cut < file.size(); cut++) {
    SCOPED_TRACE(cut);
    path.Put(file.substr(0, cut));
    FrLogRecorder log;
    FrFileReader reader;
    ASSERT_EQ(reader.open_read(path.Path()), 0);
    FrFlvDecoder decoder;
    ASSERT_EQ(decoder.attach_reader(&reader), 0);
    char header[9];
    char size[4];
    // 99 marks a value not yet written; a header cut short must leave it in place.
    int8_t type = 99;
    int data_size = 99;
    uint32_t time = 99;
    char body[5];
    // The lambdas capture by reference, so the body read uses the data_size that the tag header
    // read has just stored.
    const std::vector<std::function<int()>> fields = {
        [&] { return decoder.read_file_header(header); },
        [&] { return decoder.read_previous_tag_size(size); },
        [&] { return decoder.read_tag_header(&type, &data_size, &time); },
        [&] { return decoder.read_tag_body(body, data_size); },
        [&] { return decoder.read_previous_tag_size(size); },
    };
    // Offsets at which the five fields end. A cut at 20 lies past 13 and short of 24, so the first
    // two fields read and the tag header fails.
    const size_t ends[] = {9, 13, 24, 29, 33};
    int ret = 0;
    size_t field = 0;
    while (field < fields.size() && (ret = fields[field]()) == 0) field++;
    // Has to be fatal, because field indexes ends below.
    ASSERT_LT(field, fields.size());
    EXPECT_EQ(ret, ERROR_FILE_END);
    EXPECT_LT(cut, ends[field]);
    // The field before the failing one must have been whole; field 0 has none before it.
    EXPECT_TRUE(field == 0 || cut >= ends[field - 1]);
    if (field == 2) {
      EXPECT_EQ(type, 99);
      EXPECT_EQ(data_size, 99);
      EXPECT_EQ(time, 99u);
    }
    // A file that ends early is an ordinary end here, so nothing may be logged.
    EXPECT_TRUE(log.Records().empty());
  }
}

class FlvVodTest : public testing::Test {
 protected:
  void Open(const std::string& bytes) {
    path.Put(bytes);
    ASSERT_EQ(reader.open_read(path.Path()), 0);
    ASSERT_EQ(vod.attach_reader(&reader), 0);
    // This block takes the file header and the first previous tag size together, which leaves the
    // reader at the first tag.
    char header[13];
    ASSERT_EQ(vod.read_header_block(header), 0);
    EXPECT_EQ(std::string(header, 13), bytes.substr(0, 13));
  }
  fixtures::ScratchFile path{"vod_", ".flv"};
  FrFileReader reader;
  FrFlvVodStreamDecoder vod;
};

TEST_F(FlvVodTest, SequenceHeadersSpanTheFirstVideoAndAudioTags) {
  const std::string metadata = Tag(18, 0, std::string(30, 'm'));
  const std::string video_header = Tag(9, 0, Lit("\x17\x00\x00\x00\x00\x01\x64"));
  const std::string audio_header = Tag(8, 0, Lit("\xAF\x00\x12\x10"));
  // The second video tag. A repeated kind is what ends the search, and the frame itself is not
  // part of the span.
  const std::string frame = Tag(9, 40, Lit("\x27\x01\x00\x00\x00\x00\x00\x00\x01\x41"));
  Open(kFileHeader + metadata + video_header + audio_header + frame);
  int64_t start = -1;
  int size = -1;
  ASSERT_EQ(vod.locate_sequence_headers(&start, &size), 0);
  // 13 + 45 = 58, as the metadata tag is 30 bytes of body and 15 around it; the span is 22 + 19 =
  // 41 bytes.
  EXPECT_EQ(start, static_cast<int64_t>(kFileHeader.size() + metadata.size()));
  EXPECT_EQ(size, static_cast<int>(video_header.size() + audio_header.size()));
  // The search reads past the span and then returns to its start, so the caller can read the
  // headers at once.
  EXPECT_EQ(reader.position(), start);
  char first = 0;
  ASSERT_EQ(reader.read_bytes(&first, 1, nullptr), 0);
  EXPECT_EQ(first, 9);
}

TEST_F(FlvVodTest, AFileWithoutASecondTagOfAKindEndsTheSearch) {
  Open(kFileHeader + Tag(9, 0, Lit("\x17\x00")) + Tag(8, 0, Lit("\xAF\x00")));
  int64_t start = -1;
  int size = -1;
  // One tag of each kind never repeats, so the search runs off the end, and both outputs keep
  // their values.
  EXPECT_EQ(vod.locate_sequence_headers(&start, &size), ERROR_FILE_END);
  EXPECT_EQ(start, -1);
  EXPECT_EQ(size, -1);
}

TEST_F(FlvVodTest, SeekInsideTheFileOnly) {
  const std::string file = kFileHeader + Tag(9, 0, Lit("\x17\x00"));
  Open(file);
  FrLogRecorder log;
  // 13 + 11 + 2 + 4 = 30 bytes, so 29 is the last offset accepted.
  const long long size = static_cast<long long>(file.size());
  EXPECT_EQ(vod.seek_to(size - 1), 0);
  EXPECT_EQ(reader.position(), size - 1);
  // An offset at or past the end and a negative one have different codes, and neither moves the
  // reader.
  EXPECT_EQ(vod.seek_to(size), ERROR_FILE_END);
  EXPECT_EQ(vod.seek_to(-1), ERROR_FILE_SEEK);
  EXPECT_EQ(reader.position(), size - 1);
  EXPECT_EQ(log.Texts("warn"),
            (std::vector<std::string>{"flv fast decoder seek overflow file, size=30, offset=30, ret=1046",
                                      "flv fast decoder seek error, size=30, offset=-1, ret=1049"}));
}

}  // namespace
