#pragma once

#include <vector>

// Bytes that grow at the end and are dropped from the front; the elementary-stream payload of
// one MPEG-TS message.
class FrSimpleBuffer {
 public:
  FrSimpleBuffer();
  virtual ~FrSimpleBuffer();

  virtual int byte_count();
  // The first byte held, null when empty; valid until the next append or drop.
  virtual char* data_ptr();
  // A size of 0 or less drops nothing; the whole count or more empties the buffer.
  virtual void drop_front(int size);
  virtual void append_bytes(const char* bytes, int size);

 private:
  std::vector<char> data;
};
