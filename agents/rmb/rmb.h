// What the board agent's groups share: the registry directory, the debug switch and its
// lines, and the creation of a group's object from its attribute table.
#pragma once

#include <cstddef>

struct OBJECT_T;
struct ITEM_T;

// One attribute of a board object; every one is ENABLED.
struct rmb_attribute {
  const char* name;
  int size;
  int type;
  int access;
  std::size_t offset;  // of the value in the data area
  int (*handler)(int operation, OBJECT_T* object, ITEM_T* item, void* value) = nullptr;
};

// "<server registry root>/vqmb".
const char* rmb_directory();

// Option -d: debug lines on (1) or off (0).
extern int rmb_debug;
// A debug line through write_log to standard error, only while rmb_debug is on.
void rmb_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Creates "<registry directory>/<file>" in the agent's object list with the attributes of
// the table over a zeroed data area; NULL when it cannot be created.
OBJECT_T* rmb_create_object(const char* file, int parse_flag, int data_size,
                            const rmb_attribute* table, int count);
template <std::size_t N>
OBJECT_T* rmb_create_object(const char* file, int parse_flag, int data_size,
                            const rmb_attribute (&table)[N]) {
  return rmb_create_object(file, parse_flag, data_size, table, static_cast<int>(N));
}

// Row N of a family: the file "<family>.N" of the registry directory, whose suffix the
// runtime takes as the row's instance; found by the name "vqmb/<family>.N".
OBJECT_T* rmb_create_row(const char* family, int row, int data_size, const rmb_attribute* table,
                         int count);
template <std::size_t N>
OBJECT_T* rmb_create_row(const char* family, int row, int data_size, const rmb_attribute (&table)[N]) {
  return rmb_create_row(family, row, data_size, table, static_cast<int>(N));
}
OBJECT_T* rmb_find_row(const char* family, int row);
