#pragma once

// Byte strings for the codec tests, as the codec takes them: char, written as spaced hex.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "fixtures/bytes.h"

namespace media_bytes {

using Data = std::vector<char>;

// "17 01 00 00 00" and the like; spaces are ignored.
inline Data Hex(const std::string& text) { return fixtures::FromHex<Data>(text); }

inline Data Cat(std::initializer_list<Data> parts) { return fixtures::Join(parts); }

inline std::string Str(const Data& d) { return std::string(d.begin(), d.end()); }

inline Data Be32(uint32_t v) { return fixtures::Be<Data>(v, 4); }

}  // namespace media_bytes
