/*
 * Reads and writes big-endian values through a cursor over caller memory, and reads single bits on
 * top of that. FrStream must be attached before use; its typed readers and writers assert that
 * enough bytes remain, then move the shared cursor. FrBitStream takes whole bytes from a FrStream
 * and hands out their bits, so the byte cursor may be ahead of the bit position. The two free bit
 * readers turn the end of data into an error code.
 */
#include "flowrelay/media/stream.h"

#include <atomic>
#include <cstring>

#include "flowrelay/media/contract.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/log.h"

namespace {

// -1 means not probed yet. Threads racing on the first call store the same value, so relaxed
// ordering is enough.
std::atomic<int> little_endian_flag{-1};

}  // namespace

uint64_t fr_get_be(const char* at, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; i++) v = (v << 8) | static_cast<uint8_t>(at[i]);
  return v;
}

// Fills from the last byte backwards and drops higher bits: 0x01020304 with width 3 writes 02 03
// 04.
void fr_put_be(char* at, uint64_t value, int width) {
  for (int i = width - 1; i >= 0; i--) {
    at[i] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
}

bool fr_is_little_endian() {
  if (little_endian_flag.load(std::memory_order_relaxed) == -1) {
    int one = 1;
    little_endian_flag.store(*reinterpret_cast<uint8_t*>(&one), std::memory_order_relaxed);
  }
  return little_endian_flag.load(std::memory_order_relaxed) == 1;
}

FrStream::FrStream() : p(nullptr), bytes(nullptr), size(0) { fr_assert(fr_is_little_endian()); }

FrStream::~FrStream() = default;

// Both checks come before the fields change, so a refused attach keeps the earlier memory and
// cursor.
int FrStream::attach(char* b, int s) {
  int ret = ERROR_STREAM_ATTACH;
  if (b == nullptr) {
    fr_error("stream param bytes must not be NULL. ret=%d", ret);
    return ret;
  }
  if (s <= 0) {
    fr_error("stream param size must be positive. ret=%d", ret);
    return ret;
  }
  size = s;
  p = bytes = b;
  return 0;
}

char* FrStream::base_ptr() { return bytes; }

int FrStream::total_size() { return size; }

int FrStream::offset() { return static_cast<int>(p - bytes); }

bool FrStream::empty() { return bytes == nullptr || p >= bytes + size; }

bool FrStream::require(int required_size) {
  fr_assert(required_size >= 0);
  // Compares against the bytes left instead of adding to the offset, so a huge required_size
  // cannot overflow.
  return required_size <= size - static_cast<int>(p - bytes);
}

// Does no bounds check: callers test require() first. A negative n moves back.
void FrStream::advance(int n) {
  fr_assert(p);
  p += n;
}

int8_t FrStream::read_int8() {
  fr_assert(require(1));
  return static_cast<int8_t>(*p++);
}

int16_t FrStream::read_int16_be() {
  fr_assert(require(2));
  // The top bit becomes the sign, so FF FF reads as -1; callers wanting 0 to 65535 cast to
  // uint16_t.
  auto v = static_cast<int16_t>(static_cast<uint16_t>(fr_get_be(p, 2)));
  p += 2;
  return v;
}

int FrStream::read_int24_be() {
  fr_assert(require(3));
  // Three bytes never reach the sign bit of an int, so the result is 0 to 0xFFFFFF.
  auto v = static_cast<int>(fr_get_be(p, 3));
  p += 3;
  return v;
}

int FrStream::read_int32_be() {
  fr_assert(require(4));
  auto v = static_cast<int>(static_cast<uint32_t>(fr_get_be(p, 4)));
  p += 4;
  return v;
}

int64_t FrStream::read_int64_be() {
  fr_assert(require(8));
  auto v = static_cast<int64_t>(fr_get_be(p, 8));
  p += 8;
  return v;
}

std::string FrStream::read_as_string(int len) {
  fr_assert(require(len));
  std::string value(p, static_cast<size_t>(len));
  p += len;
  return value;
}

// The size parameter hides the member of that name; require() still measures against the member.
void FrStream::read_into(char* data, int size) {
  fr_assert(require(size));
  if (size > 0) std::memcpy(data, p, static_cast<size_t>(size));
  p += size;
}

void FrStream::write_int8(int8_t value) {
  fr_assert(require(1));
  *p++ = static_cast<char>(value);
}

void FrStream::write_int16_be(int16_t value) {
  fr_assert(require(2));
  fr_put_be(p, static_cast<uint16_t>(value), 2);
  p += 2;
}

void FrStream::write_int32_be(int value) {
  fr_assert(require(4));
  fr_put_be(p, static_cast<uint32_t>(value), 4);
  p += 4;
}

void FrStream::write_int24_be(int value) {
  fr_assert(require(3));
  fr_put_be(p, static_cast<uint32_t>(value), 3);
  p += 3;
}

void FrStream::write_int64_be(int64_t value) {
  fr_assert(require(8));
  fr_put_be(p, static_cast<uint64_t>(value), 8);
  p += 8;
}

// Writes the characters alone, with no length or terminator, so the reader must learn the length
// elsewhere.
void FrStream::write_from_string(std::string value) {
  fr_assert(require((int)value.length()));
  if (!value.empty()) std::memcpy(p, value.data(), value.length());
  p += value.length();
}

void FrStream::write_from(const char* data, int size) {
  fr_assert(require(size));
  if (size > 0) std::memcpy(p, data, static_cast<size_t>(size));
  p += size;
}

FrBitStream::FrBitStream() : current_byte(0), bits_left(0), stream(nullptr) {}

FrBitStream::~FrBitStream() = default;

int FrBitStream::attach(FrStream* s) {
  stream = s;
  return 0;
}

// Bits left in the current byte count even when the byte stream is at its end.
bool FrBitStream::exhausted() {
  if (bits_left > 0) return false;
  return stream->empty();
}

int8_t FrBitStream::next_bit() {
  if (bits_left == 0) {
    fr_assert(!stream->empty());
    current_byte = stream->read_int8();
    bits_left = 8;
  }
  // With 8 bits left the shift is 7, so 0xA0 yields 1, 0, 1 and then zeros.
  int8_t v = static_cast<int8_t>((static_cast<uint8_t>(current_byte) >> (bits_left - 1)) & 0x01);
  bits_left--;
  return v;
}

int fr_read_one_bit(FrBitStream* stream, int8_t& v) {
  if (stream->exhausted()) return ERROR_BITSTREAM_EXHAUSTED;
  v = stream->next_bit();
  return 0;
}

// The bits 00101 have two leading zeros, so v starts at 3 and the suffix 01 makes it 4. An error
// inside the suffix leaves a partial v, to be ignored.
int fr_read_exp_golomb_ue(FrBitStream* stream, int& v) {
  if (stream->exhausted()) return ERROR_BITSTREAM_EXHAUSTED;

  int leading_zeros = 0;
  for (;;) {
    if (stream->exhausted()) return ERROR_BITSTREAM_EXHAUSTED;
    if (stream->next_bit() != 0) break;
    leading_zeros++;
    // With at most 30 zeros the largest result is 2^31 - 2, which still fits an int.
    if (leading_zeros >= 31) return ERROR_BITSTREAM_EXHAUSTED;
  }

  v = static_cast<int>((1u << leading_zeros) - 1);
  for (int j = 0; j < leading_zeros; j++) {
    if (stream->exhausted()) return ERROR_BITSTREAM_EXHAUSTED;
    v += static_cast<int>(static_cast<unsigned>(stream->next_bit()) << (leading_zeros - 1 - j));
  }
  return 0;
}
