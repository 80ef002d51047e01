// Reachability of a TCP service, and the addresses of this host and of a socket's two ends.
#pragma once

#include <winsock2.h>
#include <windows.h>

extern "C" {
// 1 when a TCP connection to the host and port is made within the time-out (then closed at once), 0 if not.
int QXU_TestTcpConnection(const char* host, int port, int timeoutMs);
}

constexpr int NET_IP_SLOT_SIZE = 128;

// Writes this host's IPv4 addresses as dotted text, one per 128-byte slot of the list, up to
// maxCount of them: the number written, 0 when the host name does not resolve.
int Net_GetLocalIpList(char* list, int maxCount);
// The socket's local (peer) IPv4 address as dotted text into ipText (16 bytes) and its port in
// host byte order, each where asked: 1, or 0 on an error or another address family.
int Net_GetLocalAddr(SOCKET sock, char* ipText, int* port);
int Net_GetPeerAddr(SOCKET sock, char* ipText, int* port);
