#pragma once

// Hand-made AMF0 wire bytes for the tests, written from the format's tables, and the two-pass
// packet encoding checked on the way.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "fixtures/bytes.h"
#include "flowrelay/media/stream.h"
#include "flowrelay/rtmp/packet.h"

namespace amf0_bytes {

using Bytes = std::vector<char>;

inline Bytes B(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) { return fixtures::Join(parts); }

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A utf8: 2-byte length, bytes.
inline Bytes Utf8(const std::string& s) { return Cat({fixtures::Be<Bytes>(s.size(), 2), Text(s)}); }

inline Bytes Str(const std::string& s) { return Cat({B({0x02}), Utf8(s)}); }

inline Bytes Num(double d) {
  uint64_t bits = 0;
  std::memcpy(&bits, &d, sizeof bits);
  return Cat({B({0x00}), fixtures::Be<Bytes>(bits, 8)});
}

inline Bytes Bool(bool b) { return B({0x01, b ? 1 : 0}); }

inline Bytes Null() { return B({0x05}); }

inline Bytes Undefined() { return B({0x06}); }

inline Bytes ObjectEnd() { return B({0x00, 0x00, 0x09}); }

// An object of the given properties, each a name and a value's bytes.
inline Bytes Object(std::initializer_list<std::pair<std::string, Bytes>> properties) {
  Bytes out = B({0x03});
  for (auto& p : properties) out = Cat({out, Utf8(p.first), p.second});
  return Cat({out, ObjectEnd()});
}

// The property names of an object or an ECMA array, in order.
template <typename Properties>
std::vector<std::string> Keys(Properties* properties) {
  std::vector<std::string> keys;
  for (int i = 0; i < properties->count(); i++) keys.push_back(properties->key_at(i));
  return keys;
}

// encode_to_payload, which must give exactly body_size bytes.
inline Bytes EncodePacket(FrPacket* packet) {
  int size = -1;
  char* payload = nullptr;
  EXPECT_EQ(packet->encode_to_payload(&size, &payload), 0);
  EXPECT_EQ(size, packet->body_size());
  Bytes out;
  if (payload) out.assign(payload, payload + size);
  delete[] payload;
  return out;
}

// Decodes from an exact-size copy, so that a read past the body is an overrun the sanitizer sees.
inline int DecodePacket(FrPacket* packet, const Bytes& body, int* consumed = nullptr) {
  Bytes copy(body);
  FrStream s;
  if (!copy.empty()) {
    EXPECT_EQ(s.attach(copy.data(), static_cast<int>(copy.size())), 0);
  }
  int ret = packet->decode(&s);
  if (consumed) *consumed = s.offset();
  return ret;
}

}  // namespace amf0_bytes
