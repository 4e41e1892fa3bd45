// The standard equipment agent's shared state and object creation.
#include "agents/stdeq/stdeq.h"

#include <cstdio>
#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agentlib/build.h"

int sets_option = 0;
int reboot_enabled = 0;
int reboot_pending = 0;
std::int32_t eisa_unavailable = 0;
std::int32_t system_id_status = -1;
std::uint8_t system_board_id[5] = {};
char stdeq_dir[OBJECT_PATH_SIZE] = {};

// Must run before the first stdeq_create_object, which puts stdeq_dir in front of each file name
// it is given.
void stdeq_format_dir() {
  std::snprintf(stdeq_dir, sizeof stdeq_dir, "%s/%s", tvk::build.registry_root, "stdeq");
}

int stdeq_data_size(std::span<const stdeq_attribute> table) {
  int size = 0;
  for (const auto& a : table) size += a.size;
  return size;
}

OBJECT_T* stdeq_create_object(const char* file, int parse_flag,
                              std::span<const stdeq_attribute> table, int extra_bytes) {
  char path[OBJECT_PATH_SIZE];
  // snprintf returns the length it needed, so a result equal to the buffer size already means a
  // cut path; leaving here keeps an object from being created under a shortened name.
  if (std::snprintf(path, sizeof path, "%s/%s", stdeq_dir, file) >= static_cast<int>(sizeof path))
    return nullptr;
  OBJECT_T* object = create_object(&object_list, next_object_id(), path, parse_flag,
                                   stdeq_data_size(table) + extra_bytes, static_cast<int>(table.size()));
  if (object == nullptr) return nullptr;
  ITEM_T* items = object_items(object);
  char* value = object_data(object);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& a = table[i];
    define_item(static_cast<int>(i), &items[i], a.name, a.size, a.type, a.access, ENABLED, value,
                a.handler);
    // Sizes 4, 12 and 8 put the values at offsets 0, 4 and 16; extra_bytes then begin at 24, where
    // value ends up after the last attribute.
    value += a.size;
  }
  return object;
}

std::int32_t set_value_i32(const void* value) {
  std::int32_t v;
  // Copied bytewise because value may not be aligned for a 4-byte integer.
  std::memcpy(&v, value, sizeof v);
  return v;
}

int write_object(const OBJECT_T* object) { return log_data(object); }
