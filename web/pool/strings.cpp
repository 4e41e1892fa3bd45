// String utilities in pool memory, the request byte filters and Base64.
#include "web/pool/strings.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "web/pool/pool.h"

namespace {

// Copies, joins and encodes C strings into pool blocks, and filters or decodes request bytes in
// place. The functions that take a dst pointer build the new text in a block from this helper,
// hand the old one to pool_free_if_used and store the new pointer, so a text that is no pool block
// may be replaced too. The root and group go through by pointer because the pool writes newly made
// ones back. An allocation that fails stops the process, which is why no result is tested for
// null. Filters and decoders allocate nothing: their output is never longer than their input.
char* allocate(size_t size, uint32_t* pool, uint32_t* group, const char* file, int line) {
  return static_cast<char*>(TvkKrnoCallocMemory(pool, group, 1, size, file, line));
}

constexpr unsigned char FILTER_QUERY = 0x1;
constexpr unsigned char FILTER_URL = 0x2;

// Runs at compile time and gives each byte value its filter bits. Control bytes, the blank, 0x7F
// and everything above it are bad for both filters.
constexpr std::array<unsigned char, 256> make_filters() {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c <= 0x20; ++c) table[c] = FILTER_QUERY | FILTER_URL;
  // The counter is an int: an unsigned char could never pass 0xFF and the loop would not end.
  for (int c = 0x7F; c <= 0xFF; ++c) table[c] = FILTER_QUERY | FILTER_URL;
  for (unsigned char c : {'"', '<', '>', '[', ']', '^', '`', '{', '|', '}'})
    table[c] = FILTER_QUERY | FILTER_URL;
  // '#' and the backslash are bad in a URL only; a query keeps them.
  table['#'] = FILTER_URL;
  table['\\'] = FILTER_URL;
  return table;
}

// Index it with an unsigned char: a plain char above 0x7F may be negative and would read before
// the table.
constexpr std::array<unsigned char, 256> filters = make_filters();

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;  // outside the alphabet
}

}  // namespace

extern "C" {

char* CopyStringEx(char** dst, const char* src, uint32_t minimum, uint32_t* pool, uint32_t* group,
                   const char* file, int line) {
  if (dst == nullptr) return nullptr;
  // Copying a string onto itself ends here, so its block is neither moved nor freed.
  if (src == nullptr || src == *dst) return *dst;
  size_t length = std::strlen(src);
  // "abc" takes 4 bytes with a minimum of 0 and 16 with a minimum of 16; the rest stays zero from
  // the allocation.
  size_t size = length + 1 > minimum ? length + 1 : minimum;
  char* copy = allocate(size, pool, group, file, line);
  std::memcpy(copy, src, length + 1);
  // Freed only after the copy, because src may point into the old string.
  pool_free_if_used(*dst, file, line);
  *dst = copy;
  return *dst;
}

char* TvkKrnoCopyString(char** dst, const char* src, uint32_t* pool, uint32_t* group,
                        const char* file, int line) {
  return CopyStringEx(dst, src, 0, pool, group, file, line);
}

char* TvkKrnoConcatenateString(char** dst, const char* src, uint32_t* pool, uint32_t* group,
                               const char* file, int line) {
  if (dst == nullptr) return nullptr;
  // A null on either side counts as empty, so the caller gets a new string even when both are
  // null. The terminator is the zeroed last byte of the block.
  size_t old_length = *dst ? std::strlen(*dst) : 0;
  size_t add = src ? std::strlen(src) : 0;
  char* joined = allocate(old_length + add + 1, pool, group, file, line);
  if (old_length) std::memcpy(joined, *dst, old_length);
  if (add) std::memcpy(joined + old_length, src, add);
  // Both parts are copied by now, so src may be *dst itself, which doubles the text.
  pool_free_if_used(*dst, file, line);
  *dst = joined;
  return *dst;
}

char* TvkKrnoTranslateString(char** dst, const char* src, uint32_t* pool, uint32_t* group,
                             const char* file, int line) {
  // A null src leaves *dst as it is, whereas an empty one still moves the text to a new block.
  if (dst == nullptr || src == nullptr) return dst ? *dst : nullptr;
  std::string encoded;
  for (const char* p = src; *p; ++p) {
    if (*p == ' ') {
      encoded += '+';
    } else if (*p == '&' || *p == '=') {
      char hex[8];
      // '&' becomes "%2526" and '=' becomes "%253D": one decoding leaves "%26" and "%3D", still
      // escaped.
      std::snprintf(hex, sizeof hex, "%%25%02X", static_cast<unsigned char>(*p));
      encoded += hex;
    } else {
      encoded += *p;
    }
  }
  return TvkKrnoConcatenateString(dst, encoded.c_str(), pool, group, file, line);
}

char* DuplicateString(char** dst, const char* src, uint32_t* pool, uint32_t* group,
                      const char* file, int line) {
  if (dst == nullptr) return nullptr;
  // The old block goes before src is read, so src must not point into it; CopyStringEx works in
  // the other order. A null src just clears *dst.
  pool_free_if_used(*dst, file, line);
  *dst = src ? TvkKrnoDuplicateString(src, pool, group, file, line) : nullptr;
  return *dst;
}

char* TvkKrnoDuplicateString(const char* src, uint32_t* pool, uint32_t* group, const char* file,
                             int line) {
  if (src == nullptr) return nullptr;
  size_t length = std::strlen(src);
  char* copy = allocate(length + 1, pool, group, file, line);
  std::memcpy(copy, src, length + 1);
  return copy;
}

char* TvkKrnoTranslateEcbString(char* text, const char* separators) {
  if (text == nullptr) return text;
  bool plus = separators != nullptr && std::strchr(separators, '+') != nullptr;
  char* out = text;
  for (const char* in = text; *in;) {
    // The tests stop at the first that fails, so a '%' at the end of the text never reads past the
    // terminator.
    if (in[0] == '%' && std::isxdigit(static_cast<unsigned char>(in[1])) &&
        std::isxdigit(static_cast<unsigned char>(in[2]))) {
      char digits[3] = {in[1], in[2], '\0'};
      *out++ = static_cast<char>(std::strtoul(digits, nullptr, 16));
      in += 3;
    } else {
      *out++ = *in == '+' && plus ? ' ' : *in;
      ++in;
    }
  }
  *out = '\0';
  return text;
}

char* TvkKrnoSubString(const char* text, const char* pattern, int ignore_case) {
  if (text == nullptr || pattern == nullptr || pattern[0] == '\0') return nullptr;
  size_t n = std::strlen(pattern);
  for (const char* p = text; *p; ++p) {
    size_t i = 0;
    // Also stops at the end of the text; i then falls short of n and the rest counts as no match.
    for (; i < n && p[i]; ++i) {
      char a = p[i];
      char b = pattern[i];
      if (ignore_case) {
        a = static_cast<char>(std::tolower(static_cast<unsigned char>(a)));
        b = static_cast<char>(std::tolower(static_cast<unsigned char>(b)));
      }
      if (a != b) break;
    }
    if (i == n) return const_cast<char*>(p);
  }
  return nullptr;
}

int IsBadURLChar(unsigned char c) { return (filters[c] & FILTER_URL) != 0; }

int IsBadQueryChar(unsigned char c) { return (filters[c] & FILTER_QUERY) != 0; }

int FilterBuffer(char* text, int url) {
  if (text == nullptr) return 0;
  unsigned char mask = url ? FILTER_URL : FILTER_QUERY;
  char* out = text;
  for (const char* in = text; *in; ++in)
    if ((filters[static_cast<unsigned char>(*in)] & mask) == 0) *out++ = *in;
  *out = '\0';
  return static_cast<int>(out - text);
}

int Base64Decode(const char* text, char* out, int size) {
  if (text == nullptr || out == nullptr || size <= 0) return -1;
  // A last group of fewer than four characters is dropped.
  size_t length = std::strlen(text) & ~static_cast<size_t>(3);
  int written = 0;
  int padding = 0;
  // Each group needs room for three bytes and the NUL: a size of 4 takes one group, a smaller size
  // gives an empty result.
  for (size_t i = 0; i < length && written + 4 <= size; i += 4) {
    const char* g = text + i;
    if (g[0] == '=' || g[1] == '=') {
      out[written] = '\0';
      return -1;
    }
    uint32_t bits = static_cast<uint32_t>(base64_value(g[0]) << 18 | base64_value(g[1]) << 12 |
                                          base64_value(g[2]) << 6 | base64_value(g[3]));
    // Read the group before writing: text and out may be one buffer.
    bool end = g[2] == '=' || g[3] == '=';
    // "TWE=" gives the bytes 4D 61 00: three are written, one is padding, and the result is 2.
    if (end) padding = g[2] == '=' ? 2 : 1;
    out[written++] = static_cast<char>(bits >> 16);
    out[written++] = static_cast<char>(bits >> 8);
    out[written++] = static_cast<char>(bits);
    if (end) break;
  }
  out[written] = '\0';
  return written - padding;
}

}  // extern "C"
