// Reading the array controllers' replies: texts of a fixed width, cut to the model's field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/dev/le.h"

// Copies the text of width bytes at field (up to its first NUL) into out, cut to fit
// out_size with its NUL.
inline void fca_reply_text(char* out, std::size_t out_size, const std::uint8_t* field, std::size_t width) {
  std::size_t n = 0;
  while (n < width && n + 1 < out_size && field[n] != 0) ++n;
  std::memcpy(out, field, n);
  out[n] = '\0';
}

template <std::size_t N>
void fca_reply_text(char (&out)[N], const std::uint8_t* field, std::size_t width) {
  fca_reply_text(out, N, field, width);
}

// Megabytes of blocks of block_size bytes; 0 for a block size of 0.
inline std::uint32_t fca_megabytes(std::uint32_t blocks, std::uint32_t block_size) {
  std::uint32_t per_megabyte = block_size != 0 ? 1048576u / block_size : 0;
  return per_megabyte != 0 ? blocks / per_megabyte : 0;
}
