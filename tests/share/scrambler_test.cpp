#include "share/scrambler.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

namespace {

std::string RoundTrip(const std::string& text) {
  int words[SCRAMBLE_BLOCK_SIZE];
  EXPECT_EQ(1, EncBuff(text.c_str(), words));
  char out[SCRAMBLE_BLOCK_SIZE + 16];
  std::memset(out, 'x', sizeof(out));
  EXPECT_EQ(1, DecBuff(words, out));
  return out;
}

TEST(Scrambler, RoundTrips) {
  const std::string longest(SCRAMBLE_TEXT_MAX, 'L');
  for (const std::string& text : {std::string(), std::string("user:admin;pass:12345"),
                                  std::string("\xD6\xD0\xCE\xC4\x80\xFF"), longest}) {
    EXPECT_EQ(text, RoundTrip(text));
  }
}

TEST(Scrambler, OverlongTextIsCutAtTheBlockEnd) {
  const std::string overlong(SCRAMBLE_TEXT_MAX + 50, 'o');
  EXPECT_EQ(overlong.substr(0, SCRAMBLE_TEXT_MAX), RoundTrip(overlong));
}

// The words of another party need not hold a terminator: the text ends with the block.
TEST(Scrambler, WordsWithoutATerminatorStopAtTheBlockEnd) {
  int words[SCRAMBLE_BLOCK_SIZE];
  for (int& w : words) w = static_cast<int>(ScrambleByte('w'));
  char out[SCRAMBLE_BLOCK_SIZE + 16];
  std::memset(out, 'x', sizeof(out));
  EXPECT_EQ(1, DecBuff(words, out));
  EXPECT_EQ(std::string(SCRAMBLE_TEXT_MAX, 'w'), std::string(out));
  EXPECT_EQ('x', out[SCRAMBLE_TEXT_MAX + 1]);
}

// Every byte under every key: the key is byte 1, the value bytes 2-3, byte 0 is noise.
TEST(Scrambler, WordsCarryTheByteUnderTheirKey) {
  for (int b = 0; b < 256; ++b) {
    for (int i = 0; i < 64; ++i) {
      const uint32_t w = ScrambleByte(static_cast<uint8_t>(b));
      ASSERT_EQ(b, UnscrambleByte(w));
      ASSERT_LT((w >> 8) & 0xFF, 128u);
      ASSERT_LT(w & 0xFF, 128u);
    }
  }
  EXPECT_EQ(200, UnscrambleByte(0u | 0u << 8 | 200u << 16));  // key 0: the value is the byte
}

// Seeded with the time in seconds: another second gives other words for the same text.
TEST(Scrambler, AnotherSecondGivesOtherWords) {
  int first[SCRAMBLE_BLOCK_SIZE], second[SCRAMBLE_BLOCK_SIZE];
  // The first encoding's second is known when the clock shows it before and after.
  std::time_t start = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    start = std::time(nullptr);
    EncBuff("same", first);
    if (std::time(nullptr) == start) break;
  }
  for (int i = 0; i < 300 && std::time(nullptr) == start; ++i) Sleep(10);
  ASSERT_NE(start, std::time(nullptr));
  EncBuff("same", second);
  EXPECT_NE(0, std::memcmp(first, second, sizeof(first)));
}

}  // namespace
