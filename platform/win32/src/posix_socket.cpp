// Host socket calls behind the Winsock stand-in; see posix_socket.h.
#include "posix_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>
#include <vector>

namespace posix_socket {
namespace {

// The header's flag bits are its own numbering and must be translated one by one; bits it does not
// define are dropped.
int HostFlags(int flags) {
  int out = 0;
  if (flags & kOob) out |= MSG_OOB;
  if (flags & kPeek) out |= MSG_PEEK;
  if (flags & kDontRoute) out |= MSG_DONTROUTE;
  if (flags & kWaitAll) out |= MSG_WAITALL;
  return out;
}

// Returns false, leaving level and name unset, for a value outside the enumeration; the callers
// turn that into ENOPROTOOPT.
bool HostOption(Option option, int* level, int* name) {
  switch (option) {
    case Option::kReuseAddr: *level = SOL_SOCKET; *name = SO_REUSEADDR; return true;
    case Option::kKeepAlive: *level = SOL_SOCKET; *name = SO_KEEPALIVE; return true;
    case Option::kBroadcast: *level = SOL_SOCKET; *name = SO_BROADCAST; return true;
    case Option::kSendBuffer: *level = SOL_SOCKET; *name = SO_SNDBUF; return true;
    case Option::kRecvBuffer: *level = SOL_SOCKET; *name = SO_RCVBUF; return true;
    case Option::kError: *level = SOL_SOCKET; *name = SO_ERROR; return true;
    case Option::kNoDelay: *level = IPPROTO_TCP; *name = TCP_NODELAY; return true;
  }
  return false;
}

}  // namespace

int Open(int type, int protocol) {
  // Any type other than kStream opens a datagram socket. SOCK_CLOEXEC keeps the descriptor from
  // leaking into programs the process executes.
  int host_type = type == kStream ? SOCK_STREAM : SOCK_DGRAM;
  return ::socket(AF_INET, host_type | SOCK_CLOEXEC, protocol);
}

int Close(int fd) { return ::close(fd); }

int Shutdown(int fd, int how) {
  // Indexed by how: 0 ends receiving, 1 ends sending, 2 ends both. The range check below guards
  // the lookup.
  static const int kHow[] = {SHUT_RD, SHUT_WR, SHUT_RDWR};
  if (how < 0 || how > 2) {
    errno = EINVAL;
    return -1;
  }
  return ::shutdown(fd, kHow[how]);
}

int Bind(int fd, const void* addr, unsigned len) {
  return ::bind(fd, static_cast<const sockaddr*>(addr), len);
}

int Listen(int fd, int backlog) { return ::listen(fd, backlog); }

int Accept(int fd, void* addr, unsigned* len) {
  // On entry len holds the buffer's size, on success the address's length; a failed call leaves it
  // as it was.
  socklen_t n = len ? *len : 0;
  int r = ::accept4(fd, static_cast<sockaddr*>(addr), len ? &n : nullptr, SOCK_CLOEXEC);
  if (r >= 0 && len) *len = n;
  return r;
}

int Connect(int fd, const void* addr, unsigned len) {
  return ::connect(fd, static_cast<const sockaddr*>(addr), len);
}

int PeerName(int fd, void* addr, unsigned* len) {
  socklen_t n = *len;
  int r = ::getpeername(fd, static_cast<sockaddr*>(addr), &n);
  if (r == 0) *len = n;
  return r;
}

int LocalName(int fd, void* addr, unsigned* len) {
  socklen_t n = *len;
  int r = ::getsockname(fd, static_cast<sockaddr*>(addr), &n);
  if (r == 0) *len = n;
  return r;
}

int SetNonBlocking(int fd, bool on) {
  // The current flags are read first so that only O_NONBLOCK changes.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags);
}

long Send(int fd, const void* buf, size_t len, int flags, const void* to, unsigned tolen) {
  // MSG_NOSIGNAL makes a send on a broken connection fail with EPIPE instead of raising SIGPIPE. A
  // null to sends to the connected peer, with tolen ignored.
  return ::sendto(fd, buf, len, HostFlags(flags) | MSG_NOSIGNAL, static_cast<const sockaddr*>(to), to ? tolen : 0);
}

long SendPieces(int fd, const Piece* pieces, size_t count, int flags) {
  // sendmsg takes at most IOV_MAX pieces at a time; Winsock has no such bound.
  iovec batch[IOV_MAX];
  long total = 0;
  size_t at = 0;
  // Each round sends one batch: with an IOV_MAX of 1024, 2500 pieces go out as 1024, 1024 and 452.
  while (at < count) {
    size_t n = 0;
    size_t want = 0;
    for (; n < IOV_MAX && at + n < count; ++n) {
      batch[n].iov_base = const_cast<void*>(pieces[at + n].base);
      batch[n].iov_len = pieces[at + n].len;
      want += pieces[at + n].len;
    }
    msghdr m{};
    m.msg_iov = batch;
    m.msg_iovlen = n;
    const long r = ::sendmsg(fd, &m, HostFlags(flags) | MSG_NOSIGNAL);
    // Bytes from earlier batches are already sent, so their count takes precedence over the error.
    if (r < 0) return total > 0 ? total : -1;
    total += r;
    // After a partial send the next batch must not go out, or the stream would have a gap where
    // this batch's tail belongs.
    if (static_cast<size_t>(r) < want) break;
    at += n;
  }
  return total;
}

long Receive(int fd, void* buf, size_t len, int flags, bool full_length, void* from, unsigned* fromlen) {
  socklen_t n = fromlen ? *fromlen : 0;
  // With MSG_TRUNC the result may exceed len, though at most len bytes are stored; callers must
  // not take it as the count of valid bytes in buf.
  int host_flags = HostFlags(flags) | (full_length ? MSG_TRUNC : 0);
  long r = ::recvfrom(fd, buf, len, host_flags, static_cast<sockaddr*>(from), from ? &n : nullptr);
  if (r >= 0 && from && fromlen) *fromlen = n;
  return r;
}

int SetIntOption(int fd, Option option, int value) {
  int level, name;
  if (!HostOption(option, &level, &name)) {
    errno = ENOPROTOOPT;
    return -1;
  }
  return ::setsockopt(fd, level, name, &value, sizeof(value));
}

int GetIntOption(int fd, Option option, int* value) {
  int level, name;
  if (!HostOption(option, &level, &name)) {
    errno = ENOPROTOOPT;
    return -1;
  }
  socklen_t n = sizeof(*value);
  return ::getsockopt(fd, level, name, value, &n);
}

int SetTimeout(int fd, bool receive, uint32_t ms) {
  timeval tv;
  tv.tv_sec = ms / 1000;
  // The remainder is in microseconds: 1500 ms becomes 1 s and 500000 us. A value of 0 turns the
  // timeout off.
  tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
  return ::setsockopt(fd, SOL_SOCKET, receive ? SO_RCVTIMEO : SO_SNDTIMEO, &tv, sizeof(tv));
}

int Poll(PollEntry* entries, size_t count, int timeout_ms) {
  std::vector<pollfd> fds(count);
  for (size_t i = 0; i < count; ++i) {
    fds[i].fd = entries[i].fd;
    fds[i].events = static_cast<short>((entries[i].want_read ? POLLIN : 0) | (entries[i].want_write ? POLLOUT : 0) |
                                       (entries[i].want_priority ? POLLPRI : 0));
  }
  using Clock = std::chrono::steady_clock;
  // Set once before the loop, so repeated interruptions cannot stretch the wait. Timeouts of 0 or
  // below never consult it and go to poll unchanged.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  int r;
  for (;;) {
    int wait_ms = timeout_ms;
    if (timeout_ms > 0) {
      // Rounded up: a wait of 1 ms would otherwise become none at all.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait_ms = left > 0 ? static_cast<int>(left) : 0;
    }
    r = ::poll(fds.data(), fds.size(), wait_ms);
    if (r >= 0 || errno != EINTR) break;
  }
  if (r < 0) return -1;
  for (size_t i = 0; i < count; ++i) {
    // poll reports POLLERR, POLLHUP and POLLNVAL without being asked, so these can be set on an
    // entry that wants nothing.
    short ev = fds[i].revents;
    entries[i].readable = (ev & POLLIN) != 0;
    entries[i].writable = (ev & POLLOUT) != 0;
    entries[i].priority = (ev & POLLPRI) != 0;
    entries[i].error = (ev & POLLERR) != 0;
    entries[i].hangup = (ev & POLLHUP) != 0;
    entries[i].invalid = (ev & POLLNVAL) != 0;
  }
  return r;
}

int ResolveIpv4(const char* name, uint32_t* addrs, int max, ResolveError* error) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int r = ::getaddrinfo(name, nullptr, &hints, &list);
  if (r != 0) {
    switch (r) {
      case EAI_AGAIN: *error = ResolveError::kTryAgain; break;
      case EAI_FAIL: *error = ResolveError::kNoRecovery; break;
      case EAI_NODATA: *error = ResolveError::kNoData; break;
      // An unknown name lands here, as do failures unrelated to the name, such as lack of memory.
      default: *error = ResolveError::kNotFound; break;
    }
    return -1;
  }
  int n = 0;
  for (addrinfo* a = list; a && n < max; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in)) continue;
    uint32_t v = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
    bool seen = false;
    // Duplicates are dropped and the resolver's order is kept: A, B, A gives A, B. Only distinct
    // addresses count towards max.
    for (int i = 0; i < n; ++i) seen = seen || addrs[i] == v;
    if (!seen) addrs[n++] = v;
  }
  ::freeaddrinfo(list);
  // Reached when no entry was usable, or when max is 0.
  if (n == 0) {
    *error = ResolveError::kNoData;
    return -1;
  }
  return n;
}

int LocalHostName(char* buf, size_t size) { return ::gethostname(buf, size); }

bool ParseIpv4(const char* text, uint32_t* addr) {
  in_addr a;
  // inet_aton also takes short forms, so "127.1" reads as 127.0.0.1. Its result is already in
  // network byte order, and addr is untouched on failure.
  if (::inet_aton(text, &a) == 0) return false;
  *addr = a.s_addr;
  return true;
}

}  // namespace posix_socket
