/*
 * Turns bytes into checksums and text and back, without allocating: callers supply each output
 * buffer. The CRC and the Base64 decoder work from 256-entry tables computed at compile time, so
 * there is no initialisation order to respect and no shared state that changes. The Base64 table
 * also classifies the bytes that end decoding, which lets one lookup serve as both translation and
 * loop test.
 */
#include "flowrelay/media/coding.h"

#include <array>

namespace {

constexpr uint32_t kCrcPolynomial = 0x04C11DB7;

constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t crc = i << 24;
    // Entry 1 starts as 01000000, reaches 80000000 after seven plain shifts, and the eighth shifts
    // that bit out and leaves the polynomial.
    for (int bit = 0; bit < 8; bit++) crc = (crc & 0x80000000u) ? (crc << 1) ^ kCrcPolynomial : crc << 1;
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();
static_assert(kCrcTable[1] == kCrcPolynomial, "entry 1 of a most-significant-first table is the polynomial");

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Marks of the decoder's map besides the 6-bit values.
constexpr uint8_t kBase64End = 0xFE;
constexpr uint8_t kBase64Error = 0xFF;

constexpr std::array<uint8_t, 256> make_base64_map() {
  std::array<uint8_t, 256> map{};
  for (auto& m : map) m = kBase64Error;
  for (uint8_t v = 0; v < 64; v++) map[static_cast<uint8_t>(kBase64Alphabet[v])] = v;
  map[0] = kBase64End;
  map['='] = kBase64End;
  return map;
}

constexpr std::array<uint8_t, 256> kBase64Map = make_base64_map();

bool is_hex_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

uint32_t fr_crc32_mpeg2(const uint8_t* bytes, int size) {
  uint32_t crc = 0xFFFFFFFFu;
  // The top byte of the remainder, mixed with the input byte, picks the entry that stands for
  // eight single-bit steps. With no input the result stays FFFFFFFF.
  for (int i = 0; i < size; i++) crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ bytes[i]) & 0xFF];
  return crc;
}

uint32_t fr_crc32(const void* data, int size) { return fr_crc32_mpeg2(static_cast<const uint8_t*>(data), size); }

char* fr_base64_encode(char* out, int out_size, const uint8_t* in, int in_size) {
  if (in_size >= 1073741823 || out_size < ((in_size + 2) / 3) * 4 + 1) return nullptr;
  char* dst = out;
  int i = 0;
  for (; i + 3 <= in_size; i += 3) {
    const uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    *dst++ = kBase64Alphabet[(v >> 18) & 0x3F];
    *dst++ = kBase64Alphabet[(v >> 12) & 0x3F];
    *dst++ = kBase64Alphabet[(v >> 6) & 0x3F];
    *dst++ = kBase64Alphabet[v & 0x3F];
  }
  // One byte left, such as 4D, gives the 6-bit values 19 and 16 and so "TQ=="; two bytes left give
  // three characters and one "=".
  if (i < in_size) {
    const bool two = i + 1 < in_size;
    const uint32_t v = (in[i] << 16) | (two ? in[i + 1] << 8 : 0);
    *dst++ = kBase64Alphabet[(v >> 18) & 0x3F];
    *dst++ = kBase64Alphabet[(v >> 12) & 0x3F];
    *dst++ = two ? kBase64Alphabet[(v >> 6) & 0x3F] : '=';
    *dst++ = '=';
  }
  *dst = '\0';
  return out;
}

int fr_base64_decode(uint8_t* out, const char* in, int out_size) {
  int written = 0;
  auto put = [&](uint32_t byte) {
    // Bytes that do not fit are dropped without an error, and the result counts only those stored.
    if (written < out_size) out[written++] = static_cast<uint8_t>(byte);
  };
  const auto* s = reinterpret_cast<const unsigned char*>(in);
  uint32_t group = 0;
  int count = 0;
  uint8_t mark;
  while ((mark = kBase64Map[*s]) < 64) {
    group = (group << 6) | mark;
    s++;
    if (++count == 4) {
      put(group >> 16);
      put(group >> 8);
      put(group);
      group = 0;
      count = 0;
    }
  }
  // Two characters hold 12 bits, of which the low 4 are filler: "TQ" gives 1232, and 1232 >> 4 is
  // 77, the byte 4D. Three characters hold 18 bits with 2 of filler. A single leftover character
  // holds less than a byte and yields nothing.
  if (count == 2) {
    put(group >> 4);
  } else if (count == 3) {
    put(group >> 10);
    put(group >> 2);
  }
  return mark == kBase64Error ? -1 : written;
}

int fr_hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int fr_hex_to_bytes(uint8_t* out, const char* text) {
  int count = 0;
  // A negative value means that no first digit is waiting for its partner. White space may also
  // stand between the two digits of a pair.
  int high = -1;
  for (const char* p = text;; p++) {
    while (is_hex_space(*p)) p++;
    const int v = fr_hex_digit_value(*p);
    if (v < 0) break;
    if (high < 0) {
      high = v;
      continue;
    }
    if (out != nullptr) out[count] = static_cast<uint8_t>((high << 4) | v);
    count++;
    high = -1;
  }
  return count;
}

int fr_ascii_toupper(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

uint32_t fr_byte_swap32(uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
}
