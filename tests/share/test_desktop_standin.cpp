// The test desktop on Linux: entries of the Win32 stand-in's window list.
#include "share/test_desktop.h"

#include "platform/win32/window_list.h"

#include <vector>

struct TestDesktop::State {
  std::vector<HWND> windows;
};

TestDesktop::TestDesktop() : m_state(new State) {}

// Removes in reverse order of creation, so a window goes before the owner that had to exist first.
TestDesktop::~TestDesktop() {
  for (auto it = m_state->windows.rbegin(); it != m_state->windows.rend(); ++it) StandIn_RemoveWindow(*it);
}

HWND TestDesktop::AddWindow(bool visible, HWND owner) {
  HWND w = StandIn_AddWindow(GetCurrentProcessId(), GetCurrentThreadId(), owner, visible ? TRUE : FALSE);
  if (w) m_state->windows.push_back(w);
  return w;
}

DWORD TestDesktop::AddOtherProcessWindow() {
  // The id only has to differ from this process's own; no process is started, and the entry goes
  // with the rest in the destructor.
  const DWORD other = GetCurrentProcessId() + 1;
  HWND w = StandIn_AddWindow(other, 1, nullptr, TRUE);
  if (!w) return 0;
  m_state->windows.push_back(w);
  return other;
}
