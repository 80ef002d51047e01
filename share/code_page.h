// Text between the active ANSI code page, UTF-16 and UTF-8. Each function writes into the
// caller's buffer, which carries no size: the caller gives room for the whole converted text and
// its terminator (UTF-16: at most one unit per ANSI or UTF-8 byte; UTF-8: at most three bytes per
// unit; ANSI: at most two bytes per unit).
#pragma once

#include <windows.h>

extern "C" {
// Bytes written, terminator included (UTF-16 units x 2); 0 on failure.
int AsciiToUnicode(const char* text, WCHAR* out);
// UTF-8 bytes written, terminator included; 0 on failure.
int Unicode2Utf8(const WCHAR* text, char* out);
int Ascii2Utf8(const char* text, char* out);
}

// Bytes written, terminator included (UTF-16 units x 2); 0 on failure.
int Utf82Unicode(const char* text, WCHAR* out);
// ANSI bytes written, terminator included; 0 on failure.
int Unicode2Ascii(const WCHAR* text, char* out);
int Utf82Ascii(const char* text, char* out);
