#pragma once

#include <cstdint>

// CRC-32/MPEG-2 of ISO/IEC 13818-1: polynomial 04C11DB7, most significant bit first, initial
// value all ones, no final XOR. The CRC of a PSI section taken over its own CRC field is 0.
uint32_t fr_crc32_mpeg2(const uint8_t* bytes, int size);
uint32_t fr_crc32(const void* data, int size);

// Base64 of RFC 4648 with "=" padding, zero-terminated: out, or null when out_size is below
// ((in_size + 2) / 3) * 4 + 1 or in_size is 1073741823 or more.
char* fr_base64_encode(char* out, int out_size, const uint8_t* in, int in_size);
// Decodes up to the first byte outside the alphabet (the zero terminator, "=" or another);
// never writes beyond out_size. The bytes written, or -1 when decoding ended at a byte that is
// neither the terminator nor "=".
int fr_base64_decode(uint8_t* out, const char* in, int out_size);
// Hexadecimal digit pairs of either case, white space skipped, up to the terminator or the first
// other character; an unpaired last digit is dropped. The bytes found; stored when out is given.
int fr_hex_to_bytes(uint8_t* out, const char* text);
// 0 to 15 for "0" to "9", "a" to "f" and "A" to "F"; -1 for any other character.
int fr_hex_digit_value(char c);

int fr_ascii_toupper(int c);
uint32_t fr_byte_swap32(uint32_t value);
