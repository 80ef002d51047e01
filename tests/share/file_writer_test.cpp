/*
 * Checks the text writers QXU_WriteFile and QXU_WriteFile2 and the binary QXU_WriteBinaryFile by
 * reading back what they leave on the disk. The text writers append while the file is smaller than
 * the given size, and start it again at that size or when told to overwrite. Results count the
 * caller's bytes, so they can differ from the growth of the file.
 */
#include "share/file_writer.h"

#include "fixtures/scratch_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class FileWriter : public testing::Test {
 protected:
  std::string Bytes() const { return file.Bytes(); }
  void Put(const std::string& bytes) const { file.Put(bytes); }
  // Passes the length explicitly; the writer is not asked to find the end of the text.
  int Write(int overwrite, int maxSize, const std::string& text) const {
    return QXU_WriteFile(path.c_str(), overwrite, maxSize, text.data(), static_cast<int>(text.size()));
  }

  fixtures::ScratchFile file{"file_writer_"};
  // Refers to the path held by file, so file must stay declared above it to be constructed first.
  const std::string& path = file.Path();
};

// The result counts the caller's bytes; the file holds each LF as CR LF.
TEST_F(FileWriter, TextModeWritesLineEndsAsCarriageReturnLineFeed) {
  EXPECT_EQ(6, Write(1, 0, "ab\ncd\n"));
  EXPECT_EQ("ab\r\ncd\r\n", Bytes());
}

// The size is compared before the write and with the bytes on the disk, carriage returns included.
// A write may therefore carry the file past it, as 12 + 6 = 18 does here with a size of 16.
TEST_F(FileWriter, AppendsBelowTheSizeAndStartsAgainAtIt) {
  EXPECT_EQ(5, Write(0, 16, "1234\n"));  // 6 bytes on the file
  EXPECT_EQ(5, Write(0, 16, "5678\n"));
  EXPECT_EQ("1234\r\n5678\r\n", Bytes());
  EXPECT_EQ(5, Write(0, 16, "9abc\n"));  // 12 bytes: still below
  EXPECT_EQ(18u, Bytes().size());
  EXPECT_EQ(2, Write(0, 16, "x\n"));  // 18 bytes: at the size, the file starts again
  EXPECT_EQ("x\r\n", Bytes());
  Put(std::string(16, 'o'));
  EXPECT_EQ(2, Write(0, 16, "y\n"));  // exactly the size counts as reached
  EXPECT_EQ("y\r\n", Bytes());
}

TEST_F(FileWriter, OverwriteZeroSizeOrNegativeSizeStartsAgain) {
  for (int overwrite : {1, 0}) {
    for (int maxSize : {1000, 0, -1}) {
      // The one combination that appends instead of starting again.
      if (overwrite == 0 && maxSize == 1000) continue;
      Put("old");
      EXPECT_EQ(3, Write(overwrite, maxSize, "new")) << overwrite << " " << maxSize;
      EXPECT_EQ("new", Bytes()) << overwrite << " " << maxSize;
    }
  }
}

TEST_F(FileWriter, MissingFileCountsAsEmpty) {
  EXPECT_EQ(3, Write(0, 1000, "new"));
  EXPECT_EQ("new", Bytes());
}

// The file still opens, and in the emptying mode it is emptied.
TEST_F(FileWriter, NoDataGivesMinusOne) {
  Put("old");
  EXPECT_EQ(-1, QXU_WriteFile(path.c_str(), 0, 1000, nullptr, 5));
  EXPECT_EQ("old", Bytes());
  EXPECT_EQ(-1, QXU_WriteFile(path.c_str(), 0, 1000, "x", 0));
  EXPECT_EQ("old", Bytes());
  EXPECT_EQ(-1, QXU_WriteFile(path.c_str(), 1, 0, nullptr, 5));
  EXPECT_EQ("", Bytes());
}

// The writers do not create a missing folder, and a null path is answered like a file that cannot
// be opened.
TEST_F(FileWriter, UnopenedFileGivesMinusOne) {
  EXPECT_EQ(-1, QXU_WriteFile("no_such_folder/x.txt", 1, 0, "x", 1));
  EXPECT_EQ(-1, QXU_WriteFile(nullptr, 1, 0, "x", 1));
  EXPECT_EQ(-1, QXU_WriteFile2("no_such_folder/x.txt", 1, 0, "x", 1, "y", 1));
  EXPECT_EQ(-1, QXU_WriteBinaryFile("no_such_folder/x.bin", "x", 1));
}

// The result is the sum of both blocks, 10 + 5 = 15. A null or empty block is passed over, and -1
// comes back when neither block holds data.
TEST_F(FileWriter, TwoBlocksOneAfterTheOther) {
  EXPECT_EQ(15, QXU_WriteFile2(path.c_str(), 1, 0, "0123456789", 10, "abcd\n", 5));
  EXPECT_EQ("0123456789abcd\r\n", Bytes());
  EXPECT_EQ(5, QXU_WriteFile2(path.c_str(), 1, 0, nullptr, 10, "vwxyz", 5));
  EXPECT_EQ("vwxyz", Bytes());
  EXPECT_EQ(3, QXU_WriteFile2(path.c_str(), 0, 1000, "123", 3, "z", 0));
  EXPECT_EQ("vwxyz123", Bytes());
  EXPECT_EQ(-1, QXU_WriteFile2(path.c_str(), 0, 1000, nullptr, 3, "z", 0));
  EXPECT_EQ("vwxyz123", Bytes());
}

TEST_F(FileWriter, BinaryFileHoldsTheBytesAsGiven) {
  Put("old contents");
  // The explicit length of 7 keeps the bytes after the embedded zero; the line feeds would show
  // any text-mode translation.
  const std::string bytes("a\nb\r\n\0\xff", 7);
  EXPECT_EQ(7, QXU_WriteBinaryFile(path.c_str(), bytes.data(), 7));
  EXPECT_EQ(bytes, Bytes());
  // Unlike in the text writers, no data is a success here: the result is 0 and the file is
  // emptied.
  EXPECT_EQ(0, QXU_WriteBinaryFile(path.c_str(), nullptr, 0));
  EXPECT_EQ("", Bytes());
}

}  // namespace
