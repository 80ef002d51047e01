// Search for a process's main window among the top-level windows.
#include "share/main_window.h"

namespace {

struct MainWindowSearch {
  DWORD processId;
  HWND window;
};

}  // namespace

BOOL IsMainWindow(HWND window) { return GetWindow(window, GW_OWNER) == nullptr && IsWindowVisible(window); }

BOOL CALLBACK FindMainWindowProc(HWND window, LPARAM search) {
  MainWindowSearch* s = reinterpret_cast<MainWindowSearch*>(search);
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  // TRUE moves the enumeration on to the next window; the FALSE below ends it at the first match.
  if (processId != s->processId || !IsMainWindow(window)) return TRUE;
  s->window = window;
  return FALSE;
}

HWND FindMainWindow(DWORD processId) {
  MainWindowSearch search = {processId, nullptr};
  // The return value cannot tell success from failure, since EnumWindows also returns zero when
  // the callback stops it. Without a match, window stays null.
  EnumWindows(FindMainWindowProc, reinterpret_cast<LPARAM>(&search));
  return search.window;
}
