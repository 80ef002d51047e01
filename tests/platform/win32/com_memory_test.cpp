/*
 * Pins down how the COM task allocator, IsBadReadPtr and the environment calls treat ordinary
 * input and edge cases such as null, zero sizes and short buffers.
 */
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(TaskMemory, AllocReallocAndFreeFollowCom) {
  void* empty = CoTaskMemAlloc(0);
  EXPECT_NE(empty, nullptr);
  CoTaskMemFree(empty);
  CoTaskMemFree(nullptr);

  // Reallocating null acts as a plain allocation.
  BYTE* block = static_cast<BYTE*>(CoTaskMemRealloc(nullptr, 8));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "abcdefgh", 8);
  // Growing from 8 to 4096 bytes may move the block; the old contents must come along.
  block = static_cast<BYTE*>(CoTaskMemRealloc(block, 4096));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, "abcdefgh", 8), 0);
  // Size zero frees the block and returns null, so no CoTaskMemFree may follow.
  EXPECT_EQ(CoTaskMemRealloc(block, 0), nullptr);
}

TEST(PointerTest, TellsReadableFromUnmappedMemory) {
  std::vector<BYTE> heap(10000);
  int local = 0;
  EXPECT_FALSE(IsBadReadPtr(&local, sizeof(local)));
  EXPECT_FALSE(IsBadReadPtr(heap.data(), heap.size()));
  // A zero length reads nothing, so even null passes; with 4 bytes it fails.
  EXPECT_FALSE(IsBadReadPtr(nullptr, 0));
  EXPECT_TRUE(IsBadReadPtr(nullptr, 4));
  EXPECT_TRUE(IsBadReadPtr(reinterpret_cast<void*>(0x10), 4));
}

TEST(Environment, SetGetAndRemove) {
  ASSERT_TRUE(SetEnvironmentVariableA("QX_STANDIN_PROBE", "value"));
  char text[16];
  EXPECT_EQ(GetEnvironmentVariableA("QX_STANDIN_PROBE", text, sizeof(text)), 5u);
  EXPECT_STREQ(text, "value");
  // Too small a buffer: the size needed, terminator included.
  char small[3] = {'x', 'x', 'x'};
  EXPECT_EQ(GetEnvironmentVariableA("QX_STANDIN_PROBE", small, sizeof(small)), 6u);
  ASSERT_TRUE(SetEnvironmentVariableA("QX_STANDIN_PROBE", nullptr));
  EXPECT_EQ(GetEnvironmentVariableA("QX_STANDIN_PROBE", text, sizeof(text)), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

}  // namespace
