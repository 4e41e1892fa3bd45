// The host agent's registry directory and the value conversions its groups share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agentlib/registry.h"

// One attribute of a host object: every one is ENABLED.
struct host_attribute {
  const char* name;
  int size;
  int type;
  int access;
  std::size_t offset;          // of the value in the data area
  set_func handler = nullptr;  // none: the runtime stores what a station sets
};

// The descriptor at a position of the object's attributes.
inline ITEM_T* host_item(OBJECT_T* object, int index) { return object_items(object) + index; }

// "<foundation registry root>/host".
const char* host_directory();

// A floating-point value truncated to the attribute's range; out-of-range values stop at
// the range's ends.
int32_t host_to_i32(double value);
uint32_t host_to_u32(double value);

// Creates the object "<host directory>/<file>" in the agent's object list with the
// attributes of the table over a zeroed data area; NULL when it cannot be created.
OBJECT_T* host_create_object(const char* file, int parse_flag, int data_size,
                             const host_attribute* table, int count);
template <std::size_t N>
OBJECT_T* host_create_object(const char* file, int parse_flag, int data_size,
                             const host_attribute (&table)[N]) {
  return host_create_object(file, parse_flag, data_size, table, static_cast<int>(N));
}
