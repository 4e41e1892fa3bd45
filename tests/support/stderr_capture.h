// The standard error of a block of calls, captured in a file while the object lives.
#pragma once

#include <string>

namespace tvk::test {

class stderr_capture {
 public:
  stderr_capture();
  ~stderr_capture();
  stderr_capture(const stderr_capture&) = delete;
  stderr_capture& operator=(const stderr_capture&) = delete;
  // What was written so far.
  std::string text();

 private:
  int saved_ = -1;
  std::string path_;
};

}  // namespace tvk::test
