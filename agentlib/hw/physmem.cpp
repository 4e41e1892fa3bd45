// Physical memory reads: the memory device is opened, read and closed for every read.
#include "agentlib/hw/physmem.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include "agentlib/build.h"
#include "agentlib/log.h"
#include "platform/dev/dev.h"

namespace {

// Reads ranges of physical memory and supplies the open and read helpers beneath. read_memory
// keeps an open failure apart from a read failure; ReadPhysMem turns that into one of two
// messages, while read_mem_range folds both into -1.
constexpr const char* MEMORY_DEVICE = "/dev/mem";

// 1 read, 0 the device could not be opened, -1 it could not be read.
int read_memory(std::uint32_t address, std::size_t size, void* buffer) {
  int fd = -1;
  if (open_file(MEMORY_DEVICE, O_RDONLY, &fd) != 0) return 0;
  // The result is held in a variable so that the descriptor is closed on failure as well.
  int result = read_buf(fd, address, size, buffer) == 0 ? 1 : -1;
  tvk::dev_close(fd);
  return result;
}

}  // namespace

void hw_message(const char* text) {
  if (tvk::build.pkg == tvk::package::foundation) {
    write_log(stderr, "%s", text);
  } else {
    std::fputs(text, stdout);
    std::fflush(stdout);
  }
}

int open_file(const char* path, int flags, int* fd) {
  *fd = tvk::dev_open(path, flags);
  return *fd < 0 ? -1 : 0;
}

// Only an interrupted read is repeated. A short count is not continued, so buffer may be partly
// filled when -1 is returned.
int read_buf(int fd, off_t offset, std::size_t size, void* buffer) {
  ssize_t n;
  do {
    n = tvk::dev_pread(fd, buffer, size, offset);
  } while (n < 0 && errno == EINTR);
  return n >= 0 && static_cast<std::size_t>(n) == size ? 0 : -1;
}

int ReadPhysMem(std::uint32_t address, std::size_t size, void* buffer) {
  int result = read_memory(address, size, buffer);
  if (result == 0) hw_message("open_file FAILED\n");
  if (result < 0) hw_message("read_buf FAILED\n");
  return result > 0 ? 1 : 0;
}

int read_mem_range(std::uint32_t address, std::size_t size, void* buffer) {
  return read_memory(address, size, buffer) > 0 ? 0 : -1;
}
