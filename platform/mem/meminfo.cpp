// Memory reports from /proc/meminfo lines of the form "Name:   value kB".
#include "platform/mem/meminfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

// Walks the text line by line and stops at the first line where a colon directly follows the key,
// so "Swap" does not match "SwapTotal:". *kb is written only on success.
int meminfo_value(const char* text, std::size_t n, const char* key, uint64_t* kb) {
  std::size_t key_len = std::strlen(key);
  std::size_t pos = 0;
  while (pos < n) {
    const char* line = text + pos;
    const void* nl = std::memchr(line, '\n', n - pos);
    std::size_t len = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - line)
                         : n - pos;
    // The length test comes first because it keeps line[key_len] inside the line; the text is
    // bounded by n, not by a NUL.
    if (len > key_len && std::memcmp(line, key, key_len) == 0 && line[key_len] == ':') {
      std::size_t i = key_len + 1;
      while (i < len && line[i] == ' ') ++i;
      if (i == len || line[i] < '0' || line[i] > '9') return -1;
      uint64_t value = 0;
      for (; i < len && line[i] >= '0' && line[i] <= '9'; ++i)
        value = value * 10 + static_cast<uint64_t>(line[i] - '0');
      *kb = value;
      return 0;
    }
    // After a last line without a newline this gives n + 1, which still ends the loop.
    pos += len + 1;
  }
  return -1;
}

namespace {

int fitted(int written, std::size_t size) {
  // snprintf returns the length it wanted without the NUL, so a result equal to size already means
  // a cut character.
  if (written < 0 || static_cast<std::size_t>(written) >= size) return -1;
  return written;
}

}  // namespace

int format_memsize(const char* text, std::size_t n, char* out, std::size_t size) {
  uint64_t total = 0;
  if (size == 0 || meminfo_value(text, n, "MemTotal", &total) != 0) return -1;
  // The file counts in kB: 2048 is printed as 2097152.
  return fitted(std::snprintf(out, size, "%llu\n",
                              static_cast<unsigned long long>(total * 1024)), size);
}

int format_swap_summary(const char* text, std::size_t n, char* out, std::size_t size) {
  uint64_t total = 0, free = 0;
  if (size == 0 || meminfo_value(text, n, "SwapTotal", &total) != 0 ||
      meminfo_value(text, n, "SwapFree", &free) != 0)
    return -1;
  // 1 kB is two 512-byte blocks.
  unsigned long long used = total > free ? (total - free) * 2 : 0;
  // With total 1000 and free 400, the report gives 1200 blocks used and 800 available.
  unsigned long long available = free * 2;
  return fitted(std::snprintf(out, size,
                              "total: %llu allocated + 0 reserved = %llu blocks used, "
                              "%llu blocks available\n",
                              used, used, available), size);
}

int read_meminfo(const char* path, char* out, std::size_t size) {
  if (size == 0) return -1;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t have = 0;
  ssize_t got;
  // One byte stays reserved for the NUL. A read may return less than asked, so reading goes on
  // until nothing more comes or the buffer is full.
  while (have + 1 < size && (got = ::read(fd, out + have, size - 1 - have)) > 0)
    have += static_cast<std::size_t>(got);
  ::close(fd);
  out[have] = '\0';
  return static_cast<int>(have);
}
