// printf-style lines for the debugger's output.
#pragma once

#include <windows.h>

#include <cstdarg>

// At most 511 characters of the formatted text reach the debugger.
void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugTraceV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
// "label:GUID text", or the label alone when the GUID does not convert.
void DebugTraceGuid(const char* label, const GUID* guid);
