/*
 * Checks how Buf_Reserve and Buf_Grow enlarge a heap buffer and its capacity in steps of 131072
 * bytes, and that a refused size leaves both as they were.
 */
#include "share/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

TEST(BufReserve, GrowsByTheMissingAmountInSteps) {
  BYTE* buffer = nullptr;
  unsigned capacity = 0;
  EXPECT_EQ(1, Buf_Reserve(&buffer, &capacity, 0, 1));
  EXPECT_EQ(131072u, capacity);
  ASSERT_NE(nullptr, buffer);
  std::memset(buffer, 0x5A, 131072);
  // 131000 + 72 is exactly the capacity, so nothing grows and the result is 0 rather than 1.
  EXPECT_EQ(0, Buf_Reserve(&buffer, &capacity, 131000, 72));
  EXPECT_EQ(131072u, capacity);
  EXPECT_EQ(1, Buf_Reserve(&buffer, &capacity, 131000, 73));  // one byte missing: one more step
  EXPECT_EQ(262144u, capacity);
  // Buf_Grow takes the total size, 524289 here: 262145 bytes are missing, which round up to three
  // steps.
  EXPECT_EQ(1, Buf_Grow(&buffer, &capacity, 262144 + 131072 * 2 + 1));
  EXPECT_EQ(262144u + 131072u * 3, capacity);
  for (int i = 0; i < 131072; ++i) ASSERT_EQ(0x5A, buffer[i]) << i;  // the contents stay
  std::free(buffer);
}

TEST(BufReserve, SizesBeyond32BitsAreRefusedAndTheBufferKept) {
  BYTE* buffer = static_cast<BYTE*>(std::malloc(16));
  ASSERT_NE(nullptr, buffer);
  BYTE* before = buffer;
  unsigned capacity = 16;
  EXPECT_EQ(-1, Buf_Reserve(&buffer, &capacity, 0xFFFFFFF0u, 0x20u));   // used + needed wraps
  // The missing 0xFFFFFFEF bytes fit 32 bits, but their next multiple of 131072 is 2^32.
  EXPECT_EQ(-1, Buf_Reserve(&buffer, &capacity, 0, 0xFFFFFFFFu));       // rounded up it wraps
  EXPECT_EQ(before, buffer);
  EXPECT_EQ(16u, capacity);
  EXPECT_EQ(-1, Buf_Reserve(nullptr, &capacity, 0, 1));
  EXPECT_EQ(-1, Buf_Reserve(&buffer, nullptr, 0, 1));
  std::free(buffer);
}

}  // namespace
