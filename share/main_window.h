// The main window of a process: its first visible top-level window that no other window owns.
#pragma once

#include <windows.h>

extern "C" {
// The window, or null when the process shows none.
HWND FindMainWindow(DWORD processId);
}

BOOL CALLBACK FindMainWindowProc(HWND window, LPARAM search);
BOOL IsMainWindow(HWND window);
