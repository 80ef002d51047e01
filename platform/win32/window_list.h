// Control of the Win32 stand-in's desktop: the top-level windows that EnumWindows, GetWindow,
// GetWindowThreadProcessId and IsWindowVisible report on Linux, which tests put there.
#pragma once

#include <windows.h>

// A new top-level window of the process and thread, above the others; owner may be null.
HWND StandIn_AddWindow(DWORD process_id, DWORD thread_id, HWND owner, BOOL visible);
// Removes the window and, as destroying it on Windows does, the windows it owns.
BOOL StandIn_RemoveWindow(HWND window);
