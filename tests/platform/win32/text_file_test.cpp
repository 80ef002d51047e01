// The C run time's text mode as the code opens files, checked against the same expectations in
// both builds: under wine the real run time, on Linux the stand-in's.
#include <share.h>

#include "fixtures/scratch_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

class TextFile : public testing::Test {
 protected:
  std::string Bytes() const { return file.Bytes(); }
  void Put(const std::string& bytes) const { file.Put(bytes); }

  bool Write(const char* mode, const std::string& text, size_t* written = nullptr) const {
    FILE* f = _fsopen(path.c_str(), mode, _SH_DENYNO);
    if (f == nullptr) return false;
    size_t n = std::fwrite(text.data(), 1, text.size(), f);
    if (written != nullptr) *written = n;
    return std::fclose(f) == 0;
  }

  std::string Read(const char* mode) const {
    FILE* f = _fsopen(path.c_str(), mode, _SH_DENYNO);
    if (f == nullptr) return "(not opened)";
    std::string text;
    char piece[7];
    size_t n;
    while ((n = std::fread(piece, 1, sizeof(piece), f)) > 0) text.append(piece, n);
    std::fclose(f);
    return text;
  }

  fixtures::ScratchFile file{"text_file_"};
  const std::string& path = file.Path();
};

TEST_F(TextFile, TextModeWritesEachLineFeedAsCarriageReturnLineFeed) {
  size_t written = 0;
  ASSERT_TRUE(Write("wt", "a\nb\r\n\n", &written));
  EXPECT_EQ(6u, written);  // the caller's bytes, not the file's
  EXPECT_EQ("a\r\nb\r\r\n\r\n", Bytes());
  ASSERT_TRUE(Write("w", "c\n"));
  EXPECT_EQ("c\r\n", Bytes());
}

TEST_F(TextFile, AppendModeWritesBehindWhatIsThere) {
  Put("old\r\n");
  ASSERT_TRUE(Write("at", "new\n"));
  EXPECT_EQ("old\r\nnew\r\n", Bytes());
}

TEST_F(TextFile, BinaryModeWritesTheBytes) {
  ASSERT_TRUE(Write("wb", std::string("a\nb\r\n\x1a", 6)));
  EXPECT_EQ(std::string("a\nb\r\n\x1a", 6), Bytes());
}

// Long enough that line ends fall on the edges of every read.
TEST_F(TextFile, TextModeReadsCarriageReturnLineFeedAsLineFeed) {
  std::string file, text;
  for (int i = 0; i < 3000; ++i) {
    file += i % 5 == 0 ? "x\r" : "ab\r\n";
    text += i % 5 == 0 ? "x\r" : "ab\n";
  }
  Put(file);
  EXPECT_EQ(text, Read("rt"));
  EXPECT_EQ(file, Read("rb"));
}

TEST_F(TextFile, TextModeReadEndsAtControlZ) {
  Put(std::string("one\r\n\x1atwo", 9));
  EXPECT_EQ("one\n", Read("r"));
  EXPECT_EQ(std::string("one\r\n\x1atwo", 9), Read("rb"));
}

TEST_F(TextFile, MissingFileDoesNotOpenForReading) {
  EXPECT_EQ(nullptr, _fsopen(path.c_str(), "rt", _SH_DENYNO));
}

}  // namespace
