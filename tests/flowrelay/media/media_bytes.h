#pragma once

// Byte strings for the codec tests, as the codec takes them: char, written as spaced hex.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "fixtures/codec_fixtures.h"

namespace media_bytes {

using Data = std::vector<char>;

// "17 01 00 00 00" and the like; spaces are ignored.
inline Data Hex(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  Data out;
  for (uint8_t b : fixtures::FromHex(digits)) out.push_back(static_cast<char>(b));
  return out;
}

inline Data Cat(std::initializer_list<Data> parts) {
  Data out;
  for (const Data& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::string Str(const Data& d) { return std::string(d.begin(), d.end()); }

inline Data Be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

}  // namespace media_bytes
