// Server messages built by hand from the wire tables, for tests that play an RTMP server: the
// plain handshake's answer, chunked messages and the answers to "connect" and "createStream".
#pragma once

#include <cstdint>
#include <string>

#include "flowrelay/rtmp/amf0_bytes.h"
#include "flowrelay/rtmp/chunk_wire.h"
#include "flowrelay/rtmp/handshake.h"

namespace server_replies {

using amf0_bytes::B;
using amf0_bytes::Bytes;
using amf0_bytes::Cat;
using amf0_bytes::Null;
using amf0_bytes::Num;
using amf0_bytes::Object;
using amf0_bytes::Str;
using amf0_bytes::Utf8;

inline std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A message as a server sends it, on chunk stream 3 in chunks of 128 bytes.
inline std::string Msg(int type, const Bytes& body, int stream_id = 0, uint32_t timestamp = 0) {
  return wire::Chunked(3, timestamp, type, stream_id, S(body), 128);
}

// S0 S1 S2 of a plain server; the client does not check S2.
inline std::string ServerHandshake() {
  std::string s0s1s2(FR_HANDSHAKE_S0S1S2_SIZE, '\x21');
  s0s1s2[0] = '\x03';
  return s0s1s2;
}

// An ECMA array of the given properties.
inline Bytes Ecma(std::initializer_list<std::pair<std::string, Bytes>> properties) {
  Bytes out = B({0x08, 0, 0, 0, static_cast<int>(properties.size())});
  for (auto& p : properties) out = Cat({out, Utf8(p.first), p.second});
  return Cat({out, amf0_bytes::ObjectEnd()});
}

// The answer to "connect", data being the value of "data" in its information object.
inline Bytes ConnectResult(const Bytes& data) {
  return Cat({Str("_result"), Num(1), Object({{"fmsVer", Str("FMS/3,0,1,123")}, {"capabilities", Num(31)}}),
              Object({{"level", Str("status")}, {"code", Str("NetConnection.Connect.Success")}, {"data", data}})});
}

// A "_result" with a null command object, such as the answer to "createStream".
inline Bytes Result(double transaction_id, const Bytes& value) {
  return Cat({Str("_result"), Num(transaction_id), Null(), value});
}

}  // namespace server_replies
