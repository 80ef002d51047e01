// The host's IPv4 socket calls that the Winsock stand-in stands on, in neutral terms: the
// host's socket headers and the Windows records cannot meet in one translation unit.
// Failures return -1 with errno set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace posix_socket {

enum Type { kStream = 1, kDatagram = 2 };
enum Flag { kOob = 1, kPeek = 2, kDontRoute = 4, kWaitAll = 8 };
enum class Option { kReuseAddr, kKeepAlive, kBroadcast, kSendBuffer, kRecvBuffer, kError, kNoDelay };
enum class ResolveError { kNotFound, kTryAgain, kNoRecovery, kNoData };

int Open(int type, int protocol);
int Close(int fd);
int Shutdown(int fd, int how);
int Bind(int fd, const void* addr, unsigned len);
int Listen(int fd, int backlog);
int Accept(int fd, void* addr, unsigned* len);
int Connect(int fd, const void* addr, unsigned len);
int PeerName(int fd, void* addr, unsigned* len);
int LocalName(int fd, void* addr, unsigned* len);
int SetNonBlocking(int fd, bool on);

// Never raises SIGPIPE.
long Send(int fd, const void* buf, size_t len, int flags, const void* to, unsigned tolen);
struct Piece {
  const void* base;
  size_t len;
};
// Gather send over any number of pieces, never raising SIGPIPE: the bytes sent, which stop short
// where the socket took no more; -1 only when nothing was sent.
long SendPieces(int fd, const Piece* pieces, size_t count, int flags);
// With full_length the result is the datagram's whole length even when it was cut to len.
long Receive(int fd, void* buf, size_t len, int flags, bool full_length, void* from, unsigned* fromlen);

int SetIntOption(int fd, Option option, int value);
int GetIntOption(int fd, Option option, int* value);
int SetTimeout(int fd, bool receive, uint32_t ms);

struct PollEntry {
  int fd;
  bool want_read, want_write, want_priority;
  bool readable, writable, priority, error, hangup, invalid;
};
// timeout_ms < 0 waits without limit; interrupted waits resume until the deadline.
int Poll(PollEntry* entries, size_t count, int timeout_ms);

// IPv4 addresses in network byte order; the count found (at most max), or -1 with *error set.
int ResolveIpv4(const char* name, uint32_t* addrs, int max, ResolveError* error);
int LocalHostName(char* buf, size_t size);
bool ParseIpv4(const char* text, uint32_t* addr);

}  // namespace posix_socket
