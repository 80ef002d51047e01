// The POSIX calls that the Windows build supplies itself.
#include "flowrelay/media/portability.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

namespace {

// Milliseconds since from, with the fraction kept: the tick difference becomes a double before it
// is scaled by the ticks per second.
double ElapsedMs(LARGE_INTEGER from) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart - from.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

LARGE_INTEGER Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now;
}

TEST(TimeOfDay, WholeMillisecondsOfTheCalendarTime) {
  timeval first{}, tv{};
  ASSERT_EQ(gettimeofday(&first, nullptr), 0);
  const time_t now = std::time(nullptr);
  // The two clocks are read one after the other, so a second may turn between them; 2 s of
  // difference is allowed.
  EXPECT_LE(std::abs(static_cast<long long>(first.tv_sec) - static_cast<long long>(now)), 2);
  // Every value the loop sees is a whole millisecond, and none runs backward.
  long long previous = first.tv_sec * 1000000LL + first.tv_usec;
  for (int i = 0; i < 2000; i++) {
    ASSERT_EQ(gettimeofday(&tv, nullptr), 0);
    ASSERT_EQ(tv.tv_usec % 1000, 0);
    ASSERT_GE(tv.tv_usec, 0);
    ASSERT_LT(tv.tv_usec, 1000000);
    const long long us = tv.tv_sec * 1000000LL + tv.tv_usec;
    ASSERT_GE(us, previous);
    previous = us;
  }
}

TEST(Sleep, WholeMillisecondsOnly) {
  // 999 us is a 0 ms sleep, a yield; 100 of them take far less than 100 sleeps of 1 ms.
  LARGE_INTEGER start = Now();
  for (int i = 0; i < 100; i++) EXPECT_EQ(usleep(999), 0);
  EXPECT_LT(ElapsedMs(start), 90.0);

  // 1500 us counts as 1 ms, so 20 calls take about 20 ms. The lower bounds here sit 1 ms under the
  // nominal time.
  start = Now();
  for (int i = 0; i < 20; i++) EXPECT_EQ(usleep(1500), 0);
  EXPECT_GE(ElapsedMs(start), 19.0);

  start = Now();
  EXPECT_EQ(usleep(30000), 0);
  EXPECT_GE(ElapsedMs(start), 29.0);
  EXPECT_EQ(usleep(-5000), 0);
}

TEST(ProcessId, IsTheSystemsId) { EXPECT_EQ(getpid(), static_cast<int>(GetCurrentProcessId())); }

TEST(Strlcpy, CutsTerminatesAndReportsTheSourceLength) {
  char dst[8];
  std::memset(dst, 'x', sizeof dst);
  // Size 4 holds three characters and the terminator. The answer is still the source's 10, so a
  // result not below the size means the text was cut. dst[4] lies past the size and keeps its x.
  EXPECT_EQ(strlcpy(dst, "0123456789", 4), 10);
  EXPECT_STREQ(dst, "012");
  EXPECT_EQ(dst[4], 'x');
  EXPECT_EQ(strlcpy(dst, "abc", 8), 3);
  EXPECT_STREQ(dst, "abc");
  EXPECT_EQ(strlcpy(dst, "abcdefg", 8), 7);
  EXPECT_STREQ(dst, "abcdefg");
  std::memset(dst, 'x', sizeof dst);
  // With size 0 there is no room even for the terminator, so dst stays untouched.
  EXPECT_EQ(strlcpy(dst, "abc", 0), 3);
  EXPECT_EQ(dst[0], 'x');
  EXPECT_EQ(strlcpy(dst, "", 1), 0);
  EXPECT_STREQ(dst, "");
}

TEST(AddressText, OnlyIpv4AndOnlyWhenTheTextFits) {
  const unsigned char addr[16] = {192, 168, 1, 10};
  char dst[16];
  EXPECT_EQ(inet_ntop4(addr, dst, 16), dst);
  EXPECT_STREQ(dst, "192.168.1.10");
  std::memset(dst, 'x', sizeof dst);
  // The text has 12 characters and needs 13 bytes with its terminator, so 12 is refused before
  // anything is written.
  EXPECT_EQ(inet_ntop4(addr, dst, 12), nullptr);
  EXPECT_EQ(dst[0], 'x');
  EXPECT_EQ(inet_ntop4(addr, dst, 0), nullptr);
  EXPECT_EQ(inet_ntop4(addr, dst, -1), nullptr);
  EXPECT_EQ(dst[0], 'x');
  const unsigned char zero[4] = {0, 0, 0, 0};
  EXPECT_EQ(inet_ntop4(zero, dst, 8), dst);
  EXPECT_STREQ(dst, "0.0.0.0");
  EXPECT_EQ(inet_ntop4(zero, dst, 7), nullptr);
  // IPv6 too is refused: only IPv4 is supplied.
  EXPECT_EQ(inet_ntop(AF_INET6, addr, dst, 16), nullptr);
  EXPECT_STREQ(dst, "0.0.0.0");
}

}  // namespace
