/*
 * Reads and writes whole texts through raw descriptors. read_text_file opens a path and leaves the
 * loop to end of file to read_fd_text, write_text_file loops over partial writes, and both retry
 * calls that a signal interrupts.
 */
#include "platform/net/text_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tvk {

bool read_fd_text(int fd, std::string* text, std::size_t max) {
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buffer, static_cast<std::size_t>(n));
    // Tested after appending, so text may exceed max on failure; what it held before the call
    // counts too.
    if (text->size() > max) return false;
  }
}

bool read_text_file(const std::string& path, std::string* text) {
  text->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = read_fd_text(fd, text);
  ::close(fd);
  return ok;
}

bool write_text_file(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && !text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else text.remove_prefix(static_cast<std::size_t>(n));
  }
  // The descriptor is closed even after a failed write, and an error from close also counts as
  // failure.
  return ::close(fd) == 0 && ok;
}

}  // namespace tvk
