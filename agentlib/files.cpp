// Files and directories; copies with std::filesystem.
#include "agentlib/files.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/fs.h"
#include "platform/root.h"

namespace fs = std::filesystem;

// Wraps removal, copying, directory creation and directory listing in calls that return plain
// ints. Paths are resolved through the platform root, either by tvk::rooted before std::filesystem
// sees them or by passing them to the fs_ calls. The functions share no state; only next_dir_entry
// carries a position between calls, in the caller's handle.
int remove_file(const char* path) {
  tvk::fs_unlink(path);
  return 0;
}

int copy_dir_files(const char* from, const char* to) {
  std::error_code ec;
  fs::path target(tvk::rooted(to));
  int result = 0;
  for (fs::directory_iterator it(tvk::rooted(from), ec), end; !ec && it != end; it.increment(ec)) {
    // Each file gets its own error codes because ec ends the loop: one failed copy makes the
    // result -1, yet the remaining files are still copied.
    std::error_code kind;
    if (!it->is_regular_file(kind)) continue;
    std::error_code copy;
    fs::copy_file(it->path(), target / it->path().filename(),
                  fs::copy_options::overwrite_existing, copy);
    if (copy) result = -1;
  }
  return ec ? -1 : result;
}

int copy_file(const char* from, const char* to) {
  std::error_code ec;
  fs::path target(tvk::rooted(to));
  fs::path source(tvk::rooted(from));
  // Copying /a/x to an existing directory /b writes /b/x. The ec set here is overwritten by the
  // copy, which alone decides the result.
  if (fs::is_directory(target, ec)) target /= source.filename();
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  return ec ? -1 : 0;
}

int make_dirs(const char* path, int whole) {
  char work[256];
  std::size_t n = strnlen(path, sizeof work - 1);
  std::memcpy(work, path, n);
  work[n] = '\0';
  // Starting at 1 skips the root slash: "/a/b/c" creates /a and /a/b, and /a/b/c only when whole
  // is 1.
  for (std::size_t i = 1; i < n; ++i) {
    if (work[i] != '/') continue;
    work[i] = '\0';
    tvk::fs_mkdir(work, 0700);
    work[i] = '/';
  }
  if (whole == 1) tvk::fs_mkdir(work, 0700);
  return 0;
}

int next_dir_entry(const char* directory, char* name, std::size_t size, DIR** handle) {
  if (*handle == nullptr) {
    *handle = tvk::fs_opendir(directory);
    if (*handle == nullptr) return -1;
  }
  while (struct dirent* entry = readdir(*handle)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    // With size 0 the name is left untouched, but the entry is still consumed and reported.
    if (size > 0) {
      std::size_t len = strnlen(entry->d_name, size - 1);
      std::memcpy(name, entry->d_name, len);
      name[len] = '\0';
    }
    return 0;
  }
  closedir(*handle);
  *handle = nullptr;
  return -1;
}

int dir_is_empty(const char* directory) {
  DIR* dir = tvk::fs_opendir(directory);
  if (dir == nullptr) return 1;
  int empty = 1;
  while (struct dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      empty = 0;
      break;
    }
  }
  closedir(dir);
  return empty;
}

int copy_mem(void* destination, const void* source, int n) {
  // memmove allows the two ranges to overlap; a zero or negative n copies nothing and is still
  // returned.
  if (n > 0) std::memmove(destination, source, static_cast<std::size_t>(n));
  return n;
}
