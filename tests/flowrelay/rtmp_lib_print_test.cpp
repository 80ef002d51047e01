#include "flowrelay/rtmp_lib_print.h"

#include <gtest/gtest.h>

#include "flowrelay/fake_clock.h"
#include "flowrelay/log_recorder.h"

namespace {

TEST(LibClock, ReadsTheClockOnEveryCall) {
  FrFakeClock clock(1700000000123456);
  EXPECT_EQ(fr_clock_ms(), 1700000000123);
  clock.Advance(5000);
  EXPECT_EQ(fr_clock_ms(), 1700000000128);
  // A step back is taken as it is.
  clock.Advance(-10 * 1000 * 1000);
  EXPECT_EQ(fr_clock_ms(), 1699999990128);

  FrLogRecorder log;
  clock.SetReadable(false);
  EXPECT_EQ(fr_clock_ms(), -1);
  EXPECT_EQ(log.Texts("warn").size(), 1u);
}

}  // namespace
