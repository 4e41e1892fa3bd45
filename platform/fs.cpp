// The rooted file-system calls: each takes its path under the platform root and calls the
// C library with it.
#include "platform/fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/root.h"

namespace tvk {

// Each wrapper builds the rooted path and uses it within one expression, so a temporary string
// outlives the C library call that reads it. The library's result is returned unchanged, so
// callers test for -1 or null as usual. The mode counts only when flags ask for a file to be
// created.
int fs_open(const char* path, int flags, mode_t mode) {
  return ::open(rooted(path).c_str(), flags, mode);
}

std::FILE* fs_fopen(const char* path, const char* mode) {
  return std::fopen(rooted(path).c_str(), mode);
}

DIR* fs_opendir(const char* path) { return ::opendir(rooted(path).c_str()); }

int fs_unlink(const char* path) { return ::unlink(rooted(path).c_str()); }

int fs_stat(const char* path, struct stat* st) { return ::stat(rooted(path).c_str(), st); }

// Describes a symbolic link itself, where fs_stat follows it to its target.
int fs_lstat(const char* path, struct stat* st) { return ::lstat(rooted(path).c_str(), st); }

int fs_mkdir(const char* path, mode_t mode) { return ::mkdir(rooted(path).c_str(), mode); }

int fs_rmdir(const char* path) { return ::rmdir(rooted(path).c_str()); }

int fs_chmod(const char* path, mode_t mode) { return ::chmod(rooted(path).c_str(), mode); }

// Both names go through the root, so the move stays within one tree.
int fs_rename(const char* from, const char* to) {
  return std::rename(rooted(from).c_str(), rooted(to).c_str());
}

int fs_access(const char* path, int how) { return ::access(rooted(path).c_str(), how); }

int fs_chdir(const char* path) { return ::chdir(rooted(path).c_str()); }

}  // namespace tvk
