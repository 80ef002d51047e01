// What the tests of the media server's clients share beside the control channel: Winsock for the
// test's lifetime, wire headers built by hand, and connect blocks aimed at the test server.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "peers/hub_control.h"
#include "share/net_protocol.h"

namespace hub {

// How long a test waits for the test server, or for what the server's steps make a client do.
constexpr int kWaitMs = 5000;

struct WinsockUser {
  WinsockUser() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockUser() { WSACleanup(); }
  WinsockUser(const WinsockUser&) = delete;
  WinsockUser& operator=(const WinsockUser&) = delete;
};

// A message header with its fields at their wire offsets.
inline std::string MessageHeader(int type, uint32_t length, uint32_t seq = 0, int32_t timestamp = 0, int flags = 0) {
  return Le32(seq) + Le32(length) + Le32(static_cast<uint32_t>(timestamp)) + Le16(static_cast<uint16_t>(type)) +
         Le16(static_cast<uint16_t>(flags));
}

// The test server's media port (or another of its ports), user "operator", password "secret",
// stream "cam".
inline ConnectParam ServerParam(const Control& hub, int port = 0) {
  ConnectParam param{};
  std::strcpy(param.szHost, hub.Host());
  param.nPort = static_cast<DWORD>(port != 0 ? port : hub.Port());
  std::strcpy(param.szUser, "operator");
  std::strcpy(param.szPassword, "secret");
  std::strcpy(param.szStream, "cam");
  return param;
}

}  // namespace hub
