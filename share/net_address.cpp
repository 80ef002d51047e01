// Reachability test and address queries over Winsock.
#include "share/net_address.h"

#include "share/net_protocol.h"

#include <cstring>

namespace {

int WriteAddress(const sockaddr_in& address, char* ipText, int* port) {
  if (address.sin_family != AF_INET) return 0;
  if (ipText) {
    // inet_ntoa returns Winsock's own buffer, which the thread's next call overwrites, so the text
    // is copied at once. Its longest form is 15 characters, which with the terminator fills the 16
    // bytes.
    const char* text = inet_ntoa(address.sin_addr);
    if (!text) return 0;
    Net_CopyText(ipText, 16, text, 16);
  }
  if (port) *port = ntohs(address.sin_port);
  return 1;
}

}  // namespace

int QXU_TestTcpConnection(const char* host, int port, int timeoutMs) {
  // Holds its own start-up reference, so that it answers also for a host that started none.
  WSADATA data;
  // A failed start-up takes no reference, so this return must not call WSACleanup; past this point
  // it is called once.
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
  SOCKET hSock = INVALID_SOCKET;
  const int reachable = Net_Connect(host, port, timeoutMs, &hSock);
  if (reachable) closesocket(hSock);
  WSACleanup();
  return reachable;
}

// Takes no start-up reference of its own, unlike QXU_TestTcpConnection: Winsock has to be started
// already, or gethostname fails and the result is 0.
int Net_GetLocalIpList(char* list, int maxCount) {
  if (!list || maxCount <= 0) return 0;
  char hostname[255];
  if (gethostname(hostname, sizeof(hostname)) != 0) return 0;
  hostent* entry = gethostbyname(hostname);
  if (!entry || entry->h_addrtype != AF_INET || entry->h_length != sizeof(in_addr) || !entry->h_addr_list) return 0;
  int count = 0;
  // The list ends with a null pointer; addresses beyond maxCount are dropped.
  for (char** p = entry->h_addr_list; *p && count < maxCount; ++p) {
    in_addr address;
    std::memcpy(&address, *p, sizeof(address));
    const char* text = inet_ntoa(address);
    if (!text) break;
    Net_CopyText(list + count * NET_IP_SLOT_SIZE, NET_IP_SLOT_SIZE, text, 16);
    ++count;
  }
  return count;
}

int Net_GetLocalAddr(SOCKET sock, char* ipText, int* port) {
  sockaddr_in address{};
  int length = sizeof(address);
  // Winsock reads length as the room in address, so it has to be set before the call. An unbound
  // socket fails here.
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return WriteAddress(address, ipText, port);
}

int Net_GetPeerAddr(SOCKET sock, char* ipText, int* port) {
  sockaddr_in address{};
  int length = sizeof(address);
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return WriteAddress(address, ipText, port);
}
