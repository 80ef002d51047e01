#pragma once

// The host's log library (Log.dll), as this code calls it.
#include <windows.h>

struct _EXCEPTION_POINTERS;

extern "C" {

// Records the operation that a guard of thread dwThreadId was running when an exception ended
// it, with two values of that operation (for the sends: the data pointer and its length).
void Log_WriteData(DWORD dwThreadId, const char* pszName, const void* pData, int nLength);

// Records a structured exception that a guard's filter caught at the given source line.
void Log_CatchException(struct _EXCEPTION_POINTERS* pInfo, const char* pszFile, int nLine);
}
