#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "flowrelay/media/portability.h"
#include "flowrelay/rtmp/transport.h"

// One TCP socket of the client library. Every call blocks its thread until it is done, its
// time-out or the exchange's deadline passes, or another thread calls fr_sync_socket_shutdown.
// The socket itself is non-blocking: the calls wait for it in short slices, so that a shutdown
// is seen at once on every platform (Winsock under wine does not end a send or receive already
// blocked when the socket is shut down from another thread).
class FrBlockSyncSocket {
 public:
  FrBlockSyncSocket();
  virtual ~FrBlockSyncSocket();

  FrBlockSyncSocket(const FrBlockSyncSocket&) = delete;
  FrBlockSyncSocket& operator=(const FrBlockSyncSocket&) = delete;

  SOCKET socket_fd;
  // Microseconds as last applied, -1 for none; below 1 ms means none as well.
  int64_t recv_timeout_us;
  int64_t send_timeout_us;
  int64_t received_bytes;
  int64_t sent_bytes;
  // Set by a shutdown from any thread; every later or waiting transfer fails.
  std::atomic<bool> shut_down;
  // Connected once: the destructor then closes gracefully, unless the socket was shut down or a
  // transfer timed out.
  bool connected;
  // A transfer timed out: the peer is stuck or hostile, and the close does not wait for it.
  bool timed_out;
  // The end of the exchange under way (FrSocketDeadline), which bounds every transfer until it
  // is lifted; the clock's largest value when there is none.
  std::chrono::steady_clock::time_point exchange_deadline;
};

// One deadline for every transfer on the socket while the object lives, timeout_us after its
// construction, so that the exchange it spans (a handshake, a command and its answer, one
// message) ends in time or with ERROR_SOCKET_TIMED_OUT: a peer that sends a byte now and then
// never lets a single receive time out. Below 1 ms is none; inside another one the earlier
// deadline holds. For the owning thread only; skt may be NULL.
class FrSocketDeadline {
 public:
  FrSocketDeadline(FrBlockSyncSocket* skt, int64_t timeout_us);
  ~FrSocketDeadline();

  FrSocketDeadline(const FrSocketDeadline&) = delete;
  FrSocketDeadline& operator=(const FrSocketDeadline&) = delete;

 private:
  FrBlockSyncSocket* skt_;
  std::chrono::steady_clock::time_point outer_;
};

FrBlockSyncSocket* fr_sync_socket_new();
// Closes the socket. A connected one that was not shut down first ends its side of the stream
// and waits for the peer to close its own, at most the receive time-out or a second, so that the
// peer gets every byte sent.
void fr_sync_socket_delete(FrBlockSyncSocket* skt);

int fr_sync_socket_open(FrBlockSyncSocket* skt);
// ip is dotted IPv4 text; the caller resolves names. No time-out bounds the connect, a shutdown
// ends it.
int fr_sync_socket_connect(FrBlockSyncSocket* skt, const char* ip, int port);
// Safe from any thread while another one is inside a call on the socket. Always 0.
int fr_sync_socket_shutdown(FrBlockSyncSocket* skt);

// At least one byte, at most size: 0, ERROR_SOCKET_RECV (closed, failed or shut down) or
// ERROR_SOCKET_TIMED_OUT, also once the exchange's deadline has passed with bytes waiting.
// *nread is the count, 0 on a close and -1 on another failure.
int fr_sync_socket_recv(FrBlockSyncSocket* skt, void* buf, size_t size, int64_t* nread);
// Exactly size bytes, each receive with its own time-out; *nread is untouched on failure.
int fr_sync_socket_recv_fully(FrBlockSyncSocket* skt, void* buf, size_t size, int64_t* nread);
// Every byte or ERROR_SOCKET_SEND / ERROR_SOCKET_TIMED_OUT, the send time-out (and the
// exchange's deadline) bounding the whole call. *nwrite is the count, -1 on failure; sent_bytes
// counts what went out either way.
int fr_sync_socket_send(FrBlockSyncSocket* skt, const void* buf, size_t size, int64_t* nwrite);
// As fr_sync_socket_send over the buffers in order, several to a system call.
int fr_sync_socket_writev(FrBlockSyncSocket* skt, const iovec* iov, int iov_count, int64_t* nwrite);

// Also turn send coalescing off. 0, or the Winsock error; the stored time-out is then unchanged.
int fr_sync_socket_set_recv_timeout(FrBlockSyncSocket* skt, int64_t us);
int64_t fr_sync_socket_get_recv_timeout(FrBlockSyncSocket* skt);
int fr_sync_socket_set_send_timeout(FrBlockSyncSocket* skt, int64_t us);
int64_t fr_sync_socket_get_send_timeout(FrBlockSyncSocket* skt);
int64_t fr_sync_socket_get_recv_bytes(FrBlockSyncSocket* skt);
int64_t fr_sync_socket_get_send_bytes(FrBlockSyncSocket* skt);
bool fr_sync_socket_is_never_timeout(FrBlockSyncSocket* skt, int64_t tm);
// select's result for readability (data or a close) within ms, which stays below 1000.
int fr_sync_socket_wait_readable(FrBlockSyncSocket* skt, int ms);

// The transport of one client connection over its own socket record.
class SimpleSocketStream : public IFrProtocolReaderWriter {
 public:
  SimpleSocketStream();
  ~SimpleSocketStream() override;

  SimpleSocketStream(const SimpleSocketStream&) = delete;
  SimpleSocketStream& operator=(const SimpleSocketStream&) = delete;

  bool never_times_out(int64_t timeout_us) override;
  // NULL when the record could not be allocated.
  virtual FrBlockSyncSocket* io_handle();
  virtual int open_socket();
  virtual int connect_to(const char* ip, int port);
  // From any thread.
  virtual int shutdown_socket();
  virtual int wait_readable(int ms);

  int read(void* buf, size_t size, int64_t* nread) override;
  int64_t get_recv_bytes() override;
  int64_t get_send_bytes() override;
  void set_recv_timeout(int64_t timeout_us) override;
  int64_t get_recv_timeout() override;
  int read_fully(void* buf, size_t size, int64_t* nread) override;
  int write(void* buf, size_t size, int64_t* nwrite) override;
  int writev(const iovec* iov, int iov_count, int64_t* nwrite) override;
  void set_send_timeout(int64_t timeout_us) override;
  int64_t get_send_timeout() override;

 private:
  FrBlockSyncSocket* io;
};
