/*
 * Gives a test its own directory through TVK_ROOT, with small helpers for files and programs. The
 * variable belongs to the whole process, so roots that overlap must end in reverse order for each
 * to restore the right value.
 */
#include "tests/support/test_root.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tvk::test {

std::string source_dir() {
  const char* dir = std::getenv("TVK_SOURCE_DIR");
  return dir ? dir : TVK_DEFAULT_SOURCE_DIR;
}

std::string build_dir() {
  const char* dir = std::getenv("TVK_BUILD_DIR");
  return dir ? dir : TVK_DEFAULT_BUILD_DIR;
}

int run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn() does not search PATH, so argv[0] has to be a path.
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

test_root::test_root(bool with_commands) {
  if (const char* old = std::getenv("TVK_ROOT")) {
    previous_ = old;
    // Kept apart from the value, so that a variable set to "" is not confused with an unset one.
    had_previous_ = true;
  }
  // mkdtemp() writes the final name into this array, so it must be writable.
  char templ[] = "/tmp/tvk-test-XXXXXX";
  if (mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
  if (with_commands && run_program({source_dir() + "/tools/mkroot", path_, build_dir()}) != 0)
    throw std::runtime_error("tools/mkroot failed for " + path_);
  // Set last: when the constructor throws, no destructor runs to restore the variable.
  setenv("TVK_ROOT", path_.c_str(), 1);
}

test_root::~test_root() {
  if (had_previous_)
    setenv("TVK_ROOT", previous_.c_str(), 1);
  else
    unsetenv("TVK_ROOT");
  std::error_code ec;
  // The error code keeps the destructor from throwing. Links are removed themselves, not the
  // programs they point to.
  std::filesystem::remove_all(path_, ec);
}

bool write_file(const std::string& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  // A root links the built programs into place: a test that writes one of those paths gets
  // a file of its own instead of overwriting the build's program.
  if (std::filesystem::is_symlink(path, ec)) std::filesystem::remove(path, ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tvk::test
