/*
 * Checks a byte buffer that grows at its tail through append_bytes and shrinks at its head through
 * drop_front. The tests mix both calls and compare count and content with what should remain. A
 * fully drained buffer must look like a new one, with count 0 and a null data pointer, and must
 * still take appends.
 */
#include "flowrelay/media/simple_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Null data gives an empty string. Otherwise the count is passed along, so zero bytes in the
// content survive the copy.
std::string Held(FrSimpleBuffer& buffer) {
  return buffer.data_ptr() == nullptr ? std::string() : std::string(buffer.data_ptr(), buffer.byte_count());
}

TEST(SimpleBuffer, NewBufferIsEmptyWithoutData) {
  FrSimpleBuffer buffer;
  EXPECT_EQ(buffer.byte_count(), 0);
  EXPECT_EQ(buffer.data_ptr(), nullptr);
}

TEST(SimpleBuffer, AppendsGrowAtTheEndInOrder) {
  FrSimpleBuffer buffer;
  buffer.append_bytes("abc", 3);
  buffer.append_bytes("defg", 4);
  EXPECT_EQ(buffer.byte_count(), 7);
  EXPECT_EQ(Held(buffer), "abcdefg");
}

TEST(SimpleBuffer, GrowsFarPastItsFirstStorageAndKeepsEveryByte) {
  FrSimpleBuffer buffer;
  std::string expect;
  for (int i = 0; i < 5000; i++) {
    // The three bytes follow different patterns, so a run lost or moved while the storage grows
    // shows up in the comparison.
    char run[3] = {static_cast<char>(i), static_cast<char>(i >> 8), static_cast<char>(i * 7)};
    buffer.append_bytes(run, 3);
    expect.append(run, 3);
  }
  EXPECT_EQ(buffer.byte_count(), 15000);
  EXPECT_EQ(Held(buffer), expect);
}

TEST(SimpleBuffer, DropFrontKeepsTheRestInOrder) {
  FrSimpleBuffer buffer;
  buffer.append_bytes("abcdefg", 7);
  buffer.drop_front(0);
  buffer.drop_front(-3);
  EXPECT_EQ(Held(buffer), "abcdefg");
  buffer.drop_front(2);
  EXPECT_EQ(Held(buffer), "cdefg");
  buffer.append_bytes("hi", 2);
  EXPECT_EQ(Held(buffer), "cdefghi");
}

TEST(SimpleBuffer, DroppingTheWholeCountOrMoreEmptiesIt) {
  for (int drop : {7, 8, 1000}) {
    FrSimpleBuffer buffer;
    buffer.append_bytes("abcdefg", 7);
    buffer.drop_front(drop);
    EXPECT_EQ(buffer.byte_count(), 0) << drop;
    EXPECT_EQ(buffer.data_ptr(), nullptr) << drop;
    buffer.append_bytes("x", 1);
    EXPECT_EQ(Held(buffer), "x") << drop;
  }
}

TEST(SimpleBufferDeathTest, AppendingNothingIsAContractViolation) {
  FrSimpleBuffer buffer;
  EXPECT_DEATH(buffer.append_bytes("a", 0), "size > 0");
  EXPECT_DEATH(buffer.append_bytes("a", -1), "size > 0");
}

}  // namespace
