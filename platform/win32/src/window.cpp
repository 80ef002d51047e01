// Top-level windows of the Win32 stand-in: a desktop that only tests fill.
#include <windows.h>

#include "../window_list.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// Keeps a process-wide list of pretend top-level windows, which the two StandIn_ functions change
// and the window queries read. g_lock guards the list and the handle counter; Find leaves the
// locking to its callers because the mutex is not recursive. For the same reason EnumWindows
// releases it before it calls IsWindow or the callback.
struct Window {
  HWND handle;
  DWORD process_id;
  DWORD thread_id;
  HWND owner;
  BOOL visible;
};

std::mutex g_lock;
std::vector<Window> g_windows;  // topmost first
uintptr_t g_next_handle = 0x10010;

// With g_lock held.
const Window* Find(HWND handle) {
  for (const Window& w : g_windows)
    if (w.handle == handle) return &w;
  return nullptr;
}

}  // namespace

HWND StandIn_AddWindow(DWORD process_id, DWORD thread_id, HWND owner, BOOL visible) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (owner != nullptr && Find(owner) == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND handle = reinterpret_cast<HWND>(g_next_handle);
  // Handles run 0x10010, 0x10014 and so on and are not given out again after a removal, so a stale
  // handle stays invalid.
  g_next_handle += 4;
  g_windows.insert(g_windows.begin(), Window{handle, process_id, thread_id, owner, visible});
  return handle;
}

BOOL StandIn_RemoveWindow(HWND window) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (Find(window) == nullptr) return FALSE;
  std::vector<HWND> doomed{window};
  // doomed grows while it is scanned, so indirect ownership counts too: if A owns B and B owns C,
  // removing A collects A, B and C. An owner must exist before its window is added, so there are
  // no cycles and the loop ends.
  for (size_t i = 0; i < doomed.size(); ++i)
    for (const Window& w : g_windows)
      if (w.owner == doomed[i]) doomed.push_back(w.handle);
  g_windows.erase(std::remove_if(g_windows.begin(), g_windows.end(),
                                 [&](const Window& w) {
                                   return std::find(doomed.begin(), doomed.end(), w.handle) != doomed.end();
                                 }),
                  g_windows.end());
  return TRUE;
}

BOOL EnumWindows(WNDENUMPROC callback, LPARAM param) {
  if (callback == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Windows, too, takes the list first: the callback may create and destroy windows.
  std::vector<HWND> handles;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    for (const Window& w : g_windows) handles.push_back(w.handle);
  }
  for (HWND h : handles) {
    // An earlier callback may have removed this window, so it is checked again; windows added
    // meanwhile are not visited.
    if (!IsWindow(h)) continue;
    if (!callback(h, param)) return FALSE;
  }
  return TRUE;
}

HWND GetWindow(HWND window, UINT command) {
  std::lock_guard<std::mutex> hold(g_lock);
  const Window* w = Find(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (command != GW_OWNER) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return w->owner;
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD process_id) {
  std::lock_guard<std::mutex> hold(g_lock);
  const Window* w = Find(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (process_id != nullptr) *process_id = w->process_id;
  return w->thread_id;
}

BOOL IsWindowVisible(HWND window) {
  std::lock_guard<std::mutex> hold(g_lock);
  const Window* w = Find(window);
  return w != nullptr && w->visible;
}

BOOL IsWindow(HWND window) {
  std::lock_guard<std::mutex> hold(g_lock);
  return Find(window) != nullptr;
}
