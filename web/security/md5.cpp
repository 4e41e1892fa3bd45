// MD5 after RFC 1321.
#include "web/security/md5.h"

#include <cstring>

#include "web/os/text.h"

namespace {

// Turns a message of any length into a 16-byte digest. MD5Init sets the starting state, MD5Update
// may then be called repeatedly with pieces of any size, and MD5Final pads the message and writes
// the result. The context carries the running state, the bit count and the bytes of a block not
// yet full; each full 64-byte block goes through transform. MD5Final leaves the context zeroed, so
// another message needs MD5Init first.
constexpr uint32_t sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
constexpr int shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The shift table gives n from 4 to 23, so neither shift reaches 32, which would be undefined.
uint32_t rotate(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void transform(uint32_t state[4], const unsigned char block[64]) {
  uint32_t x[16];
  // Words are put together low byte first, whatever the byte order of the machine.
  for (int i = 0; i < 16; ++i)
    x[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 | uint32_t(block[i * 4 + 2]) << 16 |
           uint32_t(block[i * 4 + 3]) << 24;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    int round = i / 16;
    uint32_t f;
    int k;
    switch (round) {
      case 0: f = (b & c) | (~b & d); k = i; break;
      // Each round reads all sixteen words in its own order: here i = 16, 17, 18 give k = 1, 6,
      // 11.
      case 1: f = (b & d) | (c & ~d); k = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; k = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); k = (7 * i) % 16; break;
    }
    // Unsigned sums wrap modulo 2^32, as the algorithm requires.
    uint32_t next = b + rotate(a + f + sines[i] + x[k], shifts[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

extern "C" {

void MD5Init(MD5_CTX* context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  context->bits = 0;
}

void MD5Update(MD5_CTX* context, const unsigned char* input, size_t length) {
  // The fill level is derived from the bit count, so it must be read before the count grows: after
  // 70 bytes, 560 bits give 6 bytes waiting.
  size_t used = (context->bits / 8) % 64;
  context->bits += uint64_t(length) * 8;
  while (length > 0) {
    size_t take = 64 - used < length ? 64 - used : length;
    std::memcpy(context->buffer + used, input, take);
    used += take;
    input += take;
    length -= take;
    // A block is processed as soon as it is full, so between calls the buffer holds at most 63
    // bytes.
    if (used == 64) {
      transform(context->state, context->buffer);
      used = 0;
    }
  }
}

void MD5Final(unsigned char digest[16], MD5_CTX* context) {
  // The count is saved first because the padding passes through MD5Update too and would be added
  // to it.
  uint64_t bits = context->bits;
  unsigned char length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (8 * i));
  static const unsigned char padding[64] = {0x80};
  size_t used = (bits / 8) % 64;
  // Padding stops at byte 56 of a block, leaving 8 for the length. With 3 bytes waiting it adds
  // 53; with 60 it adds 60 and runs into a second block. It is at least one byte, so the 0x80
  // marker is always written.
  MD5Update(context, padding, used < 56 ? 56 - used : 120 - used);
  MD5Update(context, length, 8);
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<unsigned char>(context->state[i / 4] >> (8 * (i % 4)));
  std::memset(context, 0, sizeof *context);
}

// Null text gives the digest of an empty message; out needs room for MD5_TEXT_SIZE characters.
void TvkKrnoMD5Buffer(const char* text, char* out) {
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const unsigned char*>(text ? text : ""), text ? std::strlen(text) : 0);
  unsigned char digest[16];
  MD5Final(digest, &context);
  for (int i = 0; i < 16; ++i) os_put_hex(out + 2 * i, digest[i], 2);
  out[32] = '\0';
}

}  // extern "C"
