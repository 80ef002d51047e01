// A second process for the main-window search under Windows: shows a visible top-level window
// that no other window owns, signals the event named first, and keeps the window, answering
// its messages, until the event named second or for at most a minute.
#include <windows.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]);
  HANDLE quit = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
  if (!ready || !quit) return 3;
  WNDCLASSA c = {};
  c.lpfnWndProc = DefWindowProcA;
  c.hInstance = GetModuleHandleA(nullptr);
  c.lpszClassName = "QxWindowOwner";
  RegisterClassA(&c);
  HWND window = CreateWindowExA(0, c.lpszClassName, "window owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 64, 64,
                                nullptr, nullptr, c.hInstance, nullptr);
  if (!window) return 4;
  SetEvent(ready);
  const DWORD deadline = GetTickCount() + 60000;
  for (;;) {
    const DWORD now = GetTickCount();
    if (static_cast<LONG>(deadline - now) <= 0) break;
    const DWORD woke = MsgWaitForMultipleObjects(1, &quit, FALSE, deadline - now, QS_ALLINPUT);
    if (woke != WAIT_OBJECT_0 + 1) break;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  DestroyWindow(window);
  return 0;
}
