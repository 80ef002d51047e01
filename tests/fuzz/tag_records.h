// The input of the fuzz targets that take a run of FLV tag bodies: records of a kind byte, a
// 16-bit little-endian length and the body; a length beyond the input takes what is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Hands each record's kind and body to handle, the body in a vector of its own size, so that a
// read past its end is caught.
template <class Handle>
void ForEachTagRecord(const uint8_t* data, size_t size, Handle handle) {
  size_t at = 0;
  while (at + 3 <= size) {
    const int kind = data[at];
    size_t length = data[at + 1] | static_cast<size_t>(data[at + 2]) << 8;
    at += 3;
    if (length > size - at) length = size - at;
    std::vector<char> body(data + at, data + at + length);
    at += length;
    handle(kind, body);
  }
}
