// Hides a short text in a block of random noise, one 32-bit word per block byte, and recovers
// it. This is obfuscation, not encryption: anyone with this code reads the text back.
#pragma once

#include <cstdint>

// The block is 256 bytes; the text and its terminator start at this offset inside it.
constexpr int SCRAMBLE_BLOCK_SIZE = 256;
constexpr int SCRAMBLE_TEXT_OFFSET = 16;
constexpr int SCRAMBLE_TEXT_MAX = SCRAMBLE_BLOCK_SIZE - SCRAMBLE_TEXT_OFFSET - 1;

extern "C" {
// Writes 256 words (1024 bytes) to out; a text longer than 239 bytes is cut there, a null one
// is empty. Seeds the C run time's generator with the time in seconds. 1; 0 without out.
int EncBuff(const char* text, int* out);
// Recovers the text from 256 words into text, which holds up to 240 bytes with its terminator;
// words whose block holds no terminator in time give its first 239 text bytes. 1; 0 without
// words or text.
int DecBuff(const int* words, char* text);
}

uint32_t ScrambleByte(uint8_t b);
uint8_t UnscrambleByte(uint32_t w);
