// The tree removal, which keeps the build's registry root.
#include <glob.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "agentlib/build.h"
#include "agentlib/files.h"
#include "platform/root.h"

namespace fs = std::filesystem;

namespace {

int remove_one(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  return ec ? -1 : 0;
}

}  // namespace

int remove_tree(const char* path) {
  if (std::strcmp(path, tvk::build.registry_root) == 0) return 0;
  std::string full = tvk::rooted(path);
  const char* last = std::strrchr(path, '/');
  last = last ? last + 1 : path;
  if (std::strpbrk(last, "*?[") == nullptr) return remove_one(full);
  // A wildcard in the last component names every match, as the shell would expand it;
  // only that component is a pattern, the directory part is taken as it stands.
  std::string dir = full.substr(0, full.size() - std::strlen(last));
  glob_t found{};
  int result = 0;
  std::string pattern;
  for (char c : dir) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern += last;
  if (glob(pattern.c_str(), GLOB_NOSORT, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i)
      if (remove_one(found.gl_pathv[i]) != 0) result = -1;
  }
  globfree(&found);
  return result;
}
