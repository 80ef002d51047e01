// Top-level windows for the main-window search: real windows under Windows, one of them shown
// by a second process (window_owner); on Linux entries of the Win32 stand-in's desktop. Every
// window is gone when the desktop object is.
#pragma once

#include <windows.h>

#include <memory>

class TestDesktop {
 public:
  TestDesktop();
  ~TestDesktop();
  TestDesktop(const TestDesktop&) = delete;
  TestDesktop& operator=(const TestDesktop&) = delete;

  // A top-level window of this process; owner may be null. Null when it could not be made.
  HWND AddWindow(bool visible, HWND owner);
  // A visible top-level window that no other window owns, of another process: that process's
  // id, or 0 when it could not be made.
  DWORD AddOtherProcessWindow();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};
