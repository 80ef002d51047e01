// Sockets of the media server's message protocol: creation and connection with a time-out.
#include "share/net_protocol.h"

#include "share/net_address.h"

#include <cstring>

namespace {

// Opens IPv4 sockets and connects them, with a wait that the caller can bound. Net_Connect looks
// the host up, creates a TCP socket and closes it again when the attempt fails; Net_ConnectSocket
// does the same lookup for a socket the caller already has and leaves it open on failure. The
// lookup takes the first address and copies it out, because gethostbyname returns storage that
// Winsock owns.
bool ResolveIpv4(const char* host, in_addr* addr) {
  if (!host) return false;
  hostent* entry = gethostbyname(host);
  if (!entry || entry->h_addrtype != AF_INET || entry->h_length != sizeof(in_addr) || !entry->h_addr_list ||
      !entry->h_addr_list[0]) {
    return false;
  }
  std::memcpy(addr, entry->h_addr_list[0], sizeof(in_addr));
  return true;
}

// Leaves the socket non-blocking when the bounded wait failed.
bool ConnectTo(SOCKET sock, const in_addr& addr, int port, int timeoutMs) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<u_short>(port));
  peer.sin_addr = addr;
  const sockaddr* name = reinterpret_cast<const sockaddr*>(&peer);
  if (timeoutMs <= 0) return connect(sock, name, sizeof(peer)) == 0;

  // A blocking connect would wait for the system's own limit, so the socket is non-blocking while
  // select does the waiting.
  u_long nonBlocking = 1;
  if (ioctlsocket(sock, FIONBIO, &nonBlocking) != 0) return false;
  if (connect(sock, name, sizeof(peer)) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
    // Windows reports a failed attempt in the exception set, not as writable.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(sock, &writable);
    FD_SET(sock, &failed);
    timeval limit;
    // 1500 ms becomes 1 s and 500000 microseconds.
    limit.tv_sec = timeoutMs / 1000;
    limit.tv_usec = (timeoutMs % 1000) * 1000;
    if (select(0, nullptr, &writable, &failed, &limit) <= 0 || !FD_ISSET(sock, &writable)) return false;
    int error = 0;
    int errorLength = sizeof(error);
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &errorLength) != 0 || error != 0) {
      return false;
    }
  }
  // Back to blocking mode, which the loops that send or receive whole messages rely on.
  nonBlocking = 0;
  return ioctlsocket(sock, FIONBIO, &nonBlocking) == 0;
}

}  // namespace

// timeoutMs starts to count only after the lookup; sock is written on success only.
int Net_Connect(const char* host, int port, int timeoutMs, SOCKET* sock) {
  in_addr addr;
  if (!ResolveIpv4(host, &addr)) return 0;
  SOCKET s;
  if (!Net_CreateSocket(&s, 1, 1)) return 0;
  if (!ConnectTo(s, addr, port, timeoutMs)) {
    closesocket(s);
    return 0;
  }
  *sock = s;
  return 1;
}

int Net_ConnectSocket(SOCKET sock, const char* host, int port, int timeoutMs) {
  in_addr addr;
  if (!ResolveIpv4(host, &addr)) return 0;
  return ConnectTo(sock, addr, port, timeoutMs) ? 1 : 0;
}

// A failed creation still writes sock, with INVALID_SOCKET. bNoDelay has no effect for UDP, and a
// failure to set it is not reported.
int Net_CreateSocket(SOCKET* sock, int bTcp, int bNoDelay) {
  SOCKET s = bTcp ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s != INVALID_SOCKET && bTcp) {
    int noDelay = bNoDelay ? 1 : 0;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof(noDelay));
  }
  *sock = s;
  return s != INVALID_SOCKET ? 1 : 0;
}

int Net_GetPeerIp(SOCKET sock, char* ipText) { return Net_GetPeerAddr(sock, ipText, nullptr); }
