// Winsock of the Win32 stand-in: Windows socket semantics over the host's IPv4 sockets.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "posix_socket.h"

namespace px = posix_socket;

namespace {

// Implements the Winsock calls by checking arguments first, handing the work to the posix_socket
// layer and turning its errno into a WSA code in t_error. A SOCKET is the host descriptor itself,
// and g_sockets holds the state of those made by socket or accept; a handle without an entry fails
// with WSAENOTSOCK. Calls work on a copy taken by Lookup, so g_lock is not held while the host
// blocks, and changes go back under the lock. WSAStartup must come first: socket, select,
// gethostbyname and gethostname refuse to run while this count is zero.
std::atomic<int> g_startups{0};

// Windows shares this slot with GetLastError; the static kernel stand-in has one per module.
thread_local int t_error = 0;

// What Windows keeps per socket and the host does not, or not in the same way.
struct SocketState {
  int type = 0;
  bool nonblocking = false;
  // Set when connect reports that it is still under way; cleared by select once it sees the
  // outcome, good or bad.
  bool connecting = false;
  // The two shutdown flags let DoReceive, DoSend and WSASend fail with WSAESHUTDOWN without asking
  // the host.
  bool shut_receive = false;
  bool shut_send = false;
  int failed_connect = 0;  // errno of a failed connect, until SO_ERROR reads it
  DWORD receive_timeout = 0;  // as set: the host rounds its own copy to its clock
  DWORD send_timeout = 0;
};

// Guards g_sockets. It is not recursive, so nothing that runs under it may call Lookup, Update or
// Track.
std::mutex g_lock;
std::unordered_map<int, SocketState> g_sockets;

// Gives back SOCKET_ERROR so that a failing call can set its error and leave in one return
// statement.
int Fail(int error) {
  WSASetLastError(error);
  return SOCKET_ERROR;
}

int MapErrno(int e, bool nonblocking, bool shut_send) {
  switch (e) {
    // The host uses EAGAIN both for a non-blocking call that would wait and for a blocking one
    // whose timeout ran out; only the recorded mode tells them apart.
    case EAGAIN: return nonblocking ? WSAEWOULDBLOCK : WSAETIMEDOUT;
    // Winsock reports a non-blocking connect that has started as WSAEWOULDBLOCK, not as
    // WSAEINPROGRESS.
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case EINTR: return WSAEINTR;
    case EBADF: case ENOTSOCK: return WSAENOTSOCK;
    case EACCES: case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: case ENFILE: return WSAEMFILE;
    case EALREADY: return WSAEALREADY;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    // EPIPE does not say who closed the sending side: after the program's own shutdown it is
    // WSAESHUTDOWN, otherwise the connection was lost.
    case EPIPE: return shut_send ? WSAESHUTDOWN : WSAECONNRESET;
    case ENOBUFS: case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
  }
}

// A copy of the socket's state; false (WSAENOTSOCK set) for a handle that is no open socket.
bool Lookup(SOCKET s, int* fd, SocketState* state) {
  // SOCKET is unsigned and wider than a descriptor may be, so the range is checked before the cast
  // to int; a large value could otherwise be cut down to the number of some open socket.
  if (s == INVALID_SOCKET || s > static_cast<SOCKET>(INT_MAX)) {
    WSASetLastError(WSAENOTSOCK);
    return false;
  }
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = g_sockets.find(static_cast<int>(s));
  if (it == g_sockets.end()) {
    WSASetLastError(WSAENOTSOCK);
    return false;
  }
  *fd = it->first;
  // The copy is a snapshot: another thread may change or close the socket as soon as the lock is
  // released. Callers that need only the descriptor pass null.
  if (state) *state = it->second;
  return true;
}

// Does nothing if the socket was closed since the caller's Lookup, so no entry is brought back for
// a dead descriptor. change runs with g_lock held and should stay short.
template <typename F>
void Update(int fd, F change) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = g_sockets.find(fd);
  if (it != g_sockets.end()) change(it->second);
}

// Reads errno, so it has to follow the failed host call directly, before anything else can
// overwrite the value.
int FailErrno(const SocketState& st) { return Fail(MapErrno(errno, st.nonblocking, st.shut_send)); }

SOCKET Track(int fd, const SocketState& st) {
  std::lock_guard<std::mutex> hold(g_lock);
  // Assignment replaces whatever the number held before, which matters because the host reuses
  // descriptor numbers after a close.
  g_sockets[fd] = st;
  return static_cast<SOCKET>(fd);
}

bool CheckAddress(const sockaddr* addr, int len) {
  // The length is checked before sa_family is read. A longer length is accepted, as callers pass
  // the host sizeof(sockaddr_in) and not the caller's figure.
  if (!addr || len < static_cast<int>(sizeof(sockaddr_in))) {
    WSASetLastError(WSAEFAULT);
    return false;
  }
  if (addr->sa_family != AF_INET) {
    WSASetLastError(WSAEAFNOSUPPORT);
    return false;
  }
  return true;
}

bool CheckOutAddress(const sockaddr* addr, const int* len) {
  // A null addr means that the caller does not want the address, and len is then ignored. With an
  // addr, success guarantees that *len can be read and has room for an IPv4 address.
  if (addr && (!len || *len < static_cast<int>(sizeof(sockaddr_in)))) {
    WSASetLastError(WSAEFAULT);
    return false;
  }
  return true;
}

// Translates flag by flag because Windows and the host number them differently. One bit outside
// allowed rejects the whole call with -1: MSG_PEEK on a send, for example, ends as WSAEOPNOTSUPP.
int FlagsOf(int flags, int allowed) {
  if (flags & ~allowed) return -1;
  int out = 0;
  if (flags & MSG_OOB) out |= px::kOob;
  if (flags & MSG_PEEK) out |= px::kPeek;
  if (flags & MSG_DONTROUTE) out |= px::kDontRoute;
  if (flags & MSG_WAITALL) out |= px::kWaitAll;
  return out;
}

int DoSend(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen) {
  int fd;
  SocketState st;
  if (!Lookup(s, &fd, &st)) return SOCKET_ERROR;
  // A null buffer is fine as long as len is 0, which lets an empty datagram be sent.
  if (len < 0 || (!buf && len > 0)) return Fail(WSAEFAULT);
  int host_flags = FlagsOf(flags, MSG_OOB | MSG_DONTROUTE);
  if (host_flags < 0) return Fail(WSAEOPNOTSUPP);
  // Checked here so that the caller gets WSAESHUTDOWN and the host is not asked to write to a
  // closed direction.
  if (st.shut_send) return Fail(WSAESHUTDOWN);
  if (to && !CheckAddress(to, tolen)) return SOCKET_ERROR;
  long r = px::Send(fd, buf, static_cast<size_t>(len), host_flags, to, to ? sizeof(sockaddr_in) : 0);
  if (r < 0) return FailErrno(st);
  return static_cast<int>(r);
}

// A datagram larger than the buffer fails with WSAEMSGSIZE, its first len bytes delivered.
int DoReceive(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen) {
  int fd;
  SocketState st;
  if (!Lookup(s, &fd, &st)) return SOCKET_ERROR;
  if (len < 0 || (!buf && len > 0)) return Fail(WSAEFAULT);
  if (!CheckOutAddress(from, fromlen)) return SOCKET_ERROR;
  int host_flags = FlagsOf(flags, MSG_OOB | MSG_PEEK | MSG_WAITALL);
  if (host_flags < 0) return Fail(WSAEOPNOTSUPP);
  // Without this check a receive after the program's own shutdown could look like the peer's
  // orderly close, which is a return of 0.
  if (st.shut_receive) return Fail(WSAESHUTDOWN);
  const bool datagram = st.type == SOCK_DGRAM;
  unsigned n = from ? static_cast<unsigned>(*fromlen) : 0;
  long r = px::Receive(fd, buf, static_cast<size_t>(len), host_flags, datagram, from, from ? &n : nullptr);
  if (r < 0) return FailErrno(st);
  if (from) *fromlen = static_cast<int>(n);
  // For datagrams r can exceed len, which shows that the message was cut: len 40 and r 100 end
  // here. The buffer and the sender's address are already filled in by then.
  if (datagram && r > len) return Fail(WSAEMSGSIZE);
  return static_cast<int>(r);
}

int AddressOf(SOCKET s, sockaddr* name, int* namelen, bool peer) {
  int fd;
  SocketState st;
  if (!Lookup(s, &fd, &st)) return SOCKET_ERROR;
  // Unlike in accept and recvfrom, the address is the whole purpose here, so a null name is an
  // error too.
  if (!name || !CheckOutAddress(name, namelen)) return Fail(WSAEFAULT);
  unsigned n = static_cast<unsigned>(*namelen);
  if ((peer ? px::PeerName(fd, name, &n) : px::LocalName(fd, name, &n)) != 0) return FailErrno(st);
  *namelen = static_cast<int>(n);
  return 0;
}

// Backs the hostent that gethostbyname returns, whose pointers lead into this same object.
// addr_list has one slot more than addrs for the closing null, and the single aliases slot holds
// only the null that ends an empty list.
struct HostStorage {
  hostent host;
  std::string name;
  char* aliases[1];
  in_addr addrs[16];
  char* addr_list[17];
};

// One per thread, so threads do not overwrite each other's results; a second call on the same
// thread does replace the first one's.
thread_local HostStorage t_host;
thread_local char t_ntoa[16];

}  // namespace

int WSAStartup(WORD version, LPWSADATA data) {
  // Errors are returned directly and not left for WSAGetLastError, which is how Winsock defines
  // this call. A refused call does not raise the count.
  if (!data) return WSAEFAULT;
  const WORD highest = MAKEWORD(2, 2);
  if (LOBYTE(version) == 0) return WSAVERNOTSUPPORTED;
  std::memset(data, 0, sizeof(*data));
  // The major version is in the low byte. A request for 1.1 is granted as it is, while 2.3 or 3.0
  // is answered with 2.2; it is then up to the program to accept that.
  const bool above = LOBYTE(version) > 2 || (LOBYTE(version) == 2 && HIBYTE(version) > 2);
  data->wVersion = above ? highest : version;
  data->wHighVersion = highest;
  std::snprintf(data->szDescription, sizeof(data->szDescription), "WinSock 2.0");
  std::snprintf(data->szSystemStatus, sizeof(data->szSystemStatus), "Running");
  ++g_startups;
  return 0;
}

int WSACleanup(void) {
  int n = g_startups.load();
  // A failed exchange reloads n, so the loop tries again with the current count and stops at zero;
  // a plain decrement could take it below when two threads clean up at once. Afterwards n is the
  // count before the decrement.
  while (n > 0 && !g_startups.compare_exchange_weak(n, n - 1)) {
  }
  if (n <= 0) return Fail(WSANOTINITIALISED);
  return 0;
}

int WSAGetLastError(void) { return t_error; }
// Successful calls here do not reset the value, so it means something only right after a failure.
void WSASetLastError(int error) { t_error = error; }

SOCKET socket(int af, int type, int protocol) {
  if (g_startups.load() <= 0) {
    WSASetLastError(WSANOTINITIALISED);
    return INVALID_SOCKET;
  }
  if (af != AF_INET) {
    WSASetLastError(WSAEAFNOSUPPORT);
    return INVALID_SOCKET;
  }
  // For an unknown type this yields IPPROTO_UDP, but the next check returns before the value is
  // used.
  const int expected = type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP;
  if (type != SOCK_STREAM && type != SOCK_DGRAM) {
    WSASetLastError(WSAESOCKTNOSUPPORT);
    return INVALID_SOCKET;
  }
  // Protocol 0 asks for the type's default; otherwise it must match, so SOCK_STREAM with
  // IPPROTO_UDP is refused.
  if (protocol != 0 && protocol != expected) {
    WSASetLastError(WSAEPROTONOSUPPORT);
    return INVALID_SOCKET;
  }
  int fd = px::Open(type == SOCK_STREAM ? px::kStream : px::kDatagram, protocol);
  if (fd < 0) {
    WSASetLastError(MapErrno(errno, false, false));
    return INVALID_SOCKET;
  }
  SocketState st;
  st.type = type;
  return Track(fd, st);
}

int closesocket(SOCKET s) {
  int fd;
  if (!Lookup(s, &fd, nullptr)) return SOCKET_ERROR;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // The entry goes before the descriptor is closed. Once closed, the number may be given to a
    // socket opened in another thread, and erasing it then would drop the new socket's state.
    g_sockets.erase(fd);
  }
  // Windows ends calls blocked on the socket in other threads; a host close alone does not.
  px::Shutdown(fd, SD_BOTH);
  // Only the close decides the result. The shutdown before it may well fail, for instance on a
  // socket that was never connected, and that is ignored.
  if (px::Close(fd) != 0) return Fail(MapErrno(errno, false, false));
  return 0;
}

int shutdown(SOCKET s, int how) {
  int fd;
  SocketState st;
  if (!Lookup(s, &fd, &st)) return SOCKET_ERROR;
  if (how < SD_RECEIVE || how > SD_BOTH) return Fail(WSAEINVAL);
  if (px::Shutdown(fd, how) != 0) return FailErrno(st);
  // Recorded only after the host has agreed, so a failed shutdown leaves the socket usable in both
  // directions.
  Update(fd, [how](SocketState& state) {
    // SD_BOTH differs from both constants and therefore sets both flags.
    if (how != SD_SEND) state.shut_receive = true;
    if (how != SD_RECEIVE) state.shut_send = true;
  });
  return 0;
}

int bind(SOCKET s, const struct sockaddr* name, int namelen) {
  int fd;
  SocketState st;
  if (!Lookup(s, &fd, &st)) return SOCKET_ERROR;
  if (!CheckAddress(name, namelen)) return SOCKET_ERROR;
  if (px::Bind(fd, name, sizeof(sockaddr_in)) != 0) return FailErrno(st);
  return 0;
}

int listen(SOCKET s, int backlog) {
  int fd;
  SocketState st;
  if (!Lookup(s, &fd, &st)) return SOCKET_ERROR;
  // Refused here from the recorded type, without a call to the host.
  if (st.type != SOCK_STREAM) return Fail(WSAEOPNOTSUPP);
  if (px::Listen(fd, backlog) != 0) return FailErrno(st);
  return 0;
}

SOCKET accept(SOCKET s, struct sockaddr* addr, int* addrlen) {
  int fd;
  SocketState st;
  if (!Lookup(s, &fd, &st)) return INVALID_SOCKET;
  if (!CheckOutAddress(addr, addrlen)) return INVALID_SOCKET;
  unsigned n = addr ? static_cast<unsigned>(*addrlen) : 0;
  int conn = px::Accept(fd, addr, addr ? &n : nullptr);
  if (conn < 0) {
    // Called only to set the error; its SOCKET_ERROR is dropped because accept must return
    // INVALID_SOCKET.
    FailErrno(st);
    return INVALID_SOCKET;
  }
  if (addr) *addrlen = static_cast<int>(n);
  // Starts from defaults, so the listener's shutdown and connect flags do not carry over. If the
  // mode below cannot be set, nonblocking stays false and EAGAIN is still read correctly for this
  // socket.
  SocketState accepted;
  accepted.type = st.type;
  // A Windows socket inherits the listener's non-blocking mode.
  if (st.nonblocking && px::SetNonBlocking(conn, true) == 0) accepted.nonblocking = true;
  return Track(conn, accepted);
}

int connect(SOCKET s, const struct sockaddr* name, int namelen) {
  int fd;
  SocketState st;
  if (!Lookup(s, &fd, &st)) return SOCKET_ERROR;
  if (!CheckAddress(name, namelen)) return SOCKET_ERROR;
  if (px::Connect(fd, name, sizeof(sockaddr_in)) == 0) return 0;
  // Saved at once, since taking the lock in Update could change errno before it is mapped.
  const int e = errno;
  if (e == EINPROGRESS) {
    Update(fd, [](SocketState& state) {
      state.connecting = true;
      // Drops the error of an earlier attempt, which SO_ERROR would otherwise report for this one.
      state.failed_connect = 0;
    });
  }
  return Fail(MapErrno(e, st.nonblocking, st.shut_send));
}

int send(SOCKET s, const char* buf, int len, int flags) { return DoSend(s, buf, len, flags, nullptr, 0); }

int WSASend(SOCKET s, LPWSABUF buffers, DWORD count, LPDWORD sent, DWORD flags, LPWSAOVERLAPPED overlapped,
            LPWSAOVERLAPPED_COMPLETION_ROUTINE completion) {
  int fd;
  SocketState st;
  if (!Lookup(s, &fd, &st)) return SOCKET_ERROR;
  // Only the synchronous form is offered, so a caller that expects a later completion is told so
  // at once.
  if (overlapped || completion) return Fail(WSAEOPNOTSUPP);
  if (!sent || (!buffers && count > 0)) return Fail(WSAEFAULT);
  const int host_flags = FlagsOf(static_cast<int>(flags), MSG_OOB | MSG_DONTROUTE);
  if (host_flags < 0) return Fail(WSAEOPNOTSUPP);
  if (st.shut_send) return Fail(WSAESHUTDOWN);
  std::vector<px::Piece> pieces(count);
  for (DWORD i = 0; i < count; ++i) {
    // As in DoSend, a null pointer is allowed for an empty buffer. All buffers are checked before
    // anything is sent, so this failure leaves no partial send.
    if (!buffers[i].buf && buffers[i].len > 0) return Fail(WSAEFAULT);
    pieces[i] = px::Piece{buffers[i].buf, buffers[i].len};
  }
  // The buffers go out in one host call, which keeps them together as a single datagram on a
  // SOCK_DGRAM socket.
  const long r = px::SendPieces(fd, pieces.data(), pieces.size(), host_flags);
  if (r < 0) return FailErrno(st);
  *sent = static_cast<DWORD>(r);
  return 0;
}

int recv(SOCKET s, char* buf, int len, int flags) { return DoReceive(s, buf, len, flags, nullptr, nullptr); }

int sendto(SOCKET s, const char* buf, int len, int flags, const struct sockaddr* to, int tolen) {
  if (!to) return DoSend(s, buf, len, flags, nullptr, 0);
  return DoSend(s, buf, len, flags, to, tolen);
}

int recvfrom(SOCKET s, char* buf, int len, int flags, struct sockaddr* from, int* fromlen) {
  return DoReceive(s, buf, len, flags, from, fromlen);
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  int fd;
  SocketState st;
  if (!Lookup(s, &fd, &st)) return SOCKET_ERROR;
  if (!optval || optlen < 1) return Fail(WSAEFAULT);
  int value = 0;
  // Options may come as a full int or as a single byte, like a C++ bool. Below four bytes only the
  // first one counts, and it is read as unsigned, so 0xFF becomes 255 and not -1.
  if (optlen >= static_cast<int>(sizeof(int))) {
    std::memcpy(&value, optval, sizeof(int));
  } else {
    value = static_cast<unsigned char>(optval[0]);
  }
  int r;
  if (level == SOL_SOCKET && (optname == SO_RCVTIMEO || optname == SO_SNDTIMEO)) {
    // A DWORD of milliseconds, 0 for none.
    if (optlen < static_cast<int>(sizeof(DWORD))) return Fail(WSAEFAULT);
    DWORD ms;
    std::memcpy(&ms, optval, sizeof(ms));
    r = px::SetTimeout(fd, optname == SO_RCVTIMEO, ms);
    if (r == 0) {
      const bool receive = optname == SO_RCVTIMEO;
      // Stored only when the host took it, so getsockopt can return the exact milliseconds that
      // were set.
      Update(fd, [receive, ms](SocketState& state) { (receive ? state.receive_timeout : state.send_timeout) = ms; });
    }
  } else if (level == SOL_SOCKET && optname == SO_REUSEADDR) {
    r = px::SetIntOption(fd, px::Option::kReuseAddr, value);
  } else if (level == SOL_SOCKET && optname == SO_KEEPALIVE) {
    r = px::SetIntOption(fd, px::Option::kKeepAlive, value);
  } else if (level == SOL_SOCKET && optname == SO_BROADCAST) {
    r = px::SetIntOption(fd, px::Option::kBroadcast, value);
  } else if (level == SOL_SOCKET && optname == SO_SNDBUF) {
    r = px::SetIntOption(fd, px::Option::kSendBuffer, value);
  } else if (level == SOL_SOCKET && optname == SO_RCVBUF) {
    r = px::SetIntOption(fd, px::Option::kRecvBuffer, value);
  } else if (level == IPPROTO_TCP && optname == TCP_NODELAY) {
    // TCP_NODELAY has no meaning for a datagram socket; getsockopt refuses it in the same way.
    if (st.type != SOCK_STREAM) return Fail(WSAENOPROTOOPT);
    r = px::SetIntOption(fd, px::Option::kNoDelay, value != 0);
  } else {
    return Fail(WSAENOPROTOOPT);
  }
  if (r != 0) return FailErrno(st);
  return 0;
}

int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
  int fd;
  SocketState st;
  if (!Lookup(s, &fd, &st)) return SOCKET_ERROR;
  // Room for an int is demanded for every option, as each answer below is four bytes long.
  if (!optval || !optlen || *optlen < static_cast<int>(sizeof(int))) return Fail(WSAEFAULT);
  int value = 0;
  int r = 0;
  if (level == SOL_SOCKET && (optname == SO_RCVTIMEO || optname == SO_SNDTIMEO)) {
    // Answered from the recorded value, because the host's copy may have been rounded.
    const DWORD ms = optname == SO_RCVTIMEO ? st.receive_timeout : st.send_timeout;
    std::memcpy(optval, &ms, sizeof(ms));
    *optlen = sizeof(ms);
    return 0;
  } else if (level == SOL_SOCKET && optname == SO_ERROR) {
    // Reading the error clears it, on Windows as on the host.
    int saved = 0;
    {
      std::lock_guard<std::mutex> hold(g_lock);
      auto it = g_sockets.find(fd);
      if (it != g_sockets.end()) {
        // Read and cleared under one lock, so two threads cannot both collect the same failure.
        saved = it->second.failed_connect;
        it->second.failed_connect = 0;
      }
    }
    int host_error = saved;
    // The host is asked only when select has saved nothing; select has already taken a failed
    // connect's error from it.
    if (!saved) r = px::GetIntOption(fd, px::Option::kError, &host_error);
    value = host_error ? MapErrno(host_error, st.nonblocking, st.shut_send) : 0;
  } else if (level == SOL_SOCKET && optname == SO_TYPE) {
    value = st.type;
  } else if (level == SOL_SOCKET && optname == SO_REUSEADDR) {
    r = px::GetIntOption(fd, px::Option::kReuseAddr, &value);
  } else if (level == SOL_SOCKET && optname == SO_KEEPALIVE) {
    r = px::GetIntOption(fd, px::Option::kKeepAlive, &value);
  } else if (level == SOL_SOCKET && optname == SO_BROADCAST) {
    r = px::GetIntOption(fd, px::Option::kBroadcast, &value);
  } else if (level == SOL_SOCKET && optname == SO_SNDBUF) {
    r = px::GetIntOption(fd, px::Option::kSendBuffer, &value);
  } else if (level == SOL_SOCKET && optname == SO_RCVBUF) {
    r = px::GetIntOption(fd, px::Option::kRecvBuffer, &value);
  } else if (level == IPPROTO_TCP && optname == TCP_NODELAY) {
    if (st.type != SOCK_STREAM) return Fail(WSAENOPROTOOPT);
    r = px::GetIntOption(fd, px::Option::kNoDelay, &value);
    // Any non-zero answer of the host becomes 1.
    value = value != 0;
  } else {
    return Fail(WSAENOPROTOOPT);
  }
  if (r != 0) return FailErrno(st);
  std::memcpy(optval, &value, sizeof(value));
  *optlen = sizeof(value);
  return 0;
}

int getpeername(SOCKET s, struct sockaddr* name, int* namelen) { return AddressOf(s, name, namelen, true); }

int getsockname(SOCKET s, struct sockaddr* name, int* namelen) { return AddressOf(s, name, namelen, false); }

int ioctlsocket(SOCKET s, long cmd, u_long* argp) {
  int fd;
  SocketState st;
  if (!Lookup(s, &fd, &st)) return SOCKET_ERROR;
  if (!argp) return Fail(WSAEFAULT);
  // Switching the blocking mode is the one command handled.
  if (cmd != FIONBIO) return Fail(WSAEINVAL);
  const bool on = *argp != 0;
  if (px::SetNonBlocking(fd, on) != 0) return FailErrno(st);
  // The flag must follow the host's mode, since MapErrno relies on it to tell WSAEWOULDBLOCK from
  // WSAETIMEDOUT.
  Update(fd, [on](SocketState& state) { state.nonblocking = on; });
  return 0;
}

// Serves FD_ISSET. A Windows fd_set is a counted array of handles and not a bit mask, hence the
// search.
int __WSAFDIsSet(SOCKET s, fd_set* set) {
  for (u_int i = 0; i < set->fd_count; ++i) {
    if (set->fd_array[i] == s) return 1;
  }
  return 0;
}

// Windows readiness: readable also when closed or reset; a pending connect is writable once
// made and shows in the exception set when it failed (the host calls that writable too).
int select(int, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const struct timeval* timeout) {
  if (g_startups.load() <= 0) return Fail(WSANOTINITIALISED);
  fd_set* sets[3] = {readfds, writefds, exceptfds};
  std::vector<px::PollEntry> entries;
  // Runs parallel to entries and keeps the state seen before the wait, so that the later passes
  // judge a socket by what it was when select began.
  std::vector<bool> connecting;
  for (int k = 0; k < 3; ++k) {
    if (!sets[k]) continue;
    for (u_int i = 0; i < sets[k]->fd_count; ++i) {
      int fd;
      SocketState st;
      if (!Lookup(sets[k]->fd_array[i], &fd, &st)) return SOCKET_ERROR;
      // A socket named in several sets shares one entry, which gathers what each set wants to
      // know.
      size_t j = 0;
      while (j < entries.size() && entries[j].fd != fd) ++j;
      if (j == entries.size()) {
        entries.push_back(px::PollEntry{fd, false, false, false, false, false, false, false, false, false});
        connecting.push_back(st.connecting);
      }
      if (k == 0) entries[j].want_read = true;
      // The host signals the end of a connect through writability, so a connecting socket in the
      // exception set has to wait for that as well.
      if (k == 1 || (k == 2 && connecting[j])) entries[j].want_write = true;
      if (k == 2) entries[j].want_priority = true;
    }
  }
  // Three null or empty sets are an error on Windows, so select cannot serve as a plain sleep.
  if (entries.empty()) return Fail(WSAEINVAL);
  int timeout_ms = -1;
  if (timeout) {
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return Fail(WSAEINVAL);
    // Microseconds are rounded up so that a short wait does not become none: 1 gives (1 + 999) /
    // 1000 = 1 ms and 1500 gives 2, while 0 stays 0. The sum is made in long long and capped
    // below, as the seconds alone could overflow an int.
    long long ms = static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
    timeout_ms = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
  }
  if (px::Poll(entries.data(), entries.size(), timeout_ms) < 0) return Fail(MapErrno(errno, false, false));

  std::vector<bool> failed(entries.size(), false);
  for (size_t j = 0; j < entries.size(); ++j) {
    px::PollEntry& e = entries[j];
    if (e.invalid) return Fail(WSAENOTSOCK);
    if (!connecting[j]) continue;
    if (e.error || e.hangup) {
      int host_error = 0;
      // Reading the error clears it on the host, so it is kept in failed_connect for the program's
      // own SO_ERROR query.
      px::GetIntOption(e.fd, px::Option::kError, &host_error);
      failed[j] = true;
      Update(e.fd, [host_error](SocketState& state) {
        state.connecting = false;
        // ECONNREFUSED stands in when the host no longer has an error to give, so that the failure
        // is not later read as success.
        state.failed_connect = host_error ? host_error : ECONNREFUSED;
      });
    } else if (e.writable) {
      Update(e.fd, [](SocketState& state) { state.connecting = false; });
    }
  }

  int total = 0;
  for (int k = 0; k < 3; ++k) {
    if (!sets[k]) continue;
    // Built apart from the caller's set, which is still being read in this loop and is replaced
    // only afterwards.
    fd_set ready;
    FD_ZERO(&ready);
    for (u_int i = 0; i < sets[k]->fd_count; ++i) {
      const int fd = static_cast<int>(sets[k]->fd_array[i]);
      // The search needs no bound: the first pass made an entry for each handle in the sets.
      size_t j = 0;
      while (entries[j].fd != fd) ++j;
      const px::PollEntry& e = entries[j];
      bool on = false;
      if (k == 0) on = e.readable || e.hangup || e.error;
      // A failed connect is kept out of the writable set and appears in the exception set alone,
      // although the host may call it writable.
      if (k == 1) on = connecting[j] ? (e.writable && !failed[j]) : (e.writable || e.error);
      if (k == 2) on = e.priority || failed[j];
      if (on) FD_SET(sets[k]->fd_array[i], &ready);
    }
    *sets[k] = ready;
    // A socket that is ready in two sets is counted twice.
    total += static_cast<int>(ready.fd_count);
  }
  return total;
}

struct hostent* gethostbyname(const char* name) {
  if (g_startups.load() <= 0) {
    WSASetLastError(WSANOTINITIALISED);
    return nullptr;
  }
  char local[256];
  if (!name) {
    if (px::LocalHostName(local, sizeof(local)) != 0) {
      WSASetLastError(WSANO_RECOVERY);
      return nullptr;
    }
    // A host name that was cut to fit may come without a terminator.
    local[sizeof(local) - 1] = '\0';
    name = local;
  }
  HostStorage& h = t_host;
  uint32_t addrs[16];
  px::ResolveError error = px::ResolveError::kNotFound;
  int n = px::ResolveIpv4(name, addrs, 16, &error);
  if (n < 0) {
    switch (error) {
      case px::ResolveError::kTryAgain: WSASetLastError(WSATRY_AGAIN); break;
      case px::ResolveError::kNoRecovery: WSASetLastError(WSANO_RECOVERY); break;
      case px::ResolveError::kNoData: WSASetLastError(WSANO_DATA); break;
      case px::ResolveError::kNotFound: WSASetLastError(WSAHOST_NOT_FOUND); break;
    }
    return nullptr;
  }
  // Copied, because name may point to the local buffer or to memory the caller soon reuses.
  h.name = name;
  h.aliases[0] = nullptr;
  for (int i = 0; i < n; ++i) {
    h.addrs[i].s_addr = addrs[i];
    h.addr_list[i] = reinterpret_cast<char*>(&h.addrs[i]);
  }
  // With the maximum of 16 addresses this is index 16, the last slot.
  h.addr_list[n] = nullptr;
  // Taken after the assignment above, which may have moved the string's storage.
  h.host.h_name = &h.name[0];
  h.host.h_aliases = h.aliases;
  h.host.h_addrtype = AF_INET;
  h.host.h_length = sizeof(in_addr);
  h.host.h_addr_list = h.addr_list;
  return &h.host;
}

int gethostname(char* name, int namelen) {
  if (g_startups.load() <= 0) return Fail(WSANOTINITIALISED);
  char local[256];
  if (px::LocalHostName(local, sizeof(local)) != 0) return Fail(WSAENETDOWN);
  local[sizeof(local) - 1] = '\0';
  const size_t length = std::strlen(local);
  // The terminator needs room too: a name of 3 characters takes a namelen of at least 4. The
  // negative case is ruled out before the cast, which would turn it into a huge size.
  if (name == nullptr || namelen < 0 || length >= static_cast<size_t>(namelen)) return Fail(WSAEFAULT);
  std::memcpy(name, local, length + 1);
  return 0;
}

ULONG inet_addr(const char* cp) {
  uint32_t addr;
  if (!cp || !px::ParseIpv4(cp, &addr)) return INADDR_NONE;
  return addr;
}

char* inet_ntoa(struct in_addr in) {
  UCHAR b[4];
  // The address is in network order, so its bytes in memory are already in the order of the text:
  // 7F 00 00 01 prints as 127.0.0.1.
  std::memcpy(b, &in.S_un.S_addr, sizeof(b));
  std::snprintf(t_ntoa, sizeof(t_ntoa), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return t_ntoa;
}

const char* inet_ntop(INT family, const VOID* addr, char* buffer, size_t size) {
  if (family != AF_INET) {
    WSASetLastError(WSAEAFNOSUPPORT);
    return nullptr;
  }
  if (!addr || !buffer) {
    WSASetLastError(WSAEFAULT);
    return nullptr;
  }
  const UCHAR* b = static_cast<const UCHAR*>(addr);
  // Formatted here first, so that the caller's buffer stays untouched when it is too small.
  char text[16];
  int n = std::snprintf(text, sizeof(text), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    WSASetLastError(static_cast<int>(ERROR_INVALID_PARAMETER));
    return nullptr;
  }
  std::memcpy(buffer, text, static_cast<size_t>(n) + 1);
  return buffer;
}
