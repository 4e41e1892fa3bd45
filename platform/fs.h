// File-system calls on the system's own (unrooted) paths: each resolves its path through
// the platform root and otherwise behaves exactly as the C library call of the same name.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>

namespace tvk {

int fs_open(const char* path, int flags, mode_t mode = 0);
std::FILE* fs_fopen(const char* path, const char* mode);
DIR* fs_opendir(const char* path);
int fs_unlink(const char* path);
int fs_stat(const char* path, struct stat* st);
int fs_lstat(const char* path, struct stat* st);
int fs_mkdir(const char* path, mode_t mode);
int fs_rmdir(const char* path);
int fs_chmod(const char* path, mode_t mode);
int fs_rename(const char* from, const char* to);
int fs_access(const char* path, int how);
int fs_chdir(const char* path);

}  // namespace tvk
