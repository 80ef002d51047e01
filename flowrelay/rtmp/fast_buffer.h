#pragma once

#include <cstdint>

class IFrBufferReader;

// Hears of every read of a receive buffer while merged reading is on.
class IMergeReadHandler {
 public:
  virtual ~IMergeReadHandler() = default;
  virtual void on_bytes_read(int64_t nread) = 0;
};

// Receive buffer of one connection: bytes are taken by pointer, and the storage moves only
// when the free space at its end is short. A pointer from take_bytes or read_pointer is valid
// until the next fill_at_least or set_capacity.
class FrFastBuffer {
 public:
  FrFastBuffer();
  virtual ~FrFastBuffer();

  FrFastBuffer(const FrFastBuffer&) = delete;
  FrFastBuffer& operator=(const FrFastBuffer&) = delete;

  virtual int unread_size();
  virtual char* read_pointer();
  // Grows the storage up to the limit; a smaller size changes nothing.
  virtual void set_capacity(int size);
  virtual char take_byte();
  virtual char* take_bytes(int size);
  // A negative size gives back bytes already taken.
  virtual void skip_bytes(int size);
  // At least required_size unread bytes, reading from reader as needed: 0, the reader's error
  // unchanged, or ERROR_READ_BUFFER_OVERFLOW when the storage cannot hold them.
  virtual int fill_at_least(IFrBufferReader* reader, int required_size);
  virtual void set_merged_read(bool enabled, IMergeReadHandler* handler);

 private:
  bool merged_read;
  IMergeReadHandler* handler;
  char* p;
  char* end;
  char* buffer;
  int capacity;
};

// Size of a new receive buffer, and the most set_capacity grows it to.
constexpr int FR_FAST_BUFFER_INITIAL_SIZE = 131072;
constexpr int FR_FAST_BUFFER_MAX_SIZE = 262144;
