// MD5 digests (RFC 1321) for the host. MD5 is not collision-resistant: it names content, it
// does not protect it.
#pragma once

#include <windows.h>

#include <cstdint>

extern "C" {
// Each writes the 16-byte digest. The digest of the text's strlen bytes: 16; 0 for no text.
int MD5_String(const char* text, BYTE* digest);
// The digest of length bytes: 16; 0, with the digest untouched, for a negative length or null
// data behind a positive one.
int MD5_Buff(const BYTE* data, int length, BYTE* digest);
// The digest of the file's bytes: 0; -1, with the digest untouched, when it does not open or a
// read fails.
int MD5_File(const char* path, BYTE* digest);
}

struct MD5State {
  uint32_t count[2];  // message length in bits, low half first
  uint32_t state[4];  // chaining words A, B, C, D
  uint8_t buffer[64];
};

void MD5_InitContext(MD5State* context);
void MD5_AddData(MD5State* context, const BYTE* data, unsigned length);
// Writes the digest and returns 16.
int MD5_Finish(MD5State* context, BYTE* digest);

void MD5_EncodeWords(BYTE* out, const uint32_t* words, unsigned length);
void MD5_DecodeWords(uint32_t* words, const BYTE* in, unsigned length);
void MD5_TransformBlock(uint32_t state[4], const BYTE block[64]);
