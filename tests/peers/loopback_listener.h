// A listening TCP socket on a free loopback port, for tests that play the server themselves.
#pragma once

#include <winsock2.h>

// Winsock must have been started; INVALID_SOCKET when no socket could be bound.
inline SOCKET ListenOnLoopback(int* port) {
  SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = inet_addr("127.0.0.1");
  int length = sizeof a;
  if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listener, 4) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    if (listener != INVALID_SOCKET) closesocket(listener);
    return INVALID_SOCKET;
  }
  *port = ntohs(a.sin_port);
  return listener;
}
