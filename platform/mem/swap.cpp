// swap -s: prints the summary of paging space in 512-byte blocks.
#include <cstdio>
#include <cstring>

#include "platform/mem/meminfo.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "-s") != 0) {
    std::fprintf(stderr, "Usage: swap -s\n");
    return 2;
  }
  static char text[16384];
  char line[160];
  int n = read_meminfo("/proc/meminfo", text, sizeof text);
  if (n < 0 ||
      format_swap_summary(text, static_cast<std::size_t>(n), line, sizeof line) < 0) {
    std::fprintf(stderr, "swap: cannot read /proc/meminfo\n");
    return 1;
  }
  std::fputs(line, stdout);
  return 0;
}
