/*
 * Checks the cached clock by driving a fake source in microseconds and reading the cache in
 * milliseconds. A refresh reads the source, stores the time, and moves the start-up time when the
 * step since the last refresh is too large. Reading a filled cache leaves the source alone, so
 * time advanced on the fake stays unseen until a refresh. The fake is built first, since the
 * expectations start from an empty cache.
 */
#include "flowrelay/media/clock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "flowrelay/fake_clock.h"
#include "flowrelay/log_recorder.h"

namespace {

constexpr int64_t kSecond = 1000 * 1000;

TEST(Clock, TheFirstRefreshSetsTheCachedAndTheStartupTime) {
  // 5000001999 us is 5000001.999 ms, and the expected 5000001 shows that the fraction is cut off,
  // not rounded.
  FrFakeClock clock(5000 * kSecond + 1999);
  FrLogRecorder log;
  EXPECT_EQ(fr_cached_time_ms(), 5000001);
  clock.Advance(2 * kSecond);
  EXPECT_EQ(fr_cached_time_ms(), 5000001);
  EXPECT_EQ(fr_refresh_time_cache(), 5002001);
  EXPECT_EQ(fr_cached_time_ms(), 5002001);
  EXPECT_EQ(fr_cached_startup_time_ms(), 5000001);
  EXPECT_TRUE(log.Records().empty());
}

TEST(Clock, StartupTimeAloneAlsoRefreshesAnEmptyCache) {
  FrFakeClock clock(7 * kSecond);
  EXPECT_EQ(fr_cached_startup_time_ms(), 7000);
  EXPECT_EQ(fr_cached_time_ms(), 7000);
}

TEST(Clock, AForwardJumpMovesTheStartupTimeAndABackwardStepDoesNot) {
  FrFakeClock clock(1000 * kSecond);
  FrLogRecorder log;
  ASSERT_EQ(fr_refresh_time_cache(), 1000000);

  // A step of exactly 300 s still counts as time passing; the 301 s step below is a jump.
  clock.Advance(300 * kSecond);
  EXPECT_EQ(fr_refresh_time_cache(), 1300000);
  EXPECT_EQ(fr_cached_startup_time_ms(), 1000000);
  EXPECT_TRUE(log.Records().empty());

  clock.Advance(301 * kSecond);
  EXPECT_EQ(fr_refresh_time_cache(), 1601000);
  // The start-up time moves by the whole step, 1000000 + 301000, so the 300 s of uptime counted
  // before the jump is kept.
  EXPECT_EQ(fr_cached_startup_time_ms(), 1301000);
  std::vector<std::string> expect = {
      "system time jump, history=1300000000us, now=1601000000us, diff=301000000us"};
  EXPECT_EQ(log.Texts("warn"), expect);

  log.Clear();
  clock.Advance(-10 * kSecond);
  EXPECT_EQ(fr_refresh_time_cache(), 1591000);
  EXPECT_EQ(fr_cached_time_ms(), 1591000);
  EXPECT_EQ(fr_cached_startup_time_ms(), 1301000);
  EXPECT_TRUE(log.Records().empty());
}

TEST(Clock, AnUnreadableClockIsReportedAndLeavesTheCache) {
  FrFakeClock clock(10 * kSecond);
  ASSERT_EQ(fr_refresh_time_cache(), 10000);
  clock.SetReadable(false);
  FrLogRecorder log;
  EXPECT_EQ(fr_refresh_time_cache(), -1);
  EXPECT_EQ(fr_cached_time_ms(), 10000);
  EXPECT_EQ(log.Texts("warn"), std::vector<std::string>{"gettimeofday failed, ignore"});
}

// Every read of this clock is a jump. Refreshes that did not read and store as one step would
// see steps of other sizes, or none: the start-up time moves by exactly one jump per refresh.
TEST(Clock, RefreshesFromSeveralThreadsAreSerialised) {
  FrFakeClock clock(1000 * kSecond);
  ASSERT_EQ(fr_refresh_time_cache(), 1000000);
  clock.StepOnEveryRead(301 * kSecond);
  FrLogRecorder log;
  const int threads = 4;
  const int refreshes = 500;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; t++) {
    workers.emplace_back([] {
      for (int i = 0; i < refreshes; i++) {
        fr_refresh_time_cache();
        fr_cached_time_ms();
      }
    });
  }
  for (std::thread& w : workers) w.join();
  const int64_t total = threads * refreshes;
  // 4 threads of 500 refreshes make 2000 steps of 301 s on top of 1000 s, so both times end at
  // 603000000 ms.
  EXPECT_EQ(fr_cached_time_ms(), (1000 + total * 301) * 1000);
  EXPECT_EQ(fr_cached_startup_time_ms(), (1000 + total * 301) * 1000);
  EXPECT_EQ(static_cast<int64_t>(log.Texts("warn").size()), total);
}

TEST(Clock, TheSystemClockIsTheDefault) {
  FrFakeClock clock(1);
  fr_set_clock_source(nullptr);
  const int64_t before = static_cast<int64_t>(std::time(nullptr)) * 1000;
  const int64_t now = fr_refresh_time_cache();
  // time() drops the fraction of a second, so the refreshed time can be almost 1 s ahead of it at
  // once.
  EXPECT_GE(now, before - 2000);
  EXPECT_LE(now, before + 2000);
}

}  // namespace
