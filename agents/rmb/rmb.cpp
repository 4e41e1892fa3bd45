// The board agent's registry directory, debug lines and object creation.
#include "agents/rmb/rmb.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "agentlib/agent/runtime.h"
#include "agentlib/build.h"
#include "agentlib/log.h"
#include "agentlib/registry.h"

// Builds registry objects from attribute tables and finds them again by name. rmb_create_row forms
// a "family.N" file name and passes it to rmb_create_object, which places it under rmb_directory;
// rmb_find_row must form the same ending.
int rmb_debug = 0;

const char* rmb_directory() {
  // Built once and kept for the process, so the returned pointer stays valid.
  static const std::string dir = std::string(tvk::build.registry_root) + "/vqmb";
  return dir.c_str();
}

void rmb_trace(const char* format, ...) {
  if (!rmb_debug) return;
  char line[512];
  va_list args;
  va_start(args, format);
  // Longer lines are cut to 511 characters.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  write_log(stderr, "%s", line);
}

OBJECT_T* rmb_create_object(const char* file, int parse_flag, int data_size,
                            const rmb_attribute* table, int count) {
  char path[OBJECT_PATH_SIZE];
  // A path that would be cut is refused before an object number is taken.
  if (std::snprintf(path, sizeof path, "%s/%s", rmb_directory(), file) >=
      static_cast<int>(sizeof path))
    return nullptr;
  OBJECT_T* object =
      create_object(&object_list, next_object_id(), path, parse_flag, data_size, count);
  if (object == nullptr) return nullptr;
  ITEM_T* items = object_items(object);
  char* data = object_data(object);
  // Each item points into the object's data at its table offset, so data_size must cover the
  // furthest offset plus size; nothing here checks it.
  for (int i = 0; i < count; ++i)
    define_item(i, &items[i], table[i].name, table[i].size, table[i].type, table[i].access,
                ENABLED, data + table[i].offset, table[i].handler);
  return object;
}

OBJECT_T* rmb_create_row(const char* family, int row, int data_size, const rmb_attribute* table,
                         int count) {
  char file[64];
  std::snprintf(file, sizeof file, "%s.%d", family, row);
  return rmb_create_object(file, 1, data_size, table, count);
}

OBJECT_T* rmb_find_row(const char* family, int row) {
  char name[64];
  std::snprintf(name, sizeof name, "vqmb/%s.%d", family, row);
  return find_object(&object_list, 0, name);
}
