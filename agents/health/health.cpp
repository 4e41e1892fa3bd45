// The health agent's registry directory and the way its collectors make, find and rewrite
// their objects.
#include "agents/health/health.h"

#include <cstdio>
#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agentlib/build.h"

// Collectors build registry objects here from attribute tables, look them up by name, and save
// them when their bytes change. The directory must be formatted before an object is created,
// because creation prefixes it to the file name, while lookup uses the fixed "health/" prefix
// instead.
char registry_dir[OBJECT_PATH_SIZE] = "";

void health_format_dir() {
  std::snprintf(registry_dir, sizeof registry_dir, "%s/%s", tvk::build.registry_root, "health");
}

OBJECT_T* health_create(const char* file, int parse_flag, int data_size,
                        std::span<const health_attribute> table) {
  char path[OBJECT_PATH_SIZE];
  // snprintf returns the length it needed, so a result equal to the size already means a cut path.
  if (std::snprintf(path, sizeof path, "%s/%s", registry_dir, file) >= static_cast<int>(sizeof path))
    return nullptr;
  OBJECT_T* object = create_object(&object_list, next_object_id(), path, parse_flag, data_size,
                                   static_cast<int>(table.size()));
  if (object == nullptr) return nullptr;
  ITEM_T* items = object_items(object);
  char* data = object_data(object);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const health_attribute& a = table[i];
    // The item points into the object's own data at the attribute's offset, so setting the item
    // changes the bytes that get logged. The table position becomes the item index that set
    // handlers test.
    define_item(static_cast<int>(i), &items[i], a.name, a.size, a.type, a.access, ENABLED,
                data + a.offset, a.handler);
  }
  return object;
}

OBJECT_T* health_find(const char* name) {
  char full[OBJECT_NAME_SIZE + 1];
  if (std::snprintf(full, sizeof full, "health/%s", name) >= static_cast<int>(sizeof full))
    return nullptr;
  return find_object(&object_list, 0, full);
}

OBJECT_T* health_row(const char* name, int data_size, std::span<const health_attribute> table) {
  OBJECT_T* row = health_find(name);
  return row != nullptr ? row : health_create(name, 1, data_size, table);
}

int written_copy::write_if_changed(const OBJECT_T* object) {
  const char* data = object_data(const_cast<OBJECT_T*>(object));
  auto size = static_cast<std::size_t>(object->data_size);
  // The size is compared first, which keeps memcmp within the copy.
  if (bytes_.size() == size && std::memcmp(bytes_.data(), data, size) == 0) return 0;
  if (log_data(object) != 0) return -1;
  bytes_.assign(data, data + size);
  return 0;
}
