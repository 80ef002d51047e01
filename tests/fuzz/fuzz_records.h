// The record form of fuzz inputs that carry a series of messages: a kind byte, a 16-bit
// little-endian length and the body, the last one cut short at the end of the input (packet()
// in make_corpus.py).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct FuzzRecord {
  int kind = 0;
  // A copy of its own size, so that a read past its end is caught.
  std::vector<char> body;

  char* data() { return body.empty() ? nullptr : body.data(); }
  int size() const { return static_cast<int>(body.size()); }
};

// The record at *at, which moves past it; false when no whole kind and length are left.
inline bool NextFuzzRecord(const uint8_t* data, size_t size, size_t* at, FuzzRecord* record) {
  if (*at + 3 > size) return false;
  record->kind = data[*at];
  size_t length = data[*at + 1] | static_cast<size_t>(data[*at + 2]) << 8;
  *at += 3;
  if (length > size - *at) length = size - *at;
  record->body.assign(data + *at, data + *at + length);
  *at += length;
  return true;
}
