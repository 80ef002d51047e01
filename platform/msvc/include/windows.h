// Stand-in for the Windows SDK's windows.h in programs built for Microsoft's ABI (clang for
// i686-pc-windows-msvc, no C run-time): the types that flowrelay's exported headers use and the
// kernel32 functions of the test hosts, with the SDK's sizes and calling conventions. Each
// function here has its decorated line in kernel32.def beside this folder.
#pragma once

// With __stdcall the callee pops its arguments and the 32-bit symbol carries their size, as in
// _Sleep@4. A changed parameter list therefore no longer matches its line in kernel32.def.
#define WINAPI __stdcall

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
// long has 32 bits in Microsoft's ABI, but 64 on many other targets, where these types would have
// the wrong size.
typedef unsigned long DWORD;
typedef long LONG;
typedef unsigned int UINT;
typedef char CHAR;
typedef void* HANDLE;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef DWORD* LPDWORD;
typedef unsigned long SIZE_T;
typedef long HRESULT;

#define TRUE 1
#define FALSE 0
#define INFINITE 0xFFFFFFFFu
// CreateFileA reports failure with this value, not with null, so a null test would miss it.
#define INVALID_HANDLE_VALUE ((HANDLE)(long)-1)
// The cast wraps: -11 becomes 0xFFFFFFF5.
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)
#define GENERIC_READ 0x80000000u
#define FILE_SHARE_READ 0x00000001u
#define OPEN_EXISTING 3u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define MEM_COMMIT 0x00001000u
#define MEM_RESERVE 0x00002000u
#define MEM_RELEASE 0x00008000u
#define PAGE_READWRITE 0x04u
#define WAIT_OBJECT_0 0u
// The constant does not fit a positive 32-bit long; the cast makes it negative, which is how an
// HRESULT marks failure.
#define E_FAIL ((HRESULT)0x80004005L)

// The 32-bit RTL_CRITICAL_SECTION: 24 bytes.
typedef struct _RTL_CRITICAL_SECTION {
  void* DebugInfo;
  LONG LockCount;
  LONG RecursionCount;
  HANDLE OwningThread;
  HANDLE LockSemaphore;
  unsigned long SpinCount;
} CRITICAL_SECTION, *LPCRITICAL_SECTION;
// Six members of 4 bytes each. kernel32 writes to this memory, so a smaller struct would let it
// overrun; a target with 8-byte pointers stops the build here.
static_assert(sizeof(CRITICAL_SECTION) == 24, "CRITICAL_SECTION is 24 bytes in 32-bit Windows");

// A thread function must be declared WINAPI too, or the stack is left unbalanced when it returns.
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);

extern "C" {
__declspec(dllimport) void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section);
__declspec(dllimport) void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section);
__declspec(dllimport) void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section);
__declspec(dllimport) void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section);

__declspec(dllimport) HANDLE WINAPI GetStdHandle(DWORD which);
__declspec(dllimport) BOOL WINAPI WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                                            void* overlapped);
__declspec(dllimport) BOOL WINAPI ReadFile(HANDLE file, LPVOID data, DWORD size, LPDWORD read,
                                           void* overlapped);
__declspec(dllimport) HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, void* security,
                                                DWORD disposition, DWORD flags, HANDLE templateFile);
__declspec(dllimport) DWORD WINAPI GetFileSize(HANDLE file, LPDWORD high);
__declspec(dllimport) BOOL WINAPI CloseHandle(HANDLE handle);
// Returns the length without the terminator if the value fits, the needed size with it if not, and
// 0 if the variable is missing. Log_library.cpp therefore accepts only 0 < n < size.
__declspec(dllimport) DWORD WINAPI GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
__declspec(dllimport) LPVOID WINAPI VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect);
// With MEM_RELEASE the size must be 0 and the address the one VirtualAlloc returned.
__declspec(dllimport) BOOL WINAPI VirtualFree(LPVOID address, SIZE_T size, DWORD type);
__declspec(dllimport) HANDLE WINAPI CreateThread(void* security, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                                                 LPVOID parameter, DWORD flags, LPDWORD id);
__declspec(dllimport) DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
__declspec(dllimport) void WINAPI Sleep(DWORD milliseconds);
__declspec(dllimport) DWORD WINAPI GetTickCount(void);
// Being noreturn, it can end an entry point that has no run-time to return to.
__declspec(dllimport) __declspec(noreturn) void WINAPI ExitProcess(UINT code);
}
