// The host agent's registry directory and value conversions.
#include "agents/host/host.h"

#include <cstdio>
#include <string>

#include "agentlib/agent/runtime.h"
#include "agentlib/build.h"
#include "agentlib/registry.h"

// Creates objects under one host directory and clamps floating-point values to attribute ranges.
// host_create_object joins the directory and the file name, adds the object to object_list and
// binds each table entry to its place in the data area. The directory text is built on the first
// call and kept, so the returned pointer stays valid.
const char* host_directory() {
  static const std::string dir = std::string(tvk::build.registry_root) + "/host";
  return dir.c_str();
}

int32_t host_to_i32(double value) {
  // The negated comparison also sends NaN to the lower end.
  if (!(value > -2147483648.0)) return INT32_MIN;
  if (value >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(value);
}

uint32_t host_to_u32(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(value);
}

OBJECT_T* host_create_object(const char* file, int parse_flag, int data_size,
                             const host_attribute* table, int count) {
  char path[OBJECT_PATH_SIZE];
  // A path that would be cut is refused, not created under a shorter name.
  if (std::snprintf(path, sizeof path, "%s/%s", host_directory(), file) >=
      static_cast<int>(sizeof path))
    return nullptr;
  OBJECT_T* object =
      create_object(&object_list, next_object_id(), path, parse_flag, data_size, count);
  if (object == nullptr) return nullptr;
  ITEM_T* items = object_items(object);
  char* data = object_data(object);
  for (int i = 0; i < count; ++i)
    define_item(i, &items[i], table[i].name, table[i].size, table[i].type, table[i].access,
                ENABLED, data + table[i].offset, table[i].handler);
  return object;
}
