// Client of the test media server's control channel (hub_server.py documents the protocol),
// for tests on Linux and under wine alike; with_hub_server.sh puts the ports in the environment.
#pragma once

#include <winsock2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/bytes.h"

namespace hub {

// Byte strings for wire vectors: hex text in and out, little-endian fields.
inline std::string Unhex(const std::string& hex) { return fixtures::FromHex<std::string>(hex); }
inline std::string Hex(const std::string& bytes) { return fixtures::ToHex(bytes); }
inline std::string Le16(uint16_t value) { return fixtures::Le(value, 2); }
inline std::string Le32(uint32_t value) { return fixtures::Le(value, 4); }
// Writes bytes into buffer at offset, growing it with zeros when needed.
void PutAt(std::string* buffer, size_t offset, const std::string& bytes);

class Control {
 public:
  // Winsock must be started; Ok() tells whether the server was found.
  Control();
  ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  bool Ok() const { return m_sock != INVALID_SOCKET; }
  const char* Host() const { return "127.0.0.1"; }
  int Port() const { return m_port; }
  int UdpPort() const { return m_udpPort; }
  int RefusedPort() const { return m_refusedPort; }
  int SilentPort() const { return m_silentPort; }

  // One request line out, its reply line back ("" when the channel failed).
  std::string Request(const std::string& json);
  static std::string Field(const std::string& reply, const std::string& name);
  static bool IsOk(const std::string& reply) { return Field(reply, "ok") == "true"; }

  bool Reset();
  // steps: a JSON array of step objects.
  bool Push(const std::string& steps);
  bool Default(const std::string& steps);
  bool Do(int conn, const std::string& steps);
  bool Wait(int conn, const std::string& until, int count, int timeoutMs);
  // Everything the client sent on connection conn (1 is the first since Reset).
  std::string Received(int conn);
  std::vector<std::string> Datagrams();

 private:
  SOCKET m_sock = INVALID_SOCKET;
  std::string m_pending;
  int m_port = 0;
  int m_udpPort = 0;
  int m_refusedPort = 0;
  int m_silentPort = 0;
};

}  // namespace hub
