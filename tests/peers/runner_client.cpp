/*
 * Sends one request to a loopback runner, reads until the runner closes the connection, and
 * accepts the reply only if its length matches its header line.
 */
#include "peers/runner_client.h"

#include <winsock2.h>

#include <cstdio>
#include <cstdlib>

RunnerReply AskRunner(const char* port_variable, const std::string& request) {
  RunnerReply result;
  const char* port = std::getenv(port_variable);
  if (port == nullptr) {
    result.err = std::string(port_variable) + " is not set: run the test through its runner (with_peer.sh)";
    return result;
  }
  // A start-up of its own, so that tests need none for it.
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    WSACleanup();
    return result;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(std::atoi(port)));
  addr.sin_addr.s_addr = inet_addr("127.0.0.1");
  // Longer than a runner lets its tool run, so that a dead runner cannot hang a test.
  const DWORD limit = 90000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof(limit));

  std::string reply;
  // A failed connect or a partial send leaves reply empty, which the check below reports like a
  // truncated answer.
  if (connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0 &&
      send(s, request.data(), static_cast<int>(request.size()), 0) == static_cast<int>(request.size())) {
    char buffer[65536];
    int n;
    while ((n = recv(s, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<size_t>(n));
  }
  closesocket(s);
  WSACleanup();

  int status = 0;
  size_t out_size = 0;
  size_t err_size = 0;
  const size_t line_end = reply.find('\n');
  // The total must match exactly. For "0 5 3\n", line_end is 5, so the reply must hold 5 + 1 + 5 +
  // 3 = 14 bytes; a receive that timed out midway falls short and is refused.
  if (line_end == std::string::npos || std::sscanf(reply.c_str(), "%d %zu %zu", &status, &out_size, &err_size) != 3 ||
      reply.size() != line_end + 1 + out_size + err_size) {
    result.err = "runner reply cut short";
    return result;
  }
  // Set only after the checks, so every earlier return leaves the status at -1.
  result.status = status;
  result.out = reply.substr(line_end + 1, out_size);
  result.err = reply.substr(line_end + 1 + out_size);
  return result;
}
