// Base64 encoder.
#include "share/base64.h"

#include <cstdint>
#include <new>

// Turns each three bytes into four characters, pads the last group with '=' and returns a
// terminated string that the caller frees with delete[], or null on failure.
char* Base64_Encode(const BYTE* data, unsigned length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (!data) return nullptr;
  // Rounds up to whole groups, plus the terminator: 4 bytes give 4 * (6 / 3) + 1 = 9. The 64-bit
  // sum cannot wrap for large lengths.
  const uint64_t size = 4 * ((static_cast<uint64_t>(length) + 2) / 3) + 1;
  if (size > UINT32_MAX) return nullptr;
  char* text = new (std::nothrow) char[static_cast<size_t>(size)];
  if (!text) return nullptr;
  char* out = text;
  unsigned i = 0;
  for (; length - i >= 3; i += 3) {
    const uint32_t v = static_cast<uint32_t>(data[i]) << 16 | data[i + 1] << 8 | data[i + 2];
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[(v >> 12) & 0x3F];
    *out++ = kAlphabet[(v >> 6) & 0x3F];
    *out++ = kAlphabet[v & 0x3F];
  }
  if (length - i > 0) {
    const bool two = length - i == 2;
    const uint32_t v = static_cast<uint32_t>(data[i]) << 16 | (two ? data[i + 1] << 8 : 0);
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[(v >> 12) & 0x3F];
    *out++ = two ? kAlphabet[(v >> 6) & 0x3F] : '=';
    *out++ = '=';
  }
  *out = '\0';
  return text;
}
