// MD5 message digests, and digests written as text: every password digest, record check and
// session token of the library is 32 upper-case hexadecimal digits.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t MD5_TEXT_SIZE = 33;  // 32 digits and the NUL

struct MD5_CTX {
  uint32_t state[4];
  uint64_t bits;  // message length so far
  unsigned char buffer[64];
};

extern "C" {

void MD5Init(MD5_CTX* context);
void MD5Update(MD5_CTX* context, const unsigned char* input, size_t length);
void MD5Final(unsigned char digest[16], MD5_CTX* context);

// The digest of the text's bytes (without its NUL) as 32 upper-case hex digits and a NUL.
void TvkKrnoMD5Buffer(const char* text, char* out);

}

