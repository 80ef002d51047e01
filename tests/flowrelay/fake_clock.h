#pragma once

#include <atomic>
#include <cstdint>

#include "flowrelay/media/clock.h"

// Puts a clock that the test sets in place of the system's for its lifetime. The cache starts
// empty and is emptied again when the real clock comes back.
class FrFakeClock {
 public:
  explicit FrFakeClock(int64_t now_us = 1700000000LL * 1000 * 1000) {
    now_us_ = now_us;
    step_us_ = 0;
    readable_ = true;
    saved_ = fr_set_clock_source(&Read);
  }
  ~FrFakeClock() { fr_set_clock_source(saved_); }
  FrFakeClock(const FrFakeClock&) = delete;
  FrFakeClock& operator=(const FrFakeClock&) = delete;

  void Set(int64_t now_us) { now_us_ = now_us; }
  void Advance(int64_t us) { now_us_ += us; }
  // Every read after this one moves the clock on by step_us first.
  void StepOnEveryRead(int64_t step_us) { step_us_ = step_us; }
  void SetReadable(bool readable) { readable_ = readable; }
  int64_t Now() const { return now_us_; }

 private:
  static bool Read(int64_t* now_us) {
    if (!readable_) return false;
    *now_us = now_us_.fetch_add(step_us_) + step_us_;
    return true;
  }

  static inline std::atomic<int64_t> now_us_{0};
  static inline std::atomic<int64_t> step_us_{0};
  static inline std::atomic<bool> readable_{true};
  FrClockSource saved_;
};
