/*
 * Checks on a test desktop that FindMainWindow picks a window that is visible, has no owner and
 * belongs to the given process.
 */
#include "share/main_window.h"

#include "share/test_desktop.h"

#include <gtest/gtest.h>

namespace {

DWORD ProcessOf(HWND window) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process;
}

TEST(FindMainWindow, SkipsOwnedInvisibleAndOtherProcessesWindows) {
  const DWORD self = GetCurrentProcessId();
  TestDesktop desktop;
  HWND hidden = desktop.AddWindow(false, nullptr);
  ASSERT_NE(nullptr, hidden);
  // This window is visible but owned, while its owner is unowned but hidden, so neither qualifies.
  ASSERT_NE(nullptr, desktop.AddWindow(true, hidden));
  // Made last, the other process's window lies above this process's windows.
  const DWORD other = desktop.AddOtherProcessWindow();
  ASSERT_NE(0u, other);
  EXPECT_EQ(nullptr, FindMainWindow(self));

  HWND found = FindMainWindow(other);
  ASSERT_NE(nullptr, found);
  EXPECT_EQ(other, ProcessOf(found));

  HWND main = desktop.AddWindow(true, nullptr);
  ASSERT_NE(nullptr, main);
  EXPECT_EQ(main, FindMainWindow(self));
}

TEST(FindMainWindow, ProcessWithoutWindowsHasNone) {
  TestDesktop desktop;
  ASSERT_NE(nullptr, desktop.AddWindow(true, nullptr));
  // The visible window belongs to this process, so asking for process 0 must not return it.
  EXPECT_EQ(nullptr, FindMainWindow(0));
}

}  // namespace
