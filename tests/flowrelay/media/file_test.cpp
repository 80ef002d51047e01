/*
 * Exercises the file writer and reader on real scratch files, comparing return codes, error
 * records and the bytes left on disk. Both classes hold one descriptor at a time: an open while
 * one is held is refused, and after close the same object can open again. A scratch file is at
 * first only a name; the file appears through Put or through the writer. Two tests take over
 * descriptor 0 to see exactly which descriptor a writer holds, and put standard input back at the
 * end.
 */
#include "flowrelay/media/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"
#include "fixtures/scratch_file.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The count is checked only after success, as a failed write leaves it at -1.
int Write(FrFileWriter& w, const std::string& bytes) {
  int64_t written = -1;
  const int ret = w.write_bytes(bytes.data(), static_cast<int>(bytes.size()), &written);
  if (ret == 0) {
    EXPECT_EQ(written, static_cast<int64_t>(bytes.size()));
  }
  return ret;
}

TEST(FileWriter, OpeningTwiceIsRefusedAndKeepsTheFirstFile) {
  fixtures::ScratchFile first{"first_", ".bin"};
  fixtures::ScratchFile second{"second_", ".bin"};
  FrLogRecorder log;
  FrFileWriter w;
  EXPECT_FALSE(w.is_open());
  ASSERT_EQ(w.open_truncate(first.Path()), 0);
  EXPECT_EQ(w.open_truncate(second.Path()), ERROR_FILE_ALREADY_OPEN);
  EXPECT_EQ(w.open_for_append(second.Path()), ERROR_FILE_ALREADY_OPEN);
  // Both refusals name the file that is held, not the one asked for.
  EXPECT_EQ(log.Texts("error"), std::vector<std::string>(2, "file " + first.Path() + " already opened. ret=1041"));
  EXPECT_TRUE(w.is_open());
  ASSERT_EQ(Write(w, "kept"), 0);
  w.close();
  EXPECT_FALSE(w.is_open());
  EXPECT_EQ(fixtures::ReadWholeFile(first.Path()), "kept");
  // The refusal comes before the open, so the second file was never created.
  EXPECT_FALSE(Exists(second.Path()));

  ASSERT_EQ(w.open_truncate(second.Path()), 0);
  EXPECT_TRUE(w.is_open());
}

TEST(FileWriter, AppendNeedsAnExistingFileAndTruncateEmptiesOne) {
  fixtures::ScratchFile path{"append_", ".bin"};
  FrLogRecorder log;
  FrFileWriter w;
  EXPECT_EQ(w.open_for_append(path.Path()), ERROR_FILE_OPEN);
  EXPECT_EQ(log.Texts("error"), std::vector<std::string>{"open file " + path.Path() + " failed. ret=1042"});
  EXPECT_FALSE(w.is_open());
  EXPECT_FALSE(Exists(path.Path()));

  path.Put("0123456789");
  ASSERT_EQ(w.open_for_append(path.Path()), 0);
  ASSERT_EQ(Write(w, "ab"), 0);
  w.close();
  EXPECT_EQ(fixtures::ReadWholeFile(path.Path()), "0123456789ab");

  ASSERT_EQ(w.open_truncate(path.Path()), 0);
  EXPECT_EQ(fixtures::ReadWholeFile(path.Path()), "");
  EXPECT_EQ(w.position(), 0);
}

TEST(FileWriter, SeeksAndReportsItsPosition) {
  fixtures::ScratchFile path{"seek_", ".bin"};
  FrFileWriter w;
  ASSERT_EQ(w.open_truncate(path.Path()), 0);
  ASSERT_EQ(Write(w, "0123456789"), 0);
  EXPECT_EQ(w.position(), 10);
  // Writing in the middle overwrites and does not insert: ab replaces 3 and 4, and the size stays
  // 10.
  w.seek_to(3);
  EXPECT_EQ(w.position(), 3);
  ASSERT_EQ(Write(w, "ab"), 0);
  EXPECT_EQ(w.position(), 5);
  w.close();
  EXPECT_EQ(fixtures::ReadWholeFile(path.Path()), "012ab56789");
}

TEST(FileWriter, GatherWriteSendsEveryBufferInOrder) {
  fixtures::ScratchFile path{"gather_", ".bin"};
  FrFileWriter w;
  ASSERT_EQ(w.open_truncate(path.Path()), 0);
  char ten[] = "abcdefghij";
  char five[] = "12345";
  // The empty buffer with a null base adds nothing: 10 + 0 + 5 gives 15. The second call passes no
  // counter, which is allowed, and sends only the first buffer.
  iovec iov[3] = {{ten, 10}, {nullptr, 0}, {five, 5}};
  int64_t written = -1;
  ASSERT_EQ(w.write_iovecs(iov, 3, &written), 0);
  EXPECT_EQ(written, 15);
  ASSERT_EQ(w.write_iovecs(iov, 1, nullptr), 0);
  w.close();
  EXPECT_EQ(fixtures::ReadWholeFile(path.Path()), "abcdefghij12345abcdefghij");
}

TEST(FileWriter, AFailedWriteIsRecordedAndLeavesTheCountAlone) {
  FrLogRecorder log;
  FrFileWriter w;
  int64_t written = 77;
  // The writer was never opened, so the write fails and the name in the record is empty, which
  // leaves two spaces in the text.
  EXPECT_EQ(w.write_bytes("x", 1, &written), ERROR_FILE_WRITE);
  char x[] = "x";
  iovec iov[2] = {{x, 1}, {x, 1}};
  EXPECT_EQ(w.write_iovecs(iov, 2, &written), ERROR_FILE_WRITE);
  EXPECT_EQ(written, 77);
  // The gather write stops at its first failure.
  EXPECT_EQ(log.Texts("error"), std::vector<std::string>(2, "write to file  failed. ret=1045"));
}

// Descriptor 0 is a file like any other once standard input is closed.
TEST(FileWriter, DescriptorZeroCountsAsOpen) {
  fixtures::ScratchFile path{"fd0_", ".bin"};
  // Standard input is kept under another number before it is closed. A new descriptor takes the
  // lowest free number, so the writer's open then gets 0.
  const int saved_stdin = dup(0);
  ASSERT_GE(saved_stdin, 0);
  ASSERT_EQ(::close(0), 0);
  {
    // The writer goes out of scope before standard input is restored, so its destructor has no
    // chance to close the restored descriptor.
    FrFileWriter w;
    ASSERT_EQ(w.open_truncate(path.Path()), 0);
    ASSERT_EQ(Write(w, "five!"), 0);
    EXPECT_EQ(lseek(0, 0, SEEK_CUR), 5) << "the writer did not get descriptor 0";
    EXPECT_TRUE(w.is_open());
    EXPECT_EQ(w.open_truncate(path.Path()), ERROR_FILE_ALREADY_OPEN);
    w.close();
    EXPECT_FALSE(w.is_open());
    EXPECT_EQ(lseek(0, 0, SEEK_CUR), -1) << "descriptor 0 was left open";
  }
  // Success is 0 on both platforms: on Linux dup2 returns the new number, on Windows a plain 0.
  ASSERT_EQ(dup2(saved_stdin, 0), 0);
  ::close(saved_stdin);
  EXPECT_EQ(fixtures::ReadWholeFile(path.Path()), "five!");
}

// A close that fails has released the descriptor all the same, on both platforms: the writer
// forgets it, so that its destructor leaves alone the file that has since been given that number.
TEST(FileWriter, AFailedCloseForgetsTheDescriptor) {
  fixtures::ScratchFile path{"close_", ".bin"};
  fixtures::ScratchFile other{"other_", ".bin"};
  other.Put("other");
  FrLogRecorder log;
  const int saved_stdin = dup(0);
  ASSERT_GE(saved_stdin, 0);
  ASSERT_EQ(::close(0), 0);
  {
    FrFileWriter w;
    ASSERT_EQ(w.open_truncate(path.Path()), 0);
    ASSERT_EQ(lseek(0, 0, SEEK_CUR), 0) << "the writer did not get descriptor 0";
    // Closing the number behind the writer's back makes its own close fail with 1043.
    ASSERT_EQ(::close(0), 0);
    w.close();
    EXPECT_EQ(log.Texts("error"), std::vector<std::string>{"close file " + path.Path() + " failed. ret=1043"});
    EXPECT_FALSE(w.is_open());
    // The freed number 0 now belongs to another file, which the writer's destructor at the end of
    // the block must not close.
    ASSERT_EQ(::open(other.c_str(), O_RDONLY | O_BINARY), 0);
  }
  char c = 0;
  EXPECT_EQ(::read(0, &c, 1), 1) << "the writer closed a descriptor it no longer held";
  EXPECT_EQ(c, 'o');
  ::close(0);
  ASSERT_EQ(dup2(saved_stdin, 0), 0);
  ::close(saved_stdin);
}

// Every byte goes out as it is (no text mode), and the new file can be written again: read and
// write rights for all, as far as the creation mask lets them through.
TEST(FileWriter, CreatesAWritableFileOfExactlyTheBytesWritten) {
  fixtures::ScratchFile path{"binary_", ".flv"};
  // The length 11 includes the literal's closing NUL as well as the one inside. In text mode
  // Windows would turn each newline into two bytes and take 0x1A for the end when reading.
  const std::string bytes("FLV\n\r\n\x1a\n\0\n", 11);
  // A zero mask lets the permission bits through whole, so that 0666 can be checked below. The old
  // mask is put back before the next assertion, since a failed one leaves the test.
  const int saved_mask = umask(0);
  FrFileWriter w;
  const int opened = w.open_truncate(path.Path());
  umask(saved_mask);
  ASSERT_EQ(opened, 0);
  ASSERT_EQ(Write(w, bytes), 0);
  w.close();

  struct stat st;
  ASSERT_EQ(stat(path.Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 11);
  EXPECT_EQ(st.st_mode & 0777, 0666);
  EXPECT_EQ(fixtures::ReadWholeFile(path.Path()), bytes);

  ASSERT_EQ(w.open_for_append(path.Path()), 0);
  w.close();
  ASSERT_EQ(w.open_truncate(path.Path()), 0);
}

class FileReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    // Each byte holds its own offset, so the data read shows where it came from; offset 50 holds a
    // newline instead.
    for (int i = 0; i < 100; i++) content.push_back(static_cast<char>(i == 50 ? '\n' : i));
    path.Put(content);
  }
  fixtures::ScratchFile path{"reader_", ".bin"};
  std::string content;
};

TEST_F(FileReaderTest, SizeSeeksAndShortReadThenEndOfFile) {
  FrLogRecorder log;
  FrFileReader r;
  EXPECT_FALSE(r.is_open());
  ASSERT_EQ(r.open_read(path.Path()), 0);
  EXPECT_TRUE(r.is_open());
  EXPECT_EQ(r.file_size(), 100);
  EXPECT_EQ(r.position(), 0);
  EXPECT_EQ(r.seek_to(10), 10);
  EXPECT_EQ(r.skip_ahead(5), 15);
  // Asking for the size must not move the position, which is still 15 on the next line.
  EXPECT_EQ(r.file_size(), 100);
  EXPECT_EQ(r.position(), 15);

  char buf[64];
  int64_t nread = -1;
  ASSERT_EQ(r.read_bytes(buf, 40, &nread), 0);
  EXPECT_EQ(nread, 40);
  EXPECT_EQ(std::string(buf, 40), content.substr(15, 40));

  EXPECT_EQ(r.seek_to(90), 90);
  // Only 10 bytes are left after offset 90: a short read succeeds with the smaller count, and the
  // next read, with nothing left, reports the end and leaves nread alone.
  ASSERT_EQ(r.read_bytes(buf, 20, &nread), 0);
  EXPECT_EQ(nread, 10);
  EXPECT_EQ(std::string(buf, 10), content.substr(90));
  nread = -1;
  EXPECT_EQ(r.read_bytes(buf, 20, &nread), ERROR_FILE_END);
  EXPECT_EQ(r.read_bytes(buf, 1, nullptr), ERROR_FILE_END);
  EXPECT_EQ(nread, -1);
  EXPECT_EQ(r.file_size(), 100);
  EXPECT_EQ(r.position(), 100);

  // A seek back leaves the end behind.
  EXPECT_EQ(r.seek_to(99), 99);
  ASSERT_EQ(r.read_bytes(buf, 1, &nread), 0);
  EXPECT_EQ(nread, 1);
  EXPECT_TRUE(log.Records().empty());
}

TEST_F(FileReaderTest, OpeningTwiceIsRefusedAndKeepsTheFirstFile) {
  fixtures::ScratchFile other{"other_", ".bin"};
  other.Put("other");
  FrLogRecorder log;
  FrFileReader r;
  ASSERT_EQ(r.open_read(path.Path()), 0);
  EXPECT_EQ(r.seek_to(50), 50);
  EXPECT_EQ(r.open_read(other.Path()), ERROR_FILE_ALREADY_OPEN);
  EXPECT_EQ(log.Texts("error"), std::vector<std::string>{"file " + path.Path() + " already opened. ret=1041"});
  EXPECT_EQ(r.file_size(), 100);
  char c = 0;
  // The newline at offset 50 proves that the refused open changed neither the file nor the
  // position.
  ASSERT_EQ(r.read_bytes(&c, 1, nullptr), 0);
  EXPECT_EQ(c, '\n');

  r.close();
  EXPECT_FALSE(r.is_open());
  r.close();
  ASSERT_EQ(r.open_read(other.Path()), 0);
  EXPECT_EQ(r.file_size(), 5);
}

TEST_F(FileReaderTest, OpenFileSizeIsThatOfTheFileOpenedInSixtyFourBits) {
  FrFileReader r;
  EXPECT_EQ(r.open_file_size(), -1);
  ASSERT_EQ(r.open_read(path.Path()), 0);
  EXPECT_EQ(r.seek_to(30), 30);
  EXPECT_EQ(r.open_file_size(), 100);
  EXPECT_EQ(r.position(), 30);
  // Where the platform lets a rename replace an open file, the reader still has the old one.
  fixtures::ScratchFile other{"other_", ".bin"};
  other.Put("other");
  // The rename may be refused, so its result is not checked. Where it succeeds the path leads to 5
  // bytes, and a size looked up by name would no longer be 100.
  std::rename(other.c_str(), path.c_str());
  EXPECT_EQ(r.open_file_size(), 100);
  r.close();
  EXPECT_EQ(r.open_file_size(), -1);

  fixtures::ScratchFile big{"big_", ".bin"};
  // 2^32 + 7 is 4294967303; cut to 32 bits it would read 7.
  const int64_t size = (int64_t{1} << 32) + 7;
  {
    std::ofstream out(big.Path(), std::ios::binary);
    // Seeking to the last offset and writing one byte gives the full size without writing 4 GiB of
    // data.
    out.seekp(static_cast<std::streamoff>(size - 1));
    out << 'z';
    ASSERT_TRUE(out.good());
  }
  ASSERT_EQ(r.open_read(big.Path()), 0);
  EXPECT_EQ(r.open_file_size(), size);
  r.close();
}

TEST(FileReader, MissingFileIsRecorded) {
  fixtures::ScratchFile path{"missing_", ".bin"};
  FrLogRecorder log;
  FrFileReader r;
  EXPECT_EQ(r.open_read(path.Path()), ERROR_FILE_OPEN);
  EXPECT_FALSE(r.is_open());
  EXPECT_EQ(log.Texts("error"), std::vector<std::string>{"open file " + path.Path() + " failed. ret=1042"});
}

// A folder either cannot be opened as a file (Windows) or cannot be read (Linux).
TEST(FileReader, AFolderIsRefused) {
  // TempDir ends in a path separator, which is cut off; the same string must appear in the error
  // record.
  std::string folder = testing::TempDir();
  folder.pop_back();
  FrLogRecorder log;
  FrFileReader r;
  const int opened = r.open_read(folder);
  if (opened != 0) {
    EXPECT_EQ(opened, ERROR_FILE_OPEN);
    return;
  }
  char buf[16];
  int64_t nread = -1;
  EXPECT_EQ(r.read_bytes(buf, 16, &nread), ERROR_FILE_READ);
  EXPECT_EQ(nread, -1);
  EXPECT_EQ(log.Texts("error"), std::vector<std::string>{"read from file " + folder + " failed. ret=1044"});
}

}  // namespace
