// The test desktop on Windows: windows of a class of its own, and window_owner processes.
#include "share/test_desktop.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

const char kClassName[] = "QxTestDesktopWindow";

// Holds open handles, which the desktop's destructor closes; quit is the event that tells the
// process to end.
struct OtherProcess {
  PROCESS_INFORMATION info;
  HANDLE quit;
};

}  // namespace

struct TestDesktop::State {
  std::vector<HWND> windows;
  std::vector<OtherProcess> processes;
};

TestDesktop::TestDesktop() : m_state(new State) {
  WNDCLASSA c = {};
  c.lpfnWndProc = DefWindowProcA;
  c.hInstance = GetModuleHandleA(nullptr);
  c.lpszClassName = kClassName;
  RegisterClassA(&c);  // fails harmlessly when an earlier desktop registered it
}

// Reverse order matters because destroying an owner also destroys the windows it owns, which would
// leave stale handles in the list. DestroyWindow works only on the thread that created the window.
// A process that ignores its quit event for five seconds is terminated, so none outlives the test.
TestDesktop::~TestDesktop() {
  for (auto it = m_state->windows.rbegin(); it != m_state->windows.rend(); ++it) DestroyWindow(*it);
  for (OtherProcess& p : m_state->processes) {
    SetEvent(p.quit);
    if (WaitForSingleObject(p.info.hProcess, 5000) != WAIT_OBJECT_0) TerminateProcess(p.info.hProcess, 1);
    CloseHandle(p.info.hThread);
    CloseHandle(p.info.hProcess);
    CloseHandle(p.quit);
  }
}

HWND TestDesktop::AddWindow(bool visible, HWND owner) {
  const DWORD style = WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0);
  HWND w = CreateWindowExA(0, kClassName, "test", style, 0, 0, 64, 64, owner, nullptr, GetModuleHandleA(nullptr),
                           nullptr);
  if (w) m_state->windows.push_back(w);
  return w;
}

// window_owner lies beside the test executable; it shows its window, signals the ready event
// and keeps the window until the quit event.
DWORD TestDesktop::AddOtherProcessWindow() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
  // A result that fills the whole buffer means the path was cut off.
  if (n == 0 || n >= sizeof(path)) return 0;
  std::string exe(path);
  exe = exe.substr(0, exe.find_last_of("\\/") + 1) + "window_owner.exe";

  // Process id and serial together keep the event names apart between calls and between test
  // programs running at once.
  static int serial = 0;
  char ready_name[64], quit_name[64];
  std::snprintf(ready_name, sizeof(ready_name), "QxWindowOwnerReady.%lu.%d",
                static_cast<unsigned long>(GetCurrentProcessId()), serial);
  std::snprintf(quit_name, sizeof(quit_name), "QxWindowOwnerQuit.%lu.%d",
                static_cast<unsigned long>(GetCurrentProcessId()), serial);
  ++serial;
  // Both events exist before the process starts, so it can open them by name. Manual reset keeps
  // them signalled once set.
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, ready_name);
  HANDLE quit = CreateEventA(nullptr, TRUE, FALSE, quit_name);
  if (!ready || !quit) {
    if (ready) CloseHandle(ready);
    if (quit) CloseHandle(quit);
    return 0;
  }
  std::string command = "\"" + exe + "\" " + ready_name + " " + quit_name;
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  if (!CreateProcessA(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    CloseHandle(ready);
    CloseHandle(quit);
    return 0;
  }
  // Stored before the wait, so the destructor ends the process even when it never becomes ready.
  m_state->processes.push_back(OtherProcess{info, quit});
  // Waiting on the process as well ends the wait at once if it exits early, instead of after 20
  // seconds. If both are signalled, the lower index, ready, is reported.
  HANDLE waits[2] = {ready, info.hProcess};
  const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, 20000);
  CloseHandle(ready);
  return woke == WAIT_OBJECT_0 ? info.dwProcessId : 0;
}
