/*
 * Checks a cursor over caller-owned bytes, with big-endian reads and writes, and the bit reader
 * that attaches to it. Each stream is attached first, and reads, writes and advances then move one
 * shared offset. The tests separate two kinds of failure: a bad attach or running out of bits
 * returns an error code, while a byte access past the end stops the process.
 */
#include "flowrelay/media/stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"

namespace {

// Taking ints lets the tests write values above 0x7F in braces, where a list of char would reject
// them as narrowing.
std::vector<char> Bytes(std::initializer_list<int> values) {
  std::vector<char> out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(Stream, ReadsEveryWidthBigEndian) {
  std::vector<char> data = Bytes({0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x01,
                                  0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 'a', 0, 'b'});
  FrStream s;
  ASSERT_EQ(s.attach(data.data(), static_cast<int>(data.size())), 0);
  EXPECT_EQ(s.read_int8(), -1);
  EXPECT_EQ(s.read_int16_be(), -2);
  // The 24-bit read is not sign-extended: FF FF FF gives 16777215, whereas the 8-bit and 16-bit
  // reads before it turn set top bits into -1 and -2.
  EXPECT_EQ(s.read_int24_be(), 16777215);
  EXPECT_EQ(s.read_int32_be(), static_cast<int>(0x80000001u));
  EXPECT_EQ(s.read_int64_be(), 0x0102030405060708LL);
  EXPECT_EQ(s.offset(), 18);
  EXPECT_EQ(s.read_as_string(3), std::string("a\0b", 3));
  EXPECT_TRUE(s.empty());
  EXPECT_TRUE(s.require(0));
  EXPECT_FALSE(s.require(1));
}

TEST(Stream, WritesEveryWidthBigEndian) {
  std::vector<char> out(32, 0x55);
  FrStream s;
  // Only 29 of the 32 bytes are attached. The writes use 1+2+4+3+8+3+2 = 23, so exactly 6 remain
  // for the require checks at the end.
  ASSERT_EQ(s.attach(out.data(), 29), 0);
  s.write_int8(-1);
  s.write_int16_be(0x1234);
  s.write_int32_be(static_cast<int>(0xA1B2C3D4u));
  // Only the low 24 bits are written: 0x12345678 becomes 34 56 78.
  s.write_int24_be(0x12345678);
  s.write_int64_be(-2);
  s.write_from_string(std::string("x\0y", 3));
  s.write_from("zw", 2);
  // A null source is accepted when the size is 0, and the offset does not move.
  s.write_from(nullptr, 0);
  std::vector<char> expect = Bytes({0xFF, 0x12, 0x34, 0xA1, 0xB2, 0xC3, 0xD4, 0x34, 0x56, 0x78,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 'x', 0, 'y',
                                    'z', 'w'});
  EXPECT_EQ(std::vector<char>(out.begin(), out.begin() + 23), expect);
  EXPECT_EQ(out[23], 0x55);
  EXPECT_EQ(s.offset(), 23);
  EXPECT_TRUE(s.require(6));
  EXPECT_FALSE(s.require(7));
}

TEST(Stream, ReadIntoCopiesAndAdvances) {
  std::vector<char> data = Bytes({1, 2, 3, 4});
  FrStream s;
  ASSERT_EQ(s.attach(data.data(), 4), 0);
  s.advance(1);
  char got[3] = {};
  s.read_into(got, 3);
  EXPECT_EQ(std::vector<char>(got, got + 3), Bytes({2, 3, 4}));
  EXPECT_EQ(s.base_ptr(), data.data());
  EXPECT_EQ(s.total_size(), 4);
}

TEST(Stream, AttachRefusesNullAndEmptyAndKeepsTheOldAttachment) {
  std::vector<char> data = Bytes({7, 8});
  FrStream s;
  EXPECT_TRUE(s.empty());
  ASSERT_EQ(s.attach(data.data(), 2), 0);
  // Moves the cursor to 1, so the checks after the refused attaches can tell a kept position from
  // a reset one.
  s.read_int8();
  FrLogRecorder log;
  EXPECT_EQ(s.attach(nullptr, 5), ERROR_STREAM_ATTACH);
  EXPECT_EQ(s.attach(data.data(), 0), ERROR_STREAM_ATTACH);
  EXPECT_EQ(s.attach(data.data(), -3), ERROR_STREAM_ATTACH);
  std::vector<std::string> expect = {"stream param bytes must not be NULL. ret=3038",
                                     "stream param size must be positive. ret=3038",
                                     "stream param size must be positive. ret=3038"};
  EXPECT_EQ(log.Texts("error"), expect);
  EXPECT_EQ(s.offset(), 1);
  EXPECT_EQ(s.read_int8(), 8);
  // A successful attach starts again at offset 0, even on the same bytes.
  ASSERT_EQ(s.attach(data.data(), 2), 0);
  EXPECT_EQ(s.offset(), 0);
}

TEST(StreamDeathTest, ReadingOrWritingPastTheEndStopsTheProcess) {
  std::vector<char> data = Bytes({1, 2, 3});
  FrStream s;
  ASSERT_EQ(s.attach(data.data(), 3), 0);
  // The death statements run in a child process, so here the stream still stands at offset 0 with
  // 3 bytes for each of them.
  EXPECT_DEATH(s.read_int32_be(), "require\\(4\\).*stream\\.cpp");
  EXPECT_DEATH(s.write_from("abcd", 4), "require\\(size\\)");
  EXPECT_DEATH(s.write_from_string("abcd"), "require\\(\\(int\\)value\\.length\\(\\)\\)");
  EXPECT_DEATH(s.require(-1), "required_size >= 0");
  FrStream unattached;
  EXPECT_DEATH(unattached.advance(1), "assertion failed: p,");
}

TEST(BitStream, YieldsBitsMostSignificantFirstThenReportsExhausted) {
  std::vector<char> data = Bytes({0x80});
  FrStream s;
  ASSERT_EQ(s.attach(data.data(), 1), 0);
  FrBitStream bits;
  ASSERT_EQ(bits.attach(&s), 0);
  std::vector<int> got;
  int8_t v = 9;
  while (fr_read_one_bit(&bits, v) == 0) got.push_back(v);
  EXPECT_EQ(got, (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(bits.exhausted());
  EXPECT_EQ(fr_read_one_bit(&bits, v), ERROR_BITSTREAM_EXHAUSTED);
  EXPECT_EQ(v, 0);
}

// Packs a string of '0'/'1' into bytes, padded with 0 bits.
std::vector<char> Bits(const std::string& bits) {
  // Rounds up to whole bytes: 10 bits need (10 + 7) / 8 = 2.
  std::vector<char> out((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); i++) {
    if (bits[i] == '1') out[i / 8] = static_cast<char>(out[i / 8] | (0x80 >> (i % 8)));
  }
  return out;
}

TEST(BitStream, ReadsExpGolombCodes) {
  struct Case {
    std::string bits;
    int ret;
    int value;
  };
  const std::string zeros30(30, '0');
  // A code is n zeros, a 1 and n suffix bits, with the value 2^n - 1 + suffix. For 0001111 that is
  // 7 + 7 = 14. Thirty zeros with a suffix of ones give 0x3FFFFFFF + 0x3FFFFFFF = 0x7FFFFFFE, the
  // largest value read here. Thirty-one zeros are refused although enough bits follow.
  const Case cases[] = {
      {"1", 0, 0},
      {"010", 0, 1},
      {"011", 0, 2},
      {"00100", 0, 3},
      {"0001111", 0, 14},
      {zeros30 + "1" + std::string(30, '1'), 0, 0x7FFFFFFE},
      {zeros30 + "1" + std::string(30, '0'), 0, 0x3FFFFFFF},
      {std::string(31, '0') + "1" + std::string(32, '0'), ERROR_BITSTREAM_EXHAUSTED, 0},
      {"00000000", ERROR_BITSTREAM_EXHAUSTED, 0},
      {"00000100", ERROR_BITSTREAM_EXHAUSTED, 0},  // five suffix bits wanted, two left
  };
  for (const Case& c : cases) {
    std::vector<char> data = Bits(c.bits);
    FrStream s;
    ASSERT_EQ(s.attach(data.data(), static_cast<int>(data.size())), 0);
    FrBitStream bits;
    bits.attach(&s);
    int v = -7;
    EXPECT_EQ(fr_read_exp_golomb_ue(&bits, v), c.ret) << c.bits;
    if (c.ret == 0) {
      EXPECT_EQ(v, c.value) << c.bits;
    }
  }
}

TEST(BitStream, ExpGolombOnAnExhaustedStreamReportsInsteadOfStopping) {
  FrStream s;
  std::vector<char> data = Bytes({0x00});
  ASSERT_EQ(s.attach(data.data(), 1), 0);
  FrBitStream bits;
  bits.attach(&s);
  int v = 0;
  // The first call uses up all eight bits looking for a 1. The second starts with none left and
  // must return the same error rather than trip the stream's assertion.
  EXPECT_EQ(fr_read_exp_golomb_ue(&bits, v), ERROR_BITSTREAM_EXHAUSTED);
  EXPECT_EQ(fr_read_exp_golomb_ue(&bits, v), ERROR_BITSTREAM_EXHAUSTED);
}

}  // namespace
