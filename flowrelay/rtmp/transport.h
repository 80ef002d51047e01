#pragma once

#include <cstddef>
#include <cstdint>

// The gather-write record (base pointer, length) of the portability layer.
struct iovec;

// The stack never touches a socket: it reads and writes through these. Byte counts are signed
// 64-bit; time-outs are microseconds, -1 meaning none. The bases of the reader and writer sides
// are virtual, so one transport has one pair of byte counters.

class IFrBufferReader {
 public:
  virtual ~IFrBufferReader() = default;
  // Blocks until at least one byte has arrived and stores at most size bytes; a closed peer,
  // a failure and an elapsed time-out are errors, so a success never reports 0 bytes.
  virtual int read(void* buf, size_t size, int64_t* nread) = 0;
};

class IFrBufferWriter {
 public:
  virtual ~IFrBufferWriter() = default;
  // Both send everything or fail: an implementation loops over short sends. nwrite may be NULL.
  virtual int write(void* buf, size_t size, int64_t* nwrite) = 0;
  virtual int writev(const iovec* iov, int iov_count, int64_t* nwrite) = 0;
};

class IFrProtocolStatistic {
 public:
  virtual ~IFrProtocolStatistic() = default;
  // Totals since the transport was created, every byte counted once.
  virtual int64_t get_recv_bytes() = 0;
  virtual int64_t get_send_bytes() = 0;
};

class IFrProtocolReader : public virtual IFrBufferReader, public virtual IFrProtocolStatistic {
 public:
  virtual void set_recv_timeout(int64_t timeout_us) = 0;
  virtual int64_t get_recv_timeout() = 0;
  // Exactly size bytes, looping over partial receives, or the first error.
  virtual int read_fully(void* buf, size_t size, int64_t* nread) = 0;
};

class IFrProtocolWriter : public virtual IFrBufferWriter, public virtual IFrProtocolStatistic {
 public:
  virtual void set_send_timeout(int64_t timeout_us) = 0;
  virtual int64_t get_send_timeout() = 0;
};

class IFrProtocolReaderWriter : public virtual IFrProtocolReader, public virtual IFrProtocolWriter {
 public:
  // True exactly for -1.
  virtual bool never_times_out(int64_t timeout_us) = 0;
};
