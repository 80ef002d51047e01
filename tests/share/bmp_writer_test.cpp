// BMP files: the header fields and the rows on the format's 4-byte stride, checked here; the
// files of the Decodes cases are also decoded by ffmpeg after the test (check_tool_files.sh).
#include "share/bmp_writer.h"

#include "fixtures/scratch_file.h"
#include "share/tool_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {


uint32_t U32(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 | static_cast<uint8_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

uint16_t U16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

struct Picture {
  const char* name;
  int width, height, bits;
  const char* ffmpegFormat;  // ffmpeg's name for the pixel layout
};

int Abs(int v) { return v < 0 ? -v : v; }

// Packed rows in the caller's order; 16-bit pixels keep their unused top bit clear.
std::string Pixels(const Picture& p) {
  const size_t row = static_cast<size_t>(Abs(p.width)) * p.bits / 8;
  std::string pixels;
  for (int r = 0; r < Abs(p.height); ++r)
    for (size_t i = 0; i < row; ++i) {
      uint8_t b = static_cast<uint8_t>(r * 53 + i * 29 + 7);
      if (p.bits == 16 && i % 2 == 1) b &= 0x7F;
      pixels += static_cast<char>(b);
    }
  return pixels;
}

class SaveBmp : public testing::TestWithParam<Picture> {};

TEST_P(SaveBmp, Decodes) {
  const Picture& p = GetParam();
  const std::string pixels = Pixels(p);
  fixtures::ScratchFile bmp("bmp_", ".bmp");
  ASSERT_EQ(1, QXU_SaveBmp(p.width, p.height, p.bits, pixels.data(), bmp.c_str()));
  const std::string file = bmp.Bytes();

  const size_t row = static_cast<size_t>(p.width) * p.bits / 8;
  const size_t stride = (row + 3) / 4 * 4;
  const size_t rows = static_cast<size_t>(Abs(p.height));
  ASSERT_EQ(54 + stride * rows, file.size());
  EXPECT_EQ("BM", file.substr(0, 2));
  EXPECT_EQ(file.size(), U32(file, 2));
  EXPECT_EQ(0u, U32(file, 6));
  EXPECT_EQ(54u, U32(file, 10));
  EXPECT_EQ(40u, U32(file, 14));
  EXPECT_EQ(p.width, static_cast<int32_t>(U32(file, 18)));
  EXPECT_EQ(p.height, static_cast<int32_t>(U32(file, 22)));
  EXPECT_EQ(1, U16(file, 26));
  EXPECT_EQ(p.bits, U16(file, 28));
  EXPECT_EQ(std::string(24, '\0'), file.substr(30, 24));  // no compression, sizes, resolutions or colours
  std::string rowsOnFile, padding;
  for (size_t r = 0; r < rows; ++r) {
    rowsOnFile += file.substr(54 + r * stride, row);
    padding += file.substr(54 + r * stride + row, stride - row);
  }
  EXPECT_EQ(pixels, rowsOnFile);
  EXPECT_EQ(std::string(padding.size(), '\0'), padding);

  // ffmpeg gives the rows top first.
  std::string topFirst;
  for (size_t r = 0; r < rows; ++r) topFirst += pixels.substr((p.height > 0 ? rows - 1 - r : r) * row, row);
  EXPECT_TRUE(WriteToolFile(std::string(p.name) + ".bmp", file));
  EXPECT_TRUE(WriteToolFile(std::string(p.name) + ".rgb", topFirst));
  EXPECT_TRUE(WriteToolFile(std::string(p.name) + ".fmt", p.ffmpegFormat));
}

// Rows of 3, 6, 9 and 15 bytes need padding; rows of 12 bytes and every 32-bit row do not.
INSTANTIATE_TEST_SUITE_P(Pictures, SaveBmp,
                         testing::Values(Picture{"w1_24", 1, 3, 24, "bgr24"}, Picture{"w2_24", 2, 2, 24, "bgr24"},
                                         Picture{"w3_24", 3, 2, 24, "bgr24"}, Picture{"w4_24", 4, 3, 24, "bgr24"},
                                         Picture{"w5_24", 5, 4, 24, "bgr24"},
                                         Picture{"w5_24_top_down", 5, -3, 24, "bgr24"},
                                         Picture{"w3_32", 3, 2, 32, "bgra"}, Picture{"w3_16", 3, 3, 16, "rgb555le"},
                                         Picture{"w4_16", 4, 2, 16, "rgb555le"}),
                         [](const testing::TestParamInfo<Picture>& info) { return std::string(info.param.name); });

// Pictures whose rows are whole multiples of 4 bytes: the headers, then the pixels as passed.
TEST(SaveBmpLayout, RowsOnTheStrideAreThePixelsAsPassed) {
  const std::string pixels = Pixels(Picture{"", 4, 2, 24, ""});
  fixtures::ScratchFile bmp("bmp_", ".bmp");
  ASSERT_EQ(1, QXU_SaveBmp(4, 2, 24, pixels.data(), bmp.c_str()));
  const std::string file = bmp.Bytes();
  ASSERT_EQ(54u + 24u, file.size());
  EXPECT_EQ(pixels, file.substr(54));
}

TEST(SaveBmpLayout, TwoByTwoAt24BitsHoldsTwoPaddedRows) {
  const std::string pixels(12, '\x11');
  fixtures::ScratchFile bmp("bmp_", ".bmp");
  ASSERT_EQ(1, QXU_SaveBmp(2, 2, 24, pixels.data(), bmp.c_str()));
  EXPECT_EQ(54u + 16u, bmp.Bytes().size());
}

// A refused picture leaves no file behind.
TEST(SaveBmpLayout, RefusesWhatTheFormatCannotHold) {
  fixtures::ScratchFile bmp("bmp_", ".bmp");
  const char* path = bmp.c_str();
  const uint8_t pixel[4] = {};
  EXPECT_EQ(0, QXU_SaveBmp(65536, 65536, 32, pixel, path));   // 16 GiB of pixels
  EXPECT_EQ(0, QXU_SaveBmp(65536, -65536, 32, pixel, path));  // the same, top row first
  EXPECT_EQ(0, QXU_SaveBmp(1, 1, 0, pixel, path));
  EXPECT_EQ(0, QXU_SaveBmp(1, 1, -24, pixel, path));
  EXPECT_EQ(0, QXU_SaveBmp(1, 1, 24, nullptr, path));
  EXPECT_EQ(nullptr, std::fopen(path, "rb"));
  EXPECT_EQ(0, QXU_SaveBmp(1, 1, 24, pixel, "no_such_folder/x.bmp"));
  EXPECT_EQ(0, QXU_SaveBmp(1, 1, 24, pixel, nullptr));
}

}  // namespace
