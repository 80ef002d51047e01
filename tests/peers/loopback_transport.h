// A blocking TCP transport to a test server on 127.0.0.1, for tests that run the protocol
// against a real peer. Sends loop until every byte is out; a receive of 0 bytes is the peer's
// close (1007), an elapsed time-out 1011.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>

#include "flowrelay/media/error.h"
#include "flowrelay/media/portability.h"
#include "peers/test_transport.h"

// Connect or Adopt must come before any transfer, and before the time-outs too, since these are
// set on the socket held at that moment. The object owns that socket, an adopted one included, and
// closes it.
class LoopbackTransport : public TestTransport {
 public:
  // Winsock counts its startups, so each transport can pair its own with the cleanup in the
  // destructor, whatever else in the process uses Winsock.
  LoopbackTransport() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~LoopbackTransport() override {
    if (fd_ != INVALID_SOCKET) closesocket(fd_);
    WSACleanup();
  }
  LoopbackTransport(const LoopbackTransport&) = delete;
  LoopbackTransport& operator=(const LoopbackTransport&) = delete;

  // 0, or the Winsock error of the socket or the connect.
  int Connect(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd_ == INVALID_SOCKET) return WSAGetLastError();
    BOOL on = TRUE;
    // Sends small writes at once instead of holding them back to join later ones.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket stays open after a failed connect; Close or the destructor releases it.
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return WSAGetLastError();
    return 0;
  }
  // Takes over a socket that a test server accepted.
  void Adopt(SOCKET accepted) { fd_ = accepted; }
  void Close() {
    if (fd_ != INVALID_SOCKET) closesocket(fd_);
    fd_ = INVALID_SOCKET;
  }

  // A single recv, so it may deliver fewer bytes than size. nread gets recv's own result, 0 or -1
  // on failure, so the return value has to be checked first.
  int read(void* buf, size_t size, int64_t* nread) override {
    const int n = recv(fd_, static_cast<char*>(buf), static_cast<int>(size), 0);
    if (nread) *nread = n;
    if (n > 0) {
      recv_bytes_ += n;
      return 0;
    }
    // The last error is looked at only when recv failed: after a peer's close (0) it could be left
    // over from an earlier call.
    if (n < 0 && WSAGetLastError() == WSAETIMEDOUT) return ERROR_SOCKET_TIMED_OUT;
    return ERROR_SOCKET_RECV;
  }

  int write(void* buf, size_t size, int64_t* nwrite) override {
    int ret = SendAll(static_cast<const char*>(buf), size);
    if (ret == 0 && nwrite) *nwrite = static_cast<int64_t>(size);
    return ret;
  }

  // Each entry goes out through its own sends, in order. When one fails, the earlier ones are
  // already with the peer and nwrite is left untouched.
  int writev(const iovec* iov, int iov_count, int64_t* nwrite) override {
    int64_t total = 0;
    for (int i = 0; i < iov_count; i++) {
      int ret = SendAll(static_cast<const char*>(iov[i].iov_base), iov[i].iov_len);
      if (ret != 0) return ret;
      total += static_cast<int64_t>(iov[i].iov_len);
    }
    if (nwrite) *nwrite = total;
    return 0;
  }

  int64_t get_recv_bytes() override { return recv_bytes_; }
  int64_t get_send_bytes() override { return send_bytes_; }

  void set_recv_timeout(int64_t us) override {
    recv_timeout_ = us;
    SetTimeout(SO_RCVTIMEO, us);
  }
  int64_t get_recv_timeout() override { return recv_timeout_; }
  void set_send_timeout(int64_t us) override {
    send_timeout_ = us;
    SetTimeout(SO_SNDTIMEO, us);
  }
  int64_t get_send_timeout() override { return send_timeout_; }

 private:
  int SendAll(const char* p, size_t size) {
    while (size > 0) {
      const int n = send(fd_, p, static_cast<int>(size), 0);
      if (n <= 0) return n < 0 && WSAGetLastError() == WSAETIMEDOUT ? ERROR_SOCKET_TIMED_OUT : ERROR_SOCKET_SEND;
      p += n;
      size -= static_cast<size_t>(n);
      // Counted piece by piece, so get_send_bytes includes the part of a write that went out
      // before it failed.
      send_bytes_ += n;
    }
    return 0;
  }
  void SetTimeout(int option, int64_t us) {
    // Winsock takes milliseconds, and 0 means wait without limit, which is what a negative value
    // asks for: 10,000,000 us becomes 10,000 ms, and -1 becomes 0.
    const DWORD ms = us < 0 ? 0 : static_cast<DWORD>(us / 1000);
    setsockopt(fd_, SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof ms);
  }

  SOCKET fd_ = INVALID_SOCKET;
  int64_t recv_bytes_ = 0;
  int64_t send_bytes_ = 0;
  int64_t recv_timeout_ = -1;
  int64_t send_timeout_ = -1;
};
