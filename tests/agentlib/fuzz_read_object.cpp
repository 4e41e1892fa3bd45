// Registry files are written by other processes and can be torn or damaged: whatever the
// bytes, the check must refuse them or hand out a record every reader can walk safely.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "agentlib/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint32_t> aligned((size + 3) / 4 + 1);
  std::memcpy(aligned.data(), data, size);
  if (!record_is_sound(aligned.data(), size)) return 0;
  auto* object = reinterpret_cast<const OBJECT_T*>(aligned.data());
  const ITEM_T* items = object_items(object);
  std::size_t sum = std::strlen(object->name) + std::strlen(object->path);
  for (int i = 0; i < object->item_count; ++i) {
    sum += item_name(&items[i]).size() + item_text(&items[i]).size();
    if (items[i].type == UNSIGNED || items[i].type == SIGNED) sum += item_get_u32(&items[i]);
    const auto* raw = reinterpret_cast<const unsigned char*>(item_value(&items[i]));
    for (int b = 0; b < items[i].len; ++b) sum += raw[b];
  }
  return sum == 0xdeadbeef ? 1 : 0;
}
