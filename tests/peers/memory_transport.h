// A transport over memory for the protocol's tests, fuzz target and benchmarks: reads deliver
// the bytes fed in (at most a set number per read, to cut them anywhere), writes append to one
// string and are logged call by call. The end of the input reads as a closed peer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "flowrelay/media/error.h"
#include "flowrelay/media/portability.h"
#include "peers/test_transport.h"

class MemoryTransport : public TestTransport {
 public:
  void Feed(const std::string& bytes) { input_ += bytes; }
  // Deliver the input again from its start once it has all been read.
  void Repeat(bool enabled) { repeat_ = enabled; }
  // At most n bytes per read; 0 for no limit.
  void MaxRead(size_t n) { max_read_ = n; }
  // What a read at the end of the input returns.
  void EndError(int error) { end_error_ = error; }
  // The write call with this index (0 for the first) and every later one fail with error.
  void FailWritesFrom(int index, int error) {
    fail_from_ = index;
    fail_error_ = error;
  }

  // Bytes the peer is taken to have sent before, for the received-byte count.
  void CountReceived(int64_t n) { recv_bytes_ += n; }

  size_t Unread() const { return input_.size() - input_pos_; }
  std::string& Sent() { return sent_; }
  // Byte count of each write or writev call that succeeded, in order.
  std::vector<int64_t>& Writes() { return writes_; }
  // Entry count of each writev call that succeeded.
  std::vector<int>& WritevEntries() { return writev_entries_; }
  int ReadCalls() const { return read_calls_; }

  int read(void* buf, size_t size, int64_t* nread) override {
    read_calls_++;
    if (input_pos_ == input_.size() && repeat_) input_pos_ = 0;
    if (input_pos_ == input_.size()) return end_error_;
    size_t n = std::min(size, input_.size() - input_pos_);
    if (max_read_ != 0) n = std::min(n, max_read_);
    std::memcpy(buf, input_.data() + input_pos_, n);
    input_pos_ += n;
    recv_bytes_ += static_cast<int64_t>(n);
    if (nread) *nread = static_cast<int64_t>(n);
    return 0;
  }

  int write(void* buf, size_t size, int64_t* nwrite) override {
    if (Failing()) return fail_error_;
    sent_.append(static_cast<const char*>(buf), size);
    return Written(static_cast<int64_t>(size), nwrite);
  }

  int writev(const iovec* iov, int iov_count, int64_t* nwrite) override {
    if (Failing()) return fail_error_;
    int64_t total = 0;
    for (int i = 0; i < iov_count; i++) {
      sent_.append(static_cast<const char*>(iov[i].iov_base), iov[i].iov_len);
      total += static_cast<int64_t>(iov[i].iov_len);
    }
    writev_entries_.push_back(iov_count);
    return Written(total, nwrite);
  }

  int64_t get_recv_bytes() override { return recv_bytes_; }
  int64_t get_send_bytes() override { return send_bytes_; }
  void set_recv_timeout(int64_t us) override { recv_timeout_ = us; }
  int64_t get_recv_timeout() override { return recv_timeout_; }
  void set_send_timeout(int64_t us) override { send_timeout_ = us; }
  int64_t get_send_timeout() override { return send_timeout_; }

 private:
  bool Failing() {
    const int index = write_calls_++;
    return fail_from_ >= 0 && index >= fail_from_;
  }
  int Written(int64_t n, int64_t* nwrite) {
    writes_.push_back(n);
    send_bytes_ += n;
    if (nwrite) *nwrite = n;
    return 0;
  }

  std::string input_;
  size_t input_pos_ = 0;
  bool repeat_ = false;
  size_t max_read_ = 0;
  int end_error_ = ERROR_SOCKET_RECV;
  int fail_from_ = -1;
  int fail_error_ = ERROR_SOCKET_SEND;
  int write_calls_ = 0;
  int read_calls_ = 0;
  std::string sent_;
  std::vector<int64_t> writes_;
  std::vector<int> writev_entries_;
  int64_t recv_bytes_ = 0;
  int64_t send_bytes_ = 0;
  int64_t recv_timeout_ = -1;
  int64_t send_timeout_ = -1;
};
