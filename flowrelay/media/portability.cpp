#include "flowrelay/media/portability.h"

#include <climits>

int fr_socket_startup() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0 ? 0 : -1;
}

int fr_socket_cleanup() {
  WSACleanup();
  return 0;
}

int64_t writev(SOCKET s, const iovec* iov, int iovcnt) {
  int64_t total = 0;
  for (int i = 0; i < iovcnt; i++) {
    const char* at = static_cast<const char*>(iov[i].iov_base);
    size_t left = iov[i].iov_len;
    // An empty send answers 0, which would end the list here; a short one leaves the rest of
    // this buffer, which the callers count as sent.
    while (left > 0) {
      const int piece = left > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
      const int n = send(s, at, piece, 0);
      if (n < 0) return n;
      if (n == 0) return total;
      total += n;
      at += n;
      left -= static_cast<size_t>(n);
    }
  }
  return total;
}
