#pragma once

#include <windows.h>

// Runs work(context) so that any exception it raises, structured or C++, is reported through
// the log library's Log_CatchException with the guard's source position and ends the process
// with exit code 1. C++ exceptions are caught apart: this compiler does not raise them through
// the structured-exception chain.
void RunFatalGuarded(const char* pszFile, int nLine, void (*work)(void* context), void* context);
