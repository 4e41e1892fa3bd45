// Physical memory through the memory device "/dev/mem": the firmware's tables.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// open(2) of a system path through the device seam; 0 with the descriptor, or -1.
int open_file(const char* path, int flags, int* fd);

// Reads exactly size bytes at offset; 0, or -1 (a short read fails).
int read_buf(int fd, off_t offset, std::size_t size, void* buffer);

// Opens "/dev/mem", reads size bytes at the physical address, closes. 1 on success; 0
// after printing "open_file FAILED\n" or "read_buf FAILED\n".
int ReadPhysMem(std::uint32_t address, std::size_t size, void* buffer);

// The same without messages; 0 or -1.
int read_mem_range(std::uint32_t address, std::size_t size, void* buffer);

// A message of the hardware layer: on standard output, or a log line on standard error in
// the foundation build (whose host agent logs them).
void hw_message(const char* text);
