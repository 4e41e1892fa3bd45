/*
 * Points descriptor 2 at a temporary file and back again, which also catches writes that bypass
 * stdio.
 */
#include "tests/support/stderr_capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/test_root.h"

namespace tvk::test {

stderr_capture::stderr_capture() {
  char name[] = "/tmp/tvk-stderr-XXXXXX";
  int fd = mkstemp(name);
  path_ = name;
  std::fflush(stderr);
  saved_ = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  close(fd);
}

std::string stderr_capture::text() {
  std::fflush(stderr);
  return read_file(path_);
}

stderr_capture::~stderr_capture() {
  // Flushed before switching back, or buffered text would reach the real standard error.
  std::fflush(stderr);
  dup2(saved_, STDERR_FILENO);
  close(saved_);
  unlink(path_.c_str());
}

}  // namespace tvk::test
