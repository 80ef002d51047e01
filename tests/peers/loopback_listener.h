// A listening TCP socket on a free loopback port, for tests that play the server themselves.
#pragma once

#include <winsock2.h>

// A TCP socket bound to a free loopback port (or to requested_port when one is given),
// listening unless asked not to: connections to a port that is bound but not listening are
// refused. Winsock must have been started; INVALID_SOCKET when no socket could be bound.
inline SOCKET ListenOnLoopback(int* port, bool listening = true, int requested_port = 0) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = inet_addr("127.0.0.1");
  a.sin_port = htons(static_cast<u_short>(requested_port));
  int length = sizeof a;
  if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      (listening && listen(s, 4) != 0) || getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    if (s != INVALID_SOCKET) closesocket(s);
    return INVALID_SOCKET;
  }
  *port = ntohs(a.sin_port);
  return s;
}

// The next connection to the listener, or INVALID_SOCKET when none came within seconds.
inline SOCKET AcceptWithin(SOCKET listener, long seconds) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(listener, &readable);
  timeval wait = {seconds, 0};
  if (select(0, &readable, nullptr, nullptr, &wait) != 1) return INVALID_SOCKET;
  return accept(listener, nullptr, nullptr);
}
