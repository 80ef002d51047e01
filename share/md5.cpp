// MD5 as RFC 1321 defines it.
#include "share/md5.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned kPiece = 1024;

// n has to stay within 1 to 31, because a shift by 32 is undefined; the shifts in kShift run from
// 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) { return x << n | x >> (32 - n); }

// The sine table T[1..64] and the per-step shifts of the four rounds.
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

}  // namespace

// length counts bytes, not words, and has to be a multiple of 4. Words are stored low byte first
// whatever the machine's own order.
void MD5_EncodeWords(BYTE* out, const uint32_t* words, unsigned length) {
  for (unsigned i = 0, j = 0; j < length; ++i, j += 4) {
    out[j] = static_cast<BYTE>(words[i]);
    out[j + 1] = static_cast<BYTE>(words[i] >> 8);
    out[j + 2] = static_cast<BYTE>(words[i] >> 16);
    out[j + 3] = static_cast<BYTE>(words[i] >> 24);
  }
}

void MD5_DecodeWords(uint32_t* words, const BYTE* in, unsigned length) {
  for (unsigned i = 0, j = 0; j < length; ++i, j += 4)
    words[i] = static_cast<uint32_t>(in[j]) | static_cast<uint32_t>(in[j + 1]) << 8 |
               static_cast<uint32_t>(in[j + 2]) << 16 | static_cast<uint32_t>(in[j + 3]) << 24;
}

void MD5_TransformBlock(uint32_t state[4], const BYTE block[64]) {
  uint32_t x[16];
  MD5_DecodeWords(x, block, 64);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    // The round picks the mixing function and the order in which the 16 words are read. Step 17 is
    // in round 1: k is (5 * 17 + 1) % 16 = 6 and the shift is kShift[1][1] = 9.
    const int round = i / 16;
    uint32_t f;
    int k;
    switch (round) {
      case 0: f = (b & c) | (~b & d); k = i; break;
      case 1: f = (b & d) | (c & ~d); k = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; k = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); k = (7 * i) % 16; break;
    }
    const uint32_t rotated = b + Rotl(a + f + x[k] + kT[i], kShift[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = rotated;
  }
  // The block's result is added to the old state, not put in its place, so each digest depends on
  // all blocks before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// Has to run before the first MD5_AddData. The buffer needs no clearing, as only bytes already
// counted in count are used from it.
void MD5_InitContext(MD5State* context) {
  context->count[0] = context->count[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
}

void MD5_AddData(MD5State* context, const BYTE* data, unsigned length) {
  // The fill level of the buffer is not stored: it is the byte count modulo 64, so count and
  // buffer must change together.
  unsigned index = (context->count[0] >> 3) & 0x3F;
  const uint32_t bits = static_cast<uint32_t>(length) << 3;
  context->count[0] += bits;
  // A sum smaller than what was added has wrapped: 0xFFFFFFF8 plus 8 bits gives 0, and the carry
  // goes to the high half. The line below adds the three top bits that the shift by 3 dropped.
  if (context->count[0] < bits) ++context->count[1];
  context->count[1] += static_cast<uint32_t>(length) >> 29;

  const unsigned room = 64 - index;
  unsigned i = 0;
  // With 60 bytes buffered and 140 new ones, room is 4: the buffer is completed and hashed, two
  // blocks are hashed straight from data, and the last 8 bytes open the buffer again. Input
  // shorter than room is only appended.
  if (length >= room) {
    std::memcpy(&context->buffer[index], data, room);
    MD5_TransformBlock(context->state, context->buffer);
    for (i = room; i + 63 < length; i += 64) MD5_TransformBlock(context->state, &data[i]);
    index = 0;
  }
  if (length > i) std::memcpy(&context->buffer[index], &data[i], length - i);
}

int MD5_Finish(MD5State* context, BYTE* digest) {
  static const BYTE kPadding[64] = {0x80};
  BYTE bits[8];
  // The length is saved before the padding goes in, because MD5_AddData counts the padding as
  // well.
  MD5_EncodeWords(bits, context->count, 8);
  const unsigned index = (context->count[0] >> 3) & 0x3F;
  // The padding ends at byte 56 of a block, leaving 8 for the length. An index of 3 takes 53
  // bytes; an index of 56 has no room left and takes 64, which adds a block.
  MD5_AddData(context, kPadding, index < 56 ? 56 - index : 120 - index);
  MD5_AddData(context, bits, 8);
  MD5_EncodeWords(digest, context->state, 16);
  // The wipe removes the message's remains from the context, which needs MD5_InitContext before it
  // is used again.
  std::memset(context, 0, sizeof(*context));
  return 16;
}

int MD5_String(const char* text, BYTE* digest) {
  if (!text) return 0;
  return MD5_Buff(reinterpret_cast<const BYTE*>(text), static_cast<int>(std::strlen(text)), digest);
}

int MD5_Buff(const BYTE* data, int length, BYTE* digest) {
  if (!digest || length < 0 || (!data && length > 0)) return 0;
  MD5State context;
  MD5_InitContext(&context);
  int done = 0;
  // Empty input passes once with a piece of 0, skips MD5_AddData and still gets the valid digest
  // of an empty message.
  do {
    const unsigned piece = static_cast<unsigned>(length - done) < kPiece ? static_cast<unsigned>(length - done) : kPiece;
    if (piece > 0) MD5_AddData(&context, data + done, piece);
    done += static_cast<int>(piece);
  } while (done < length);
  return MD5_Finish(&context, digest);
}

int MD5_File(const char* path, BYTE* digest) {
  if (!path || !digest) return -1;
  FILE* file = std::fopen(path, "rb");
  if (!file) return -1;
  MD5State context;
  MD5_InitContext(&context);
  BYTE piece[kPiece];
  size_t n;
  while ((n = std::fread(piece, 1, sizeof(piece), file)) > 0) MD5_AddData(&context, piece, static_cast<unsigned>(n));
  // fread returns 0 both at the end and on an error, so the stream is asked which it was while it
  // is still open.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return -1;
  MD5_Finish(&context, digest);
  return 0;
}
