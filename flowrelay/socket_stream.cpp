#include "flowrelay/socket_stream.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <new>

#include "flowrelay/media/contract.h"
#include "flowrelay/media/error.h"

namespace {

using Clock = std::chrono::steady_clock;

// The longest a waiting call goes without looking at the shutdown flag.
constexpr int kSliceMs = 20;
// Buffers handed to one gather send: the protocol gathers a few hundred chunks a write, and
// Winsock under wine refuses more than 1024 at once.
constexpr int kGatherBatch = 1024;
// The longest a close waits for the peer to read the end of the stream and close its side.
constexpr int64_t kCloseDrainUs = 1000000;

enum class Ready { kYes, kTimedOut, kShutDown, kFailed };
enum class Direction { kRead, kWrite, kConnect };

constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

// A time-out under 1 ms, like -1, is none: Winsock takes 0 ms as no limit.
Clock::time_point DeadlineAfter(int64_t timeout_us) {
  const int64_t ms = timeout_us / 1000;
  return ms > 0 ? Clock::now() + std::chrono::milliseconds(ms) : kNoDeadline;
}

// The end of one call: its own time-out from now, or the exchange's deadline when that comes
// first.
class Deadline {
 public:
  explicit Deadline(int64_t timeout_us, Clock::time_point exchange = kNoDeadline)
      : at_(std::min(DeadlineAfter(timeout_us), exchange)) {}
  bool bounded() const { return at_ != kNoDeadline; }
  // Whole milliseconds left, rounded up; 0 once passed.
  int64_t left_ms() const {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(at_ - Clock::now()).count();
    return left > 0 ? left : 0;
  }
  bool passed() const { return bounded() && Clock::now() >= at_; }

 private:
  Clock::time_point at_;
};

bool IsShutDown(const FrBlockSyncSocket* skt) { return skt->shut_down.load(std::memory_order_acquire); }

// Waits until the socket can go on in the given direction, one slice of select at a time. A
// connect that failed shows in the exception set and counts as ready: the caller finds out why.
Ready WaitFor(FrBlockSyncSocket* skt, Direction direction, const Deadline& deadline) {
  for (;;) {
    if (IsShutDown(skt)) return Ready::kShutDown;
    int64_t slice = kSliceMs;
    if (deadline.bounded()) {
      const int64_t left = deadline.left_ms();
      if (left == 0) return Ready::kTimedOut;
      slice = std::min(slice, left);
    }
    fd_set wanted;
    fd_set failed;
    FD_ZERO(&wanted);
    FD_ZERO(&failed);
    FD_SET(skt->socket_fd, &wanted);
    FD_SET(skt->socket_fd, &failed);
    timeval wait = {0, static_cast<long>(slice * 1000)};
    const bool read = direction == Direction::kRead;
    const int r = select(static_cast<int>(skt->socket_fd) + 1, read ? &wanted : nullptr, read ? nullptr : &wanted,
                         direction == Direction::kConnect ? &failed : nullptr, &wait);
    if (r < 0) return Ready::kFailed;
    if (r > 0) return Ready::kYes;
  }
}

int TimedOut(FrBlockSyncSocket* skt) {
  skt->timed_out = true;
  return ERROR_SOCKET_TIMED_OUT;
}

int SendFailure(FrBlockSyncSocket* skt, int winsock_error) {
  if (winsock_error == WSAETIMEDOUT) return TimedOut(skt);
  return ERROR_SOCKET_SEND;
}

// Moves the position (buffer index, offset in it) on by n bytes, past empty buffers too.
void Advance(const iovec* iov, int iov_count, int* index, size_t* offset, int64_t n) {
  while (*index < iov_count) {
    const size_t left = iov[*index].iov_len - *offset;
    if (static_cast<uint64_t>(n) < left) {
      *offset += static_cast<size_t>(n);
      return;
    }
    n -= static_cast<int64_t>(left);
    ++*index;
    *offset = 0;
  }
}

// Every time-out change also turns coalescing off, so that each chunk goes out at once. The calls
// wait by their own clock on the non-blocking socket; the option only keeps the value where the
// socket tells it.
int ApplyTimeout(FrBlockSyncSocket* skt, int option, int64_t us, int64_t* stored) {
  const int on = 1;
  setsockopt(skt->socket_fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  const DWORD ms = static_cast<DWORD>(us / 1000);
  if (setsockopt(skt->socket_fd, SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof ms) != 0) {
    return WSAGetLastError();
  }
  *stored = us;
  return 0;
}

// Closing a socket with unread bytes waiting makes the stack reset the connection and drop what
// it has not sent yet, so that the peer loses the end of the stream. The send side is shut
// instead, and what the peer still says is read and dropped until it closes its side too: by
// then it has read every byte. A silent or stuck peer holds the close no longer than the receive
// time-out or a second, whichever is shorter.
void DrainBeforeClose(FrBlockSyncSocket* skt) {
  if (shutdown(skt->socket_fd, SD_SEND) != 0) return;
  // Below a millisecond the receive time-out is none.
  const int64_t recv_timeout_us = skt->recv_timeout_us;
  const Deadline deadline(recv_timeout_us >= 1000 ? std::min(recv_timeout_us, kCloseDrainUs) : kCloseDrainUs);
  char unread[16384];
  for (;;) {
    const int n = recv(skt->socket_fd, unread, sizeof unread, 0);
    if (n == 0) return;
    if (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK) return;
    if (deadline.left_ms() == 0) return;
    if (n < 0 && WaitFor(skt, Direction::kRead, deadline) != Ready::kYes) return;
  }
}

}  // namespace

FrBlockSyncSocket::FrBlockSyncSocket()
    : socket_fd(INVALID_SOCKET),
      recv_timeout_us(-1),
      send_timeout_us(-1),
      received_bytes(0),
      sent_bytes(0),
      shut_down(false),
      connected(false),
      timed_out(false),
      exchange_deadline(kNoDeadline) {
  fr_socket_startup();
}

FrBlockSyncSocket::~FrBlockSyncSocket() {
  if (socket_fd != INVALID_SOCKET) {
    // A shutdown is meant to end the connection at once.
    if (connected && !IsShutDown(this) && !timed_out) DrainBeforeClose(this);
    closesocket(socket_fd);
    socket_fd = INVALID_SOCKET;
  }
  fr_socket_cleanup();
}

FrSocketDeadline::FrSocketDeadline(FrBlockSyncSocket* skt, int64_t timeout_us)
    : skt_(skt), outer_(skt != nullptr ? skt->exchange_deadline : kNoDeadline) {
  if (skt_ != nullptr) skt_->exchange_deadline = std::min(outer_, DeadlineAfter(timeout_us));
}

FrSocketDeadline::~FrSocketDeadline() {
  if (skt_ != nullptr) skt_->exchange_deadline = outer_;
}

FrBlockSyncSocket* fr_sync_socket_new() { return new (std::nothrow) FrBlockSyncSocket(); }

void fr_sync_socket_delete(FrBlockSyncSocket* skt) { delete skt; }

int fr_sync_socket_open(FrBlockSyncSocket* skt) {
  skt->socket_fd = socket(AF_INET, SOCK_STREAM, 0);
  if (skt->socket_fd == INVALID_SOCKET) return ERROR_SOCKET_OPEN;
  u_long on = 1;
  if (ioctlsocket(skt->socket_fd, FIONBIO, &on) != 0) {
    closesocket(skt->socket_fd);
    skt->socket_fd = INVALID_SOCKET;
    return ERROR_SOCKET_OPEN;
  }
  return 0;
}

int fr_sync_socket_connect(FrBlockSyncSocket* skt, const char* ip, int port) {
  // htons would wrap a port out of range onto another one.
  if (port <= 0 || port > 65535) return ERROR_TCP_CONNECT;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = inet_addr(ip);
  if (connect(skt->socket_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    skt->connected = true;
    return 0;
  }
  if (WSAGetLastError() != WSAEWOULDBLOCK) return ERROR_TCP_CONNECT;
  if (WaitFor(skt, Direction::kConnect, Deadline(-1)) != Ready::kYes) return ERROR_TCP_CONNECT;
  int error = 0;
  int length = sizeof error;
  if (getsockopt(skt->socket_fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 || error != 0) {
    return ERROR_TCP_CONNECT;
  }
  skt->connected = true;
  return 0;
}

int fr_sync_socket_shutdown(FrBlockSyncSocket* skt) {
  skt->shut_down.store(true, std::memory_order_release);
  // Tells the peer; the waiting call of the other thread sees the flag within one slice.
  if (skt->socket_fd != INVALID_SOCKET) shutdown(skt->socket_fd, SD_BOTH);
  return 0;
}

int fr_sync_socket_recv(FrBlockSyncSocket* skt, void* buf, size_t size, int64_t* nread) {
  const int len = size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
  const Deadline deadline(skt->recv_timeout_us, skt->exchange_deadline);
  int n;
  for (;;) {
    Ready ready = Ready::kYes;
    if (IsShutDown(skt)) {
      ready = Ready::kShutDown;
    } else if (deadline.passed()) {
      // A peer that always has a byte waiting would never meet the wait below.
      ready = Ready::kTimedOut;
    } else {
      // Bytes are often waiting already: receive first, wait only when there are none.
      n = recv(skt->socket_fd, static_cast<char*>(buf), len, 0);
      if (n >= 0 || WSAGetLastError() != WSAEWOULDBLOCK) break;
      ready = WaitFor(skt, Direction::kRead, deadline);
    }
    if (ready != Ready::kYes) {
      if (nread) *nread = -1;
      return ready == Ready::kTimedOut ? TimedOut(skt) : ERROR_SOCKET_RECV;
    }
  }
  if (nread) *nread = n;
  if (n > 0) {
    skt->received_bytes += n;
    return 0;
  }
  if (n == 0) {
    errno = WSAECONNRESET;
    return ERROR_SOCKET_RECV;
  }
  return WSAGetLastError() == WSAETIMEDOUT ? TimedOut(skt) : ERROR_SOCKET_RECV;
}

int fr_sync_socket_recv_fully(FrBlockSyncSocket* skt, void* buf, size_t size, int64_t* nread) {
  size_t got = 0;
  while (got < size) {
    int64_t n = 0;
    const int ret = fr_sync_socket_recv(skt, static_cast<char*>(buf) + got, size - got, &n);
    if (ret != 0) return ret;
    got += static_cast<size_t>(n);
  }
  if (nread) *nread = static_cast<int64_t>(size);
  return 0;
}

int fr_sync_socket_send(FrBlockSyncSocket* skt, const void* buf, size_t size, int64_t* nwrite) {
  iovec one = {const_cast<void*>(buf), size};
  return fr_sync_socket_writev(skt, &one, 1, nwrite);
}

int fr_sync_socket_writev(FrBlockSyncSocket* skt, const iovec* iov, int iov_count, int64_t* nwrite) {
  const Deadline deadline(skt->send_timeout_us, skt->exchange_deadline);
  int64_t total = 0;
  int index = 0;
  size_t offset = 0;
  Advance(iov, iov_count, &index, &offset, 0);
  int ret = 0;
  while (index < iov_count) {
    if (IsShutDown(skt)) {
      ret = ERROR_SOCKET_SEND;
      break;
    }
    WSABUF batch[kGatherBatch];
    DWORD count = 0;
    for (int i = index; i < iov_count && count < kGatherBatch; i++) {
      const size_t skip = i == index ? offset : 0;
      const size_t left = iov[i].iov_len - skip;
      if (left == 0) continue;
      // A longer buffer goes in pieces; Advance keeps the place.
      batch[count].len = static_cast<ULONG>(std::min<size_t>(left, INT_MAX));
      batch[count].buf = static_cast<CHAR*>(iov[i].iov_base) + skip;
      count++;
      if (batch[count - 1].len != left) break;
    }
    DWORD sent = 0;
    if (WSASend(skt->socket_fd, batch, count, &sent, 0, nullptr, nullptr) != 0) {
      const int error = WSAGetLastError();
      if (error != WSAEWOULDBLOCK) {
        ret = SendFailure(skt, error);
        break;
      }
      const Ready ready = WaitFor(skt, Direction::kWrite, deadline);
      if (ready != Ready::kYes) {
        ret = ready == Ready::kTimedOut ? TimedOut(skt) : ERROR_SOCKET_SEND;
        break;
      }
      continue;
    }
    if (sent == 0) {
      ret = ERROR_SOCKET_SEND;
      break;
    }
    skt->sent_bytes += sent;
    total += sent;
    Advance(iov, iov_count, &index, &offset, sent);
  }
  if (nwrite) *nwrite = ret == 0 ? total : -1;
  return ret;
}

int fr_sync_socket_set_recv_timeout(FrBlockSyncSocket* skt, int64_t us) {
  return ApplyTimeout(skt, SO_RCVTIMEO, us, &skt->recv_timeout_us);
}

int64_t fr_sync_socket_get_recv_timeout(FrBlockSyncSocket* skt) { return skt->recv_timeout_us; }

int fr_sync_socket_set_send_timeout(FrBlockSyncSocket* skt, int64_t us) {
  return ApplyTimeout(skt, SO_SNDTIMEO, us, &skt->send_timeout_us);
}

int64_t fr_sync_socket_get_send_timeout(FrBlockSyncSocket* skt) { return skt->send_timeout_us; }

int64_t fr_sync_socket_get_recv_bytes(FrBlockSyncSocket* skt) { return skt->received_bytes; }

int64_t fr_sync_socket_get_send_bytes(FrBlockSyncSocket* skt) { return skt->sent_bytes; }

bool fr_sync_socket_is_never_timeout(FrBlockSyncSocket*, int64_t tm) { return tm == -1; }

int fr_sync_socket_wait_readable(FrBlockSyncSocket* skt, int ms) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(skt->socket_fd, &readable);
  timeval wait = {0, static_cast<long>(ms * 1000)};
  return select(static_cast<int>(skt->socket_fd) + 1, &readable, nullptr, nullptr, &wait);
}

SimpleSocketStream::SimpleSocketStream() : io(fr_sync_socket_new()) {}

SimpleSocketStream::~SimpleSocketStream() {
  fr_sync_socket_delete(io);
  io = nullptr;
}

bool SimpleSocketStream::never_times_out(int64_t timeout_us) {
  fr_assert(io);
  return fr_sync_socket_is_never_timeout(io, timeout_us);
}

FrBlockSyncSocket* SimpleSocketStream::io_handle() { return io; }

int SimpleSocketStream::open_socket() {
  fr_assert(io);
  return fr_sync_socket_open(io);
}

int SimpleSocketStream::connect_to(const char* ip, int port) {
  fr_assert(io);
  return fr_sync_socket_connect(io, ip, port);
}

int SimpleSocketStream::shutdown_socket() {
  if (io == nullptr) return 0;
  return fr_sync_socket_shutdown(io);
}

int SimpleSocketStream::wait_readable(int ms) {
  fr_assert(io);
  return fr_sync_socket_wait_readable(io, ms);
}

int SimpleSocketStream::read(void* buf, size_t size, int64_t* nread) {
  fr_assert(io);
  return fr_sync_socket_recv(io, buf, size, nread);
}

int64_t SimpleSocketStream::get_recv_bytes() {
  fr_assert(io);
  return fr_sync_socket_get_recv_bytes(io);
}

int64_t SimpleSocketStream::get_send_bytes() {
  fr_assert(io);
  return fr_sync_socket_get_send_bytes(io);
}

void SimpleSocketStream::set_recv_timeout(int64_t timeout_us) {
  fr_assert(io);
  fr_sync_socket_set_recv_timeout(io, timeout_us);
}

int64_t SimpleSocketStream::get_recv_timeout() {
  fr_assert(io);
  return fr_sync_socket_get_recv_timeout(io);
}

int SimpleSocketStream::read_fully(void* buf, size_t size, int64_t* nread) {
  fr_assert(io);
  return fr_sync_socket_recv_fully(io, buf, size, nread);
}

int SimpleSocketStream::write(void* buf, size_t size, int64_t* nwrite) {
  fr_assert(io);
  return fr_sync_socket_send(io, buf, size, nwrite);
}

int SimpleSocketStream::writev(const iovec* iov, int iov_count, int64_t* nwrite) {
  fr_assert(io);
  return fr_sync_socket_writev(io, iov, iov_count, nwrite);
}

void SimpleSocketStream::set_send_timeout(int64_t timeout_us) {
  fr_assert(io);
  fr_sync_socket_set_send_timeout(io, timeout_us);
}

int64_t SimpleSocketStream::get_send_timeout() {
  fr_assert(io);
  return fr_sync_socket_get_send_timeout(io);
}
