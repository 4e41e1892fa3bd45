// Debug output of the web library captured in a file of the current test root, for tests
// that check what the library writes.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "tests/support/test_root.h"
#include "web/debug/debug.h"

namespace tvk::test {

// A page writer that appends to the std::string its context names.
inline int append_to_string(void* context, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char text[4096];
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  static_cast<std::string*>(context)->append(text);
  return n;
}

class debug_capture {
 public:
  // The system path of the file; the test root must outlive the capture.
  explicit debug_capture(const test_root& root,
                         std::string file = "/var/spool/torvek/wbem/cache/TESTCASE.bug")
      : root_(root), file_(std::move(file)) {
    DebugSupportClose();
    DebugSetCategoryForm("category=512&DebugByteLimit=0");
    DebugSupportOpen(nullptr, file_.c_str(), -1);
  }
  ~debug_capture() {
    DebugSupportClose();
    DebugSetCategoryForm("category=512&DebugByteLimit=0");
  }
  debug_capture(const debug_capture&) = delete;
  debug_capture& operator=(const debug_capture&) = delete;

  const std::string& file() const { return file_; }
  std::string real_path() const { return root_ / file_; }
  // The whole file, ring header included.
  std::string text() const { return read_file(real_path()); }

 private:
  const test_root& root_;
  std::string file_;
};

}  // namespace tvk::test
