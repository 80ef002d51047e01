// Base64 text (RFC 4648 alphabet, "=" padding).
#pragma once

#include <windows.h>

// A new terminated text, released with delete[]; null for null data, or when the text's size
// does not fit 32 bits or its memory is not there.
char* Base64_Encode(const BYTE* data, unsigned length);
