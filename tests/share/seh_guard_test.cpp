/*
 * Passes callables to RunGuarded, which returns true when the body finishes and false when a
 * raised Windows exception cuts it short; the caller continues either way.
 */
#include "share/seh_guard.h"

#include <gtest/gtest.h>

namespace {

TEST(SehGuard, BodyThatReturnsCompletes) {
  int runs = 0;
  auto body = [&] { ++runs; };
  EXPECT_TRUE(RunGuarded(body));
  EXPECT_EQ(runs, 1);
}

TEST(SehGuard, RaisedExceptionEndsTheBodyAndTheCallerGoesOn) {
  int before = 0, after = 0;
  auto body = [&] {
    ++before;
    RaiseException(0xE0000001u, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    ++after;
  };
  // Repeated, so that a guard that leaves its record on the thread's chain shows.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(RunGuarded(body));
  EXPECT_EQ(before, 3);
  EXPECT_EQ(after, 0);
  auto quiet = [] {};
  EXPECT_TRUE(RunGuarded(quiet));
}

TEST(SehGuard, InnermostGuardHandlesAndOuterBodyContinues) {
  bool inner = true;
  int outer_steps = 0;
  auto raising = [] { RaiseException(0xE0000002u, 0, 0, nullptr); };
  auto outer = [&] {
    // The inner guard consumes the exception, so the outer body sees only a false result and goes
    // on to its next step.
    inner = RunGuarded(raising);
    ++outer_steps;
  };
  EXPECT_TRUE(RunGuarded(outer));
  EXPECT_FALSE(inner);
  EXPECT_EQ(outer_steps, 1);
}

}  // namespace
