// The buffer scrambler.
#include "share/scrambler.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

// Turns each byte of a 256-byte block into one word and back. EncBuff fills the block with noise,
// lays the text over it and scrambles byte by byte; DecBuff reverses the words and ends the text
// at its NUL. Each word carries its own key, so decoding needs no shared state.
static_assert(sizeof(int) == 4, "a scrambled block is 256 words of 4 bytes");

namespace {

// A key that is a multiple of this is added to the byte, any other multiplies it.
constexpr uint32_t kKeyModulus = 3;

uint32_t Random7() { return static_cast<uint32_t>(std::rand()) & 0x7F; }

}  // namespace

// The low byte is noise, the next holds r and the upper half the result: byte 65 gives 71 with r 6
// and 325 with r 5. The largest result, 255 * 127 = 32385, fits 16 bits.
uint32_t ScrambleByte(uint8_t b) {
  const uint32_t filler = Random7();
  const uint32_t r = Random7();
  const uint32_t v = r % kKeyModulus == 0 ? b + r : b * r;
  return filler | r << 8 | v << 16;
}

uint8_t UnscrambleByte(uint32_t w) {
  const uint32_t r = (w >> 8) & 0xFF;
  const uint32_t v = (w >> 16) & 0xFFFF;
  // A key of 0 counts as a multiple of 3, so it never reaches the division.
  return static_cast<uint8_t>(r % kKeyModulus == 0 ? v - r : v / r);
}

int EncBuff(const char* text, int* out) {
  if (!out) return 0;
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  uint8_t szString[SCRAMBLE_BLOCK_SIZE];
  for (uint8_t& b : szString) b = static_cast<uint8_t>(Random7());
  const size_t length = text ? strnlen(text, SCRAMBLE_TEXT_MAX) : 0;
  if (length > 0) std::memcpy(szString + SCRAMBLE_TEXT_OFFSET, text, length);
  // The longest text puts this NUL at 16 + 239 = 255, the last byte of the block.
  szString[SCRAMBLE_TEXT_OFFSET + length] = 0;
  for (int i = 0; i < SCRAMBLE_BLOCK_SIZE; ++i) out[i] = static_cast<int>(ScrambleByte(szString[i]));
  return 1;
}

int DecBuff(const int* words, char* text) {
  if (!words || !text) return 0;
  uint8_t szInfo[SCRAMBLE_BLOCK_SIZE] = {};
  for (int i = 0; i < SCRAMBLE_BLOCK_SIZE; ++i) szInfo[i] = UnscrambleByte(static_cast<uint32_t>(words[i]));
  const char* start = reinterpret_cast<const char*>(szInfo + SCRAMBLE_TEXT_OFFSET);
  const size_t length = strnlen(start, SCRAMBLE_TEXT_MAX);
  std::memcpy(text, start, length);
  text[length] = '\0';
  return 1;
}
