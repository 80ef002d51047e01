// Linux stand-in: the top-level window queries of the Windows headers (included by windows.h).
// The stand-in's desktop holds only the windows that tests put on it (window_list.h).
#pragma once

#include "windows.h"

typedef BOOL(CALLBACK* WNDENUMPROC)(HWND window, LPARAM param);

#define GW_OWNER 4u

// Calls back for each top-level window, topmost first, until the callback answers FALSE.
BOOL EnumWindows(WNDENUMPROC callback, LPARAM param);
HWND GetWindow(HWND window, UINT command);
// The window's thread id, and its process id where asked; 0 for no window.
DWORD GetWindowThreadProcessId(HWND window, LPDWORD process_id);
BOOL IsWindowVisible(HWND window);
BOOL IsWindow(HWND window);
