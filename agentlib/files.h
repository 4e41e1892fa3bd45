// File and directory services on the system's paths (resolved through the platform root).
// Removal and copying run in-process: no path text ever reaches a shell.
#pragma once

#include <dirent.h>

#include <cstddef>

// unlink; 0 in every case.
int remove_file(const char* path);

// Removes the path and everything under it; the build's registry root (compared as text)
// is kept. A '*' or '?' in the last component removes every match. 0, or -1 when something
// that exists could not be removed.
int remove_tree(const char* path);

// Copies the regular files directly inside from into the directory to. 0 or -1.
int copy_dir_files(const char* from, const char* to);

// Copies the file from to the path to, or into to when it is a directory. 0 or -1.
int copy_file(const char* from, const char* to);

// Creates the directory of every '/' after the first character (mode 0700, failures
// ignored); with whole 1 also the whole path. Paths up to 255 characters; returns 0.
int make_dirs(const char* path, int whole);

// Directory iterator: a NULL *handle opens the directory (-1 when it cannot); each call
// copies the next name other than "." and ".." into name (size bytes) and returns 0; at the
// end the directory is closed, *handle is NULL again and the result is -1.
int next_dir_entry(const char* directory, char* name, std::size_t size, DIR** handle);

// 1 when the directory has no entry but "." and "..", or cannot be opened; else 0.
int dir_is_empty(const char* directory);

// Copies n bytes; returns n.
int copy_mem(void* destination, const void* source, int n);
