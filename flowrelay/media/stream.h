#pragma once

#include <cstdint>
#include <string>

// True on a little-endian host; the byte-order code below is written for one.
bool fr_is_little_endian();

// The width (1 to 8) bytes at at as a big-endian number, and value's low width bytes written
// there, the most significant first.
uint64_t fr_get_be(const char* at, int width);
void fr_put_be(char* at, uint64_t value, int width);

// Big-endian cursor over memory that belongs to the caller; it never allocates or frees.
// Readers and writers assert require() for their own width: a caller tests require() first and
// reports its own error. Decoders check every length taken from the wire before they pass it
// here, since require() asserts on a negative length instead of refusing it.
class FrStream {
 public:
  FrStream();
  virtual ~FrStream();

  virtual int attach(char* bytes, int size);
  virtual char* base_ptr();
  virtual int total_size();
  virtual int offset();
  virtual bool empty();
  virtual bool require(int required_size);
  virtual void advance(int n);

  virtual int8_t read_int8();
  virtual int16_t read_int16_be();
  virtual int read_int24_be();
  virtual int read_int32_be();
  virtual int64_t read_int64_be();
  virtual std::string read_as_string(int len);
  virtual void read_into(char* data, int size);

  virtual void write_int8(int8_t value);
  virtual void write_int16_be(int16_t value);
  virtual void write_int32_be(int value);
  virtual void write_int24_be(int value);
  virtual void write_int64_be(int64_t value);
  virtual void write_from_string(std::string value);
  virtual void write_from(const char* data, int size);

 private:
  char* p;
  char* bytes;
  int size;
};

// Most-significant-first bit reader over a byte stream (not owned).
class FrBitStream {
 public:
  FrBitStream();
  virtual ~FrBitStream();

  virtual int attach(FrStream* stream);
  virtual bool exhausted();
  virtual int8_t next_bit();

 private:
  int8_t current_byte;
  uint8_t bits_left;
  FrStream* stream;
};

// Both return ERROR_BITSTREAM_EXHAUSTED instead of reading past the end, and never log.
int fr_read_one_bit(FrBitStream* stream, int8_t& v);
// Unsigned Exp-Golomb ue(v); at most 30 leading zero bits.
int fr_read_exp_golomb_ue(FrBitStream* stream, int& v);
