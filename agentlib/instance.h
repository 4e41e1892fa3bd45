// Path parts and the instance suffixes of registry file names (".1.2", ".-1"), and the
// GETNEXT successor search over a registry directory.
#pragma once

#include <cstddef>

// On a writable path: mode -1 cuts the last component in place (from the last '/' on; an
// empty path when there is none) and returns the path; 0 the text after the last '/'; 1 the
// start of the last two components (the whole path when it has at most one '/').
char* path_part(char* path, int mode);

// ".%d" for each of at most 80 numbers into buffer (size bytes, never overrun); returns 0.
int format_index(char* buffer, std::size_t size, const int* numbers, int count);

// The base name of a registry file name: everything before its instance suffix. Static
// buffer.
const char* strip_index(const char* file_name);

// The first instance number of text: the character after the first '.' followed by a digit
// or '-'; NULL when there is none.
const char* find_index_suffix(const char* text);

// Splits the instance suffix of name into at most capacity numbers (atoi) and stores their
// count; 0, or -1 when name has no suffix. The name is cut in place, so pass a copy.
int parse_index(int* numbers, int capacity, char* name, int* count);

// 0 when the first n numbers are equal, else a - b at the first difference.
int compare_index(const int* a, const int* b, int n);

// Instance numbers per registry file name that the successor search considers.
inline constexpr int max_search_index = 5;

// The smallest instance of the object (registry path without suffix) greater than the
// given one, numbers compared one by one; with count 0 the smallest present. A static array
// of max_search_index numbers, or NULL when there is none.
const int* next_instance(const char* object_path, const int* numbers, int count);
