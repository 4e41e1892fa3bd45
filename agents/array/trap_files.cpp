// Trap objects and the trap-file counters.
#include "agents/array/trap_files.h"

#include <cstdio>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agents/array/array.h"

namespace {

// Builds trap objects from attribute templates, sends them and numbers their files separately for
// each trap kind. The caller gets an object from make_trap_object, fills it by position with the
// setters and hands it to raise_trap_object, which frees it, so the pointer must not be used
// afterwards.
constexpr int trap_kinds = 5;
uint16_t counters[trap_kinds] = {};

}  // namespace

OBJECT_T* make_trap_object(std::span<const attr_template> group, trap_kind kind, int number) {
  uint16_t& counter = counters[static_cast<int>(kind)];
  char path[OBJECT_PATH_SIZE + 32];
  std::snprintf(path, sizeof path, "%s/trap%d.%u", array_directory(), number, counter);
  int data_size = 0;
  // Unlike group_data_size, this sum leaves out the 4 copy-address bytes.
  for (const attr_template& row : group) data_size += row.size;
  auto count = static_cast<int>(group.size());
  OBJECT_T* trap = create_object(nullptr, next_object_id(), path, 1, data_size, count);
  if (trap == nullptr) {
    std::printf("can't create trap obj  path=%s\n", path);
    std::fflush(stdout);
    return nullptr;
  }
  // Counting after creation lets a failed attempt leave its number for the next one; 65535 wraps
  // to 0.
  ++counter;
  ITEM_T* items = object_items(trap);
  char* data = object_data(trap);
  int offset = 0;
  for (int i = 0; i < count; ++i) {
    const attr_template& row = group[static_cast<std::size_t>(i)];
    // Values are packed without alignment: sizes 4, 1 and 4 land at offsets 0, 4 and 5.
    define_item(i, &items[i], row.name, row.size, row.type, RD, ENABLED, data + offset, nullptr);
    offset += row.size;
  }
  return trap;
}

int raise_trap_object(OBJECT_T* trap, const char* text, int number) {
  log_data(trap);
  std::vector<int> indices(static_cast<std::size_t>(trap->item_count));
  for (int i = 0; i < trap->item_count; ++i) indices[static_cast<std::size_t>(i)] = i;
  int result = send_trap(trap, indices.data(), trap->item_count, text, number);
  free_object(trap);
  return result;
}

void trap_set_int(OBJECT_T* trap, int position, int32_t value) {
  item_set_i32(&object_items(trap)[position], value);
}

void trap_set_text(OBJECT_T* trap, int position, std::string_view text) {
  item_set_text(&object_items(trap)[position], text);
}

void reset_trap_counters() {
  // The next trap of each kind takes a path ending in .0 again.
  for (uint16_t& c : counters) c = 0;
}
