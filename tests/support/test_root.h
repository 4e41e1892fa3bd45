// A fresh installation root for one test: a private directory tree with the platform's
// stand-in commands, named by TVK_ROOT for the test's lifetime and removed afterwards.
#pragma once

#include <string>
#include <vector>

namespace tvk::test {

class test_root {
 public:
  // Without the commands, only the directory: for a process that never runs them (a fuzz
  // target, whose build holds nothing else to link in).
  explicit test_root(bool with_commands = true);
  ~test_root();
  test_root(const test_root&) = delete;
  test_root& operator=(const test_root&) = delete;

  const std::string& path() const { return path_; }
  // The real path of a system path under this root.
  std::string operator/(const std::string& system_path) const { return path_ + system_path; }

 private:
  std::string path_;
  std::string previous_;
  bool had_previous_ = false;
};

// The source and build directories of the project (from the test's environment).
std::string source_dir();
std::string build_dir();

// Writes a whole file (parent directories created; a symbolic link at the path is replaced,
// never written through); false on failure.
bool write_file(const std::string& path, const std::string& text);
// The whole file, or "" when it cannot be read.
std::string read_file(const std::string& path);

// Runs a program with arguments, waits for it; its exit status, or -1 when it did not exit.
int run_program(const std::vector<std::string>& argv);

}  // namespace tvk::test
