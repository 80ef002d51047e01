/*
 * Tests the byte ring that CRingBuffer and its C functions provide: wrapping, refusal of writes
 * that do not fit, peeking, discarding and use from two threads. The last argument of the methods
 * says whether the call takes the lock itself: 1 for a single call, 0 between Lock and Unlock.
 * Writes go in whole or not at all, while reads return whatever is held up to the length asked
 * for.
 */
#include "driver/ring_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

namespace {

// Counts up from first, so a misplaced byte shows; values pass from 255 to 0.
std::vector<BYTE> Bytes(int n, BYTE first) {
  std::vector<BYTE> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

}  // namespace

TEST(RingBuffer, WrapsAndRefusesWhatDoesNotFit) {
  CRingBuffer ring(10);
  ASSERT_TRUE(ring.IsValid());
  auto a = Bytes(8, 0);
  auto b = Bytes(6, 100);
  EXPECT_EQ(ring.Write(a.data(), 8, 1), 8);
  BYTE out[16];
  EXPECT_EQ(ring.Read(out, 5, 1), 5);
  // Three bytes remain and writing resumes at offset 8, so two of these six go at the end and four
  // at the start.
  EXPECT_EQ(ring.Write(b.data(), 6, 1), 6);
  EXPECT_EQ(ring.GetDataSize(1), 9);
  EXPECT_EQ(ring.GetFreeSize(1), 1);

  // One byte is still free: it fits; the next is refused and changes nothing.
  BYTE one = 0xEE;
  EXPECT_EQ(ring.Write(&one, 1, 1), 1);
  EXPECT_EQ(ring.Write(&one, 1, 1), 0);
  EXPECT_EQ(ring.GetDataSize(1), 10);

  std::vector<BYTE> expect = {5, 6, 7, 100, 101, 102, 103, 104, 105, 0xEE};
  EXPECT_EQ(ring.Read(out, 16, 1), 10);
  EXPECT_EQ(std::vector<BYTE>(out, out + 10), expect);
  EXPECT_EQ(ring.GetDataSize(1), 0);
}

TEST(RingBuffer, AllOrNothingWrite) {
  CRingBuffer ring(10);
  auto a = Bytes(7, 1);
  EXPECT_EQ(ring.Write(a.data(), 7, 1), 7);
  // Three bytes are free and four are offered: none is stored, not even the three that would fit.
  EXPECT_EQ(ring.Write(a.data(), 4, 1), 0);
  EXPECT_EQ(ring.GetDataSize(1), 7);
  EXPECT_EQ(ring.Write(a.data(), 3, 1), 3);
  EXPECT_EQ(ring.GetFreeSize(1), 0);
}

TEST(RingBuffer, PeekThenReadAcrossTheWrap) {
  CRingBuffer ring(8);
  auto a = Bytes(6, 0);
  ring.Write(a.data(), 6, 1);
  ring.Read(nullptr, 6, 1);  // discards; positions now rest near the end
  auto b = Bytes(5, 50);
  // Writing resumes at offset 6 of 8, so the data splits into two and three bytes.
  ASSERT_EQ(ring.Write(b.data(), 5, 1), 5);
  BYTE p1[5], p2[5], r[5];
  EXPECT_EQ(ring.Peek(p1, 5, 1), 5);
  // A second peek returns the same bytes only if the first did not move the read position.
  EXPECT_EQ(ring.Peek(p2, 5, 1), 5);
  EXPECT_EQ(ring.Read(r, 5, 1), 5);
  EXPECT_EQ(std::vector<BYTE>(p1, p1 + 5), b);
  EXPECT_EQ(std::vector<BYTE>(p2, p2 + 5), b);
  EXPECT_EQ(std::vector<BYTE>(r, r + 5), b);
  EXPECT_EQ(ring.GetDataSize(1), 0);
}

// Filling and draining exactly the capacity brings both positions to the end of the storage, so
// the next bytes must land at its start.
TEST(RingBuffer, PositionRestingAtTheEndContinuesAtStart) {
  CRingBuffer ring(4);
  auto a = Bytes(4, 10);
  ASSERT_EQ(ring.Write(a.data(), 4, 1), 4);
  BYTE out[4];
  ASSERT_EQ(ring.Read(out, 4, 1), 4);
  auto b = Bytes(3, 20);
  ASSERT_EQ(ring.Write(b.data(), 3, 1), 3);
  ASSERT_EQ(ring.Read(out, 3, 1), 3);
  EXPECT_EQ(std::vector<BYTE>(out, out + 3), b);
}

TEST(RingBuffer, EdgeLengths) {
  CRingBuffer ring(10);
  auto a = Bytes(3, 1);
  ring.Write(a.data(), 3, 1);
  BYTE out[10];
  EXPECT_EQ(ring.Read(out, -1, 1), 0);
  EXPECT_EQ(ring.Read(out, 0, 1), 0);
  EXPECT_EQ(ring.Read(out, 10, 1), 3) << "a long read returns what is held";
  EXPECT_EQ(ring.Write(a.data(), 3, 1), 3);
  // Reset returns the number of bytes it threw away.
  EXPECT_EQ(ring.Reset(1), 3);
  EXPECT_EQ(ring.GetDataSize(1), 0);
  EXPECT_EQ(ring.GetCapacity(), 10);
}

TEST(RingBuffer, ZeroCapacityHasNoStorage) {
  CRingBuffer ring(0);
  EXPECT_FALSE(ring.IsValid());
  BYTE one = 1;
  EXPECT_EQ(ring.Write(&one, 1, 1), 0);
  EXPECT_EQ(ring.Read(&one, 1, 1), 0);
}

TEST(RingBuffer, CFunctions) {
  CRingBuffer* ring = RingBuffer_Create(16);
  ASSERT_NE(ring, nullptr);
  auto a = Bytes(12, 0);
  EXPECT_EQ(RingBuffer_Write(ring, a.data(), 12), 12);
  EXPECT_EQ(RingBuffer_GetDataSize(ring), 12);
  EXPECT_EQ(RingBuffer_GetFreeSize(ring), 4);
  BYTE out[12];
  // The C functions have no lock argument, so a read in two steps holds the lock around both and
  // passes 0.
  RingBuffer_Lock(ring);
  EXPECT_EQ(ring->Read(out, 4, 0), 4);
  EXPECT_EQ(ring->Read(out + 4, 8, 0), 8);
  RingBuffer_Unlock(ring);
  EXPECT_EQ(std::vector<BYTE>(out, out + 12), a);
  EXPECT_EQ(RingBuffer_Write(ring, a.data(), 5), 5);
  EXPECT_EQ(RingBuffer_Read(ring, out, 2), 2);
  // Five written less two read leaves three to discard.
  EXPECT_EQ(RingBuffer_Reset(ring), 3);
  RingBuffer_Destroy(ring);
  RingBuffer_Destroy(nullptr);
}

// A writer of length-prefixed records and a reader that takes header then body under one lock:
// every record arrives whole and in order.
TEST(RingBuffer, ConcurrentWriterAndReader) {
  // Records take 2 to 33 bytes, so they meet the end of the ring at varying offsets.
  CRingBuffer ring(97);
  constexpr int kRecords = 5000;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::atomic<bool> expired{false};
  std::thread writer([&] {
    for (int i = 0; i < kRecords && !expired; ++i) {
      BYTE rec[1 + 32];
      int n = 1 + i % 32;
      // Record 300 has length 1 + 300 % 32 = 13, and its body starts at 300 - 256 = 44.
      rec[0] = static_cast<BYTE>(n);
      for (int k = 0; k < n; ++k) rec[1 + k] = static_cast<BYTE>(i + k);
      while (ring.Write(rec, 1 + n, 1) == 0 && !expired) std::this_thread::yield();
    }
  });
  int got = 0;
  bool ok = true;
  while (got < kRecords) {
    if (std::chrono::steady_clock::now() > deadline) {
      // Tells the writer to give up as well; otherwise it could spin on a full ring and join would
      // never return.
      expired = true;
      break;
    }
    ring.Lock();
    BYTE n = 0;
    // The prefix is only peeked, so if the body were not there yet the record would stay intact
    // for the next pass.
    if (ring.Peek(&n, 1, 0) == 1 && ring.GetDataSize(0) >= 1 + n) {
      BYTE body[256];
      ring.Read(nullptr, 1, 0);
      ring.Read(body, n, 0);
      ok = ok && n == 1 + got % 32;
      for (int k = 0; k < n; ++k) ok = ok && body[k] == static_cast<BYTE>(got + k);
      ++got;
    }
    ring.Unlock();
  }
  // Join before the assertions: ASSERT_EQ returns on failure, and destroying a thread that is
  // still joinable ends the process.
  writer.join();
  ASSERT_EQ(got, kRecords);
  EXPECT_TRUE(ok);
  EXPECT_EQ(ring.GetDataSize(1), 0);
}
