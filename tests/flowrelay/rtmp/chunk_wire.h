// Chunk-stream bytes built by hand from the wire tables, independent of the writers under test.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "fixtures/bytes.h"

namespace wire {

using fixtures::Be;

inline std::string Le32(uint32_t v) { return fixtures::Le(v, 4); }

// The basic header in its shortest form for cid.
inline std::string Basic(int fmt, int cid) {
  const char f = static_cast<char>(fmt << 6);
  if (cid < 64) return std::string(1, static_cast<char>(f | cid));
  if (cid < 320) return std::string(1, f) + static_cast<char>(cid - 64);
  return std::string(1, static_cast<char>(f | 1)) + static_cast<char>((cid - 64) & 0xFF) +
         static_cast<char>((cid - 64) >> 8);
}

inline std::string Ts3(uint32_t ts) { return Be(std::min<uint32_t>(ts, 0xFFFFFF), 3); }
inline std::string Ext(uint32_t ts) { return ts >= 0xFFFFFF ? Be(ts, 4) : std::string(); }

inline std::string Fmt0(int cid, uint32_t ts, int len, int type, uint32_t sid) {
  return Basic(0, cid) + Ts3(ts) + Be(len, 3) + static_cast<char>(type) + Le32(sid) + Ext(ts);
}
inline std::string Fmt1(int cid, uint32_t delta, int len, int type) {
  return Basic(1, cid) + Ts3(delta) + Be(len, 3) + static_cast<char>(type) + Ext(delta);
}
inline std::string Fmt2(int cid, uint32_t delta) { return Basic(2, cid) + Ts3(delta) + Ext(delta); }
inline std::string Fmt3(int cid) { return Basic(3, cid); }

// n bytes that differ from message to message.
inline std::string Payload(int n, int seed) {
  std::string out(n, '\0');
  for (int i = 0; i < n; i++) out[i] = static_cast<char>((i * 31 + seed * 17 + (i >> 8)) & 0xFF);
  return out;
}

// A message the way this system's senders chunk it: a type-0 header, then a type-3 header
// (with the extended timestamp repeated) before every further chunk_size bytes.
inline std::string Chunked(int cid, uint32_t ts, int type, uint32_t sid, const std::string& payload, int chunk_size) {
  std::string out = Fmt0(cid, ts, static_cast<int>(payload.size()), type, sid);
  for (size_t at = 0; at < payload.size(); at += chunk_size) {
    if (at > 0) out += Fmt3(cid) + Ext(ts);
    out += payload.substr(at, chunk_size);
  }
  return out;
}

inline std::string SetChunkSize(uint32_t size) { return Fmt0(2, 0, 4, 1, 0) + Be(size, 4); }
inline std::string WindowAckSize(uint32_t window) { return Fmt0(2, 0, 4, 5, 0) + Be(window, 4); }
inline std::string UserControl(int event, uint32_t data) { return Fmt0(2, 0, 6, 4, 0) + Be(event, 2) + Be(data, 4); }
inline std::string SetBufferLength(uint32_t stream, uint32_t ms) {
  return Fmt0(2, 0, 10, 4, 0) + Be(3, 2) + Be(stream, 4) + Be(ms, 4);
}

}  // namespace wire
