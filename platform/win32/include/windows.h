// Linux stand-in for the parts of the Win32 API that this code calls, with Windows semantics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <pthread.h>

#include "winerror.h"
#include "guiddef.h"

#define WINAPI
#define CALLBACK
#define APIENTRY
#define __stdcall
#define __cdecl
// Expands to nothing whatever the argument, so import, export, alignment or thread attributes
// written this way have no effect here.
#define __declspec(attributes)

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
// Fixed at 32 bits because unsigned long is 64 bits wide on 64-bit Linux, which would shift the
// fields of the records built from it.
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int INT;
typedef unsigned int UINT;
typedef short SHORT;
typedef unsigned short USHORT;
typedef char CHAR;
typedef unsigned char UCHAR;
// Windows wide characters are 16-bit UTF-16 units, while wchar_t on Linux has 32 bits. Text for
// these calls therefore needs u"" literals, not L"".
typedef char16_t WCHAR;
typedef float FLOAT;
typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* PBYTE;
typedef BYTE* LPBYTE;
typedef DWORD* PDWORD;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef void* HMODULE;
typedef void* HINSTANCE;
typedef void* HWND;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef LONG_PTR LPARAM;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LRESULT;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
// All bits set, so a test against null does not catch it. CreateThread and CreateEvent report
// failure with null instead.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

// The first argument is the low byte: MAKEWORD(2, 1) is 0x0102.
#define MAKEWORD(a, b) (static_cast<WORD>((static_cast<BYTE>(a)) | (static_cast<WORD>(static_cast<BYTE>(b)) << 8)))
#define LOBYTE(w) (static_cast<BYTE>(static_cast<DWORD_PTR>(w) & 0xff))
#define HIBYTE(w) (static_cast<BYTE>((static_cast<DWORD_PTR>(w) >> 8) & 0xff))
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xffff))
// Bits above the low 32 are dropped, so HIWORD(0x12345678) is 0x1234 even when the value arrives
// in a pointer-sized LPARAM.
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xffff))

// Both views share the same eight bytes, which relies on little-endian order: a QuadPart of
// 0x100000002 reads as HighPart 1 and LowPart 2.
typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  };
  LONGLONG QuadPart;
} LARGE_INTEGER;

// A recursive mutex; the Windows layout is never seen by this code.
typedef struct _CRITICAL_SECTION {
  // The owning thread may enter again and must leave once for each entry. A pthread mutex may not
  // be copied, so the section has to stay at the address where it was initialised.
  pthread_mutex_t mutex;
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// The returned DWORD becomes the thread's exit code, which GetExitCodeThread reads.
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID);
#define CREATE_SUSPENDED 0x00000004u

HANDLE CreateThread(LPSECURITY_ATTRIBUTES attrs, SIZE_T stack, LPTHREAD_START_ROUTINE start, LPVOID param,
                    DWORD flags, LPDWORD thread_id);
// With manual_reset FALSE, a satisfied wait resets the event and releases a single waiter; with
// TRUE it stays set until ResetEvent.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attrs, BOOL manual_reset, BOOL initial_state, LPCSTR name);
#define CreateEvent CreateEventA
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// When wait_all is FALSE, the result is WAIT_OBJECT_0 plus the index of the signalled handle.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD code);
// A thread that returns 259 itself cannot be told from a running one by its exit code; waiting on
// the handle can tell.
#define STILL_ACTIVE 259u

void Sleep(DWORD milliseconds);
// The 32-bit millisecond count wraps after about 49.7 days. Unsigned subtraction still gives the
// right interval across the wrap: 0x10 - 0xFFFFFFF0 is 0x20.
DWORD GetTickCount(void);
ULONGLONG GetTickCount64(void);
DWORD GetCurrentThreadId(void);
DWORD GetCurrentProcessId(void);
HANDLE GetCurrentProcess(void);
DWORD GetLastError(void);
void SetLastError(DWORD code);
// The count has no fixed unit; divide a difference by QueryPerformanceFrequency to get seconds.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
void ExitProcess(UINT code);

// Increment and decrement return the new value, whereas the two exchange calls return the previous
// one.
LONG InterlockedIncrement(LONG volatile* value);
LONG InterlockedDecrement(LONG volatile* value);
LONG InterlockedExchange(LONG volatile* target, LONG value);
// The store took place exactly when the returned value equals comparand.
LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand);

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME;

// A 64-bit count of 100 ns steps since 1601, in two halves. The record is only 4-byte aligned, so
// join the halves by shifting rather than by casting its address to a 64-bit pointer.
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *LPFILETIME;

void GetLocalTime(LPSYSTEMTIME time);
void GetSystemTime(LPSYSTEMTIME time);
void GetSystemTimeAsFileTime(LPFILETIME time);

HMODULE LoadLibraryA(LPCSTR path);
#define LoadLibrary LoadLibraryA
// A generic type: cast the result to the function's real signature before calling it.
typedef int(WINAPI* FARPROC)();
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// Offered to the vectored exception handlers as DBG_PRINTEXCEPTION_C (length with the
// terminator, text), then written to standard error, the stand-in's debugger.
void OutputDebugStringA(LPCSTR text);
#define OutputDebugString OutputDebugStringA

// The active code page is 936 (simplified Chinese, GBK) and so is the OEM code page.
#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_THREAD_ACP 3u
#define CP_UTF8 65001u
#define MB_PRECOMPOSED 0x00000001u
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_NO_BEST_FIT_CHARS 0x00000400u
#define WC_ERR_INVALID_CHARS 0x00000080u
UINT GetACP(void);
UINT GetOEMCP(void);
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int length, LPWSTR out, int out_units);
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR text, int units, LPSTR out, int out_bytes,
                        LPCSTR default_char, BOOL* used_default_char);

// True when any of the ucb bytes at lp cannot be read; asks the kernel, never faults.
BOOL IsBadReadPtr(const void* lp, UINT_PTR ucb);

// Returns the length without the terminator on success, but the size needed with the terminator
// when the buffer is too small, so a result not below size means that it did not fit.
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value);
#define GetEnvironmentVariable GetEnvironmentVariableA
#define SetEnvironmentVariable SetEnvironmentVariableA
#define ERROR_ENVVAR_NOT_FOUND 203u

// The C run time's thread-safe local-time conversion, which Windows declares in time.h.
inline int localtime_s(struct tm* out, const time_t* time) { return localtime_r(time, out) != nullptr ? 0 : EINVAL; }

#include "windef.h"
#include "wingdi.h"

#include "winnt.h"
#include "winuser.h"
#include "fileapi.h"
