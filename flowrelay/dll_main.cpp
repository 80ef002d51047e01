#include <windows.h>

// The library keeps no per-process or per-thread state of its own: every notification is
// accepted. The log objects are set up by static initialisation.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
