// Timing helpers of the socket and connection tests: elapsed time, and the check that a call
// blocked on another thread is ended promptly by a shutdown.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>

namespace blocked_call {

using Clock = std::chrono::steady_clock;

inline int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The call is still running after wait_ms; then shutdown ends it with the expected result. The
// bound of a second is far above the wait slice and far below a time-out or a hang.
inline void ExpectShutdownEnds(std::future<int>& call, int wait_ms, const std::function<int()>& shutdown, int expected) {
  ASSERT_EQ(call.wait_for(std::chrono::milliseconds(wait_ms)), std::future_status::timeout) << "the call is not blocked";
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(shutdown(), 0);
  ASSERT_EQ(call.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_EQ(call.get(), expected);
}

}  // namespace blocked_call
