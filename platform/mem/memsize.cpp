// memsize: prints the machine's physical memory in bytes.
#include <cstdio>

#include "platform/mem/meminfo.h"

int main() {
  static char text[16384];
  char line[64];
  int n = read_meminfo("/proc/meminfo", text, sizeof text);
  if (n < 0 || format_memsize(text, static_cast<std::size_t>(n), line, sizeof line) < 0) {
    std::fprintf(stderr, "memsize: cannot read /proc/meminfo\n");
    return 1;
  }
  std::fputs(line, stdout);
  return 0;
}
