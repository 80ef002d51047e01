/*
 * Checks the checksum and text-coding helpers against known vectors and at the edges of their
 * buffers. The Base64 cases go both ways through one table: the encoder is given its room in
 * characters including the closing NUL, the decoder its room in decoded bytes. The hex cases also
 * show that a null output still yields the byte count.
 */
#include "flowrelay/media/coding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const uint8_t* U8(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

TEST(Coding, Crc32Mpeg2) {
  EXPECT_EQ(fr_crc32(U8("123456789"), 9), 0x0376E6E7u);
  EXPECT_EQ(fr_crc32(nullptr, 0), 0xFFFFFFFFu);
  // The program association section that ffmpeg writes for one program (PMT on PID 0x1000).
  const uint8_t pat[] = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xF0, 0x00};
  EXPECT_EQ(fr_crc32_mpeg2(pat, sizeof pat), 0x2AB104B2u);
  uint8_t with_crc[sizeof pat + 4];
  std::memcpy(with_crc, pat, sizeof pat);
  const uint8_t crc_be[] = {0x2A, 0xB1, 0x04, 0xB2};
  std::memcpy(with_crc + sizeof pat, crc_be, 4);
  // This CRC has no final inversion, so running it over the data and its own big-endian checksum
  // ends at 0, which is how a receiver can test a section.
  EXPECT_EQ(fr_crc32_mpeg2(with_crc, sizeof with_crc), 0u);
}

TEST(Coding, Base64EncodesTheRfcVectors) {
  // The last vector reaches both special characters: FB FF 00 splits into the six-bit values 62,
  // 63, 60 and 0, giving +/8A. Its explicit length keeps the closing zero byte.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
      {std::string("\xFB\xFF\x00", 3), "+/8A"},
  };
  for (const auto& v : vectors) {
    char out[16];
    const int need = static_cast<int>(v.second.size()) + 1;
    ASSERT_EQ(fr_base64_encode(out, need, U8(v.first.data()), static_cast<int>(v.first.size())), out);
    EXPECT_EQ(std::string(out), v.second);
    EXPECT_EQ(fr_base64_encode(out, need - 1, U8(v.first.data()), static_cast<int>(v.first.size())), nullptr);

    uint8_t back[16];
    EXPECT_EQ(fr_base64_decode(back, v.second.c_str(), static_cast<int>(v.first.size())),
              static_cast<int>(v.first.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), v.first.size()), v.first);
  }
  char out[8];
  EXPECT_EQ(fr_base64_encode(out, 5, U8("a"), 1), out);
  EXPECT_STREQ(out, "YQ==");
  EXPECT_EQ(fr_base64_encode(out, 4, U8("a"), 1), nullptr);
  // The length claims far more than the two bytes behind the pointer, so the refusal has to come
  // before any input is read.
  EXPECT_EQ(fr_base64_encode(out, 8, U8("a"), 1073741823), nullptr);
}

TEST(Coding, Base64DecodeStopsAtAMarkAndNeverOverruns) {
  uint8_t out[8];
  EXPECT_EQ(fr_base64_decode(out, "YWJj", 3), 3);
  EXPECT_EQ(fr_base64_decode(out, "YQ==", 3), 1);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(fr_base64_decode(out, "YW*j", 3), -1);
  EXPECT_EQ(fr_base64_decode(out, "YWJj*", 8), -1);
  EXPECT_EQ(fr_base64_decode(out, "Zm9vYmFy", 8), 6);

  // Room for fewer bytes than the text holds: what fits, and the rest only examined.
  std::memset(out, 0x55, sizeof out);
  EXPECT_EQ(fr_base64_decode(out, "Zm9vYmFy", 4), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "foob");
  EXPECT_EQ(out[4], 0x55);
  // Two bytes are full after three characters, yet the bad mark at the very end still fails the
  // call.
  EXPECT_EQ(fr_base64_decode(out, "Zm9vYmFy!", 2), -1);
  EXPECT_EQ(out[2], 'o');
  EXPECT_EQ(fr_base64_decode(out, "Zm9v", 0), 0);
}

TEST(Coding, HexToBytes) {
  uint8_t out[8];
  EXPECT_EQ(fr_hex_to_bytes(out, "0a 1B\nff"), 3);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{0x0A, 0x1B, 0xFF}));
  EXPECT_EQ(fr_hex_to_bytes(out, "abc"), 1);
  EXPECT_EQ(out[0], 0xAB);
  // The x stops the scan while the first 0 still waits for its partner, so no byte is complete.
  EXPECT_EQ(fr_hex_to_bytes(out, "0x10"), 0);
  // Blanks may even split a pair: 1 and 2 join to 0x12, and the lone 3 is dropped.
  EXPECT_EQ(fr_hex_to_bytes(out, "\t1\r2 3"), 1);
  EXPECT_EQ(out[0], 0x12);
  EXPECT_EQ(fr_hex_to_bytes(nullptr, "00112233445566778899"), 10);
  EXPECT_EQ(fr_hex_to_bytes(out, ""), 0);
}

TEST(Coding, UpperAndByteSwap) {
  EXPECT_EQ(fr_ascii_toupper('a'), 'A');
  EXPECT_EQ(fr_ascii_toupper('z'), 'Z');
  EXPECT_EQ(fr_ascii_toupper('`'), '`');
  EXPECT_EQ(fr_ascii_toupper('{'), '{');
  EXPECT_EQ(fr_ascii_toupper('A'), 'A');
  EXPECT_EQ(fr_byte_swap32(0x12345678u), 0x78563412u);
}

}  // namespace
