/*
 * Keeps one wall-clock reading and one start-up reading in microseconds behind a single lock, and
 * hands both out in milliseconds. The first successful refresh after a reset sets both values to
 * the same reading. The getters refresh only while their value is unset, so afterwards they answer
 * with the last refresh, however old it is.
 */
#include "flowrelay/media/clock.h"

#include <mutex>

#include "flowrelay/media/log.h"
#include "flowrelay/media/portability.h"

namespace {

constexpr int64_t kJumpUs = 300 * 1000 * 1000;

bool read_system_clock(int64_t* now_us) {
  timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) return false;
  *now_us = static_cast<int64_t>(tv.tv_sec) * 1000 * 1000 + tv.tv_usec;
  return true;
}

// Push and pull may run on two threads, and a refresh updates both values together.
std::mutex g_lock;
FrClockSource g_source = read_system_clock;
int64_t g_cached_us = 0;
int64_t g_startup_us = 0;

// One of the two cached values in ms, after a refresh when it is unset.
int64_t cached_ms(const int64_t& value_us) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (value_us > 0) return value_us / 1000;
  }
  // The lock is released before this call because the refresh takes the same non-recursive mutex.
  fr_refresh_time_cache();
  std::lock_guard<std::mutex> hold(g_lock);
  return value_us / 1000;
}

}  // namespace

int64_t fr_refresh_time_cache() {
  std::unique_lock<std::mutex> hold(g_lock);
  int64_t now = 0;
  if (!g_source(&now)) {
    hold.unlock();
    fr_warn("gettimeofday failed, ignore");
    return -1;
  }
  if (g_cached_us <= 0) {
    g_cached_us = g_startup_us = now;
    return now / 1000;
  }
  const int64_t history = g_cached_us;
  const int64_t diff = now > history ? now - history : 0;
  // If the clock steps from 1000 s to 1400 s, the start-up time also moves by 400 s, so the
  // difference between the two stays what it was.
  if (diff > kJumpUs) g_startup_us += diff;
  g_cached_us = now;
  hold.unlock();
  if (diff > kJumpUs) {
    fr_warn("system time jump, history=%lldus, now=%lldus, diff=%lldus", static_cast<long long>(history),
            static_cast<long long>(now), static_cast<long long>(diff));
  }
  return now / 1000;
}

int64_t fr_cached_time_ms() { return cached_ms(g_cached_us); }

int64_t fr_cached_startup_time_ms() { return cached_ms(g_startup_us); }

FrClockSource fr_set_clock_source(FrClockSource source) {
  std::lock_guard<std::mutex> hold(g_lock);
  FrClockSource previous = g_source;
  g_source = source != nullptr ? source : read_system_clock;
  g_cached_us = 0;
  g_startup_us = 0;
  return previous;
}
