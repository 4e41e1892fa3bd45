// The memory group "host/memory": physical memory size and paging space size and free,
// in megabytes, -1 where the platform does not tell.
#pragma once

#include <cstdint>

// Creates the object on its first call, finds it afterwards; refreshes the paging values
// and writes the object. 0, or -1 when the object is missing or cannot be created.
int do_memory();

// Forgets that the object was created (clean-up; tests start afresh).
void memory_reset();

// Megabytes (rounded) of memsize's first line, a decimal number of bytes; -1 when the line
// holds no number.
int32_t memsize_megabytes(const char* line);

// The numbers before "blocks available" and "blocks used" in a "swap -s" line; each found
// flag set when its number was there.
struct swap_summary {
  uint64_t available;
  uint64_t used;
  bool available_found;
  bool used_found;
};
swap_summary parse_swap_line(const char* line);
