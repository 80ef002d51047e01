// Client of the test media server's control channel; see hub_control.h.
#include "peers/hub_control.h"

#include <cstdlib>
#include <cstring>

namespace hub {
namespace {

// An unset variable and text that is not a number both come back as 0, which the constructor takes
// as no port.
int EnvPort(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : 0;
}

}  // namespace

// The resize comes first because replace must not start past the end. Four bytes put at offset 6
// of a 2-byte buffer make it 10 long, with zeros at 2 to 5; bytes already under the written range
// are overwritten.
void PutAt(std::string* buffer, size_t offset, const std::string& bytes) {
  if (buffer->size() < offset + bytes.size()) buffer->resize(offset + bytes.size(), '\0');
  buffer->replace(offset, bytes.size(), bytes);
}

// The ports are read before the channel is tried, so they are filled in even when Ok() is false.
// Each early return leaves m_sock invalid, and Request then answers "" at once.
Control::Control() {
  m_port = EnvPort("QX_HUB_PORT");
  m_udpPort = EnvPort("QX_HUB_UDP_PORT");
  m_refusedPort = EnvPort("QX_HUB_REFUSED_PORT");
  m_silentPort = EnvPort("QX_HUB_SILENT_PORT");
  const int control = EnvPort("QX_HUB_CONTROL_PORT");
  if (!control) return;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(control));
  addr.sin_addr.s_addr = inet_addr(Host());
  // Longer than the longest wait the server grants, so a dead server cannot hang a test.
  const DWORD limit = 70000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof(limit));
  if (connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    closesocket(s);
    return;
  }
  // Kept only once connected, so that the destructor never closes a socket that the failure path
  // has closed already.
  m_sock = s;
}

Control::~Control() {
  if (m_sock != INVALID_SOCKET) closesocket(m_sock);
}

std::string Control::Request(const std::string& json) {
  if (m_sock == INVALID_SOCKET) return "";
  // One request a line: line breaks inside the JSON are only white space.
  std::string line = json;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += '\n';
  size_t sent = 0;
  // send may take only part of the line, so the rest is offered again from where it stopped.
  while (sent < line.size()) {
    int n = send(m_sock, line.data() + sent, static_cast<int>(line.size() - sent), 0);
    if (n <= 0) return "";
    sent += static_cast<size_t>(n);
  }
  // A reply may come in several pieces, or with more bytes behind its line feed. m_pending
  // collects the pieces and keeps what follows the line for the next call.
  for (;;) {
    size_t end = m_pending.find('\n');
    if (end != std::string::npos) {
      std::string reply = m_pending.substr(0, end);
      m_pending.erase(0, end + 1);
      return reply;
    }
    char buf[65536];
    int n = recv(m_sock, buf, sizeof(buf), 0);
    if (n <= 0) return "";
    m_pending.append(buf, static_cast<size_t>(n));
  }
}

// A text search, not a JSON parser: it takes the first "name": with no space around the colon. In
// {"ok":true,"hex":"0a"} the name ok gives true and hex gives 0a, without quotes; a missing name
// gives "".
std::string Control::Field(const std::string& reply, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  size_t pos = reply.find(key);
  if (pos == std::string::npos) return "";
  pos += key.size();
  std::string value;
  if (pos < reply.size() && reply[pos] == '"') {
    for (++pos; pos < reply.size() && reply[pos] != '"'; ++pos) {
      // Steps over the backslash, so that an escaped quote does not end the value.
      if (reply[pos] == '\\' && pos + 1 < reply.size()) ++pos;
      value.push_back(reply[pos]);
    }
    return value;
  }
  while (pos < reply.size() && reply[pos] != ',' && reply[pos] != '}') value.push_back(reply[pos++]);
  return value;
}

bool Control::Reset() { return IsOk(Request(R"({"cmd":"reset"})")); }

bool Control::Push(const std::string& steps) { return IsOk(Request(R"({"cmd":"push","steps":)" + steps + "}")); }

bool Control::Default(const std::string& steps) {
  return IsOk(Request(R"({"cmd":"default","steps":)" + steps + "}"));
}

bool Control::Do(int conn, const std::string& steps) {
  return IsOk(Request(R"({"cmd":"do","conn":)" + std::to_string(conn) + R"(,"steps":)" + steps + "}"));
}

// until is placed between quotes as it is, so it must hold no quote or backslash.
bool Control::Wait(int conn, const std::string& until, int count, int timeoutMs) {
  return IsOk(Request(R"({"cmd":"wait","conn":)" + std::to_string(conn) + R"(,"until":")" + until +
                      R"(","count":)" + std::to_string(count) + R"(,"timeout_ms":)" + std::to_string(timeoutMs) +
                      "}"));
}

std::string Control::Received(int conn) {
  return Unhex(Field(Request(R"({"cmd":"received","conn":)" + std::to_string(conn) + "}"), "hex"));
}

// The datagrams come as hex texts joined by commas: "0a0b,0c" is cut at 4 and at its end, 7, into
// two strings.
std::vector<std::string> Control::Datagrams() {
  const std::string hex = Field(Request(R"({"cmd":"datagrams"})"), "hex");
  std::vector<std::string> out;
  size_t start = 0;
  while (start < hex.size()) {
    size_t end = hex.find(',', start);
    if (end == std::string::npos) end = hex.size();
    out.push_back(Unhex(hex.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

}  // namespace hub
