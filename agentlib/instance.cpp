// Path parts, instance suffixes and the successor search.
#include "agentlib/instance.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agentlib/files.h"

// Takes registry paths and file names apart and finds the instance that follows a given one.
// find_index_suffix decides where a suffix starts; strip_index keeps what precedes it and
// parse_index reads what follows. next_instance applies both to each directory entry, strip_index
// first because parse_index cuts the name. strip_index and next_instance return static storage
// that their next call overwrites.
char* path_part(char* path, int mode) {
  char* last = std::strrchr(path, '/');
  if (mode == -1) {
    if (last)
      *last = '\0';
    else
      path[0] = '\0';
    return path;
  }
  if (mode == 0) return last ? last + 1 : path;
  if (last == nullptr || last == path) return path;
  // Looks for the slash before the last one: "/a/b/c" gives "b/c".
  for (char* p = last - 1; p >= path; --p)
    if (*p == '/') return p + 1;
  return path;
}

int format_index(char* buffer, std::size_t size, const int* numbers, int count) {
  if (size == 0) return 0;
  buffer[0] = '\0';
  std::size_t used = 0;
  for (int i = 0; i < count && i < 80; ++i) {
    int n = std::snprintf(buffer + used, size - used, ".%d", numbers[i]);
    // snprintf returns the length it needed, so a result that reaches the remaining size means the
    // number was cut.
    if (n < 0 || static_cast<std::size_t>(n) >= size - used) {
      buffer[used] = '\0';  // no partial number
      break;
    }
    used += static_cast<std::size_t>(n);
  }
  return 0;
}

const char* find_index_suffix(const char* text) {
  // Dots before other characters belong to the name: "cpu.cfg.1.2" gives "1.2".
  for (const char* dot = std::strchr(text, '.'); dot; dot = std::strchr(dot + 1, '.'))
    if (std::isdigit(static_cast<unsigned char>(dot[1])) || dot[1] == '-') return dot + 1;
  return nullptr;
}

const char* strip_index(const char* file_name) {
  static char base[256];
  std::size_t n = strnlen(file_name, sizeof base - 1);
  // suffix - 1 is the dot itself, so "disk.1.2" keeps 4 characters.
  if (const char* suffix = find_index_suffix(file_name))
    n = std::min(n, static_cast<std::size_t>(suffix - 1 - file_name));
  std::memcpy(base, file_name, n);
  base[n] = '\0';
  return base;
}

int parse_index(int* numbers, int capacity, char* name, int* count) {
  char* piece = const_cast<char*>(find_index_suffix(name));
  *count = 0;
  if (piece == nullptr) return -1;
  while (piece && *count < capacity) {
    char* dot = std::strchr(piece, '.');
    if (dot) *dot = '\0';
    numbers[(*count)++] = std::atoi(piece);
    piece = dot ? dot + 1 : nullptr;
  }
  return 0;
}

int compare_index(const int* a, const int* b, int n) {
  for (int i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] - b[i] < 0 ? -1 : 1;
  return 0;
}

const int* next_instance(const char* object_path, const int* numbers, int count) {
  constexpr int none = 268435455;  // 2^28 - 1: above every instance number in use
  static int best[max_search_index];
  int bound[max_search_index];
  for (int i = 0; i < max_search_index; ++i) {
    best[i] = none;
    // Missing numbers become -1, which sorts below instance 0, so an empty bound lets ".0"
    // qualify.
    bound[i] = i < count ? numbers[i] : -1;
  }
  std::string dir(object_path);
  std::size_t slash = dir.rfind('/');
  std::string base = slash == std::string::npos ? dir : dir.substr(slash + 1);
  dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);

  char entry[256];
  DIR* handle = nullptr;
  while (next_dir_entry(dir.c_str(), entry, sizeof entry, &handle) == 0) {
    if (base != strip_index(entry)) continue;
    int found[max_search_index];
    int n = 0;
    if (parse_index(found, max_search_index, entry, &n) != 0) continue;
    for (int i = n; i < max_search_index; ++i) found[i] = -1;
    // Only the entry's own n numbers are compared. After bound 1, ".1.2" qualifies because 2 > -1;
    // after bound 1.2, ".1" ties on its single number and is passed over.
    if (compare_index(found, best, n) < 0 && compare_index(found, bound, n) > 0)
      std::memcpy(best, found, sizeof best);
  }
  return best[0] == none ? nullptr : best;
}
