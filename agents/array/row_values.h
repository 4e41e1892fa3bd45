// Reading and writing the values of a row by attribute position.
#pragma once

#include <cstdint>
#include <string_view>

#include "agentlib/registry.h"

// Gives typed access to a row's values: each getter and setter finds its item through row_item and
// passes it to the registry accessor for that type. row_item does no bounds check, so a position
// must be a valid attribute index of the row's class.
inline ITEM_T* row_item(OBJECT_T* row, int position) { return &object_items(row)[position]; }
inline uint32_t row_get(OBJECT_T* row, int position) {
  return item_get_u32(row_item(row, position));
}
inline int32_t row_get_int(OBJECT_T* row, int position) {
  return item_get_i32(row_item(row, position));
}
inline void row_put(OBJECT_T* row, int position, uint32_t value) {
  item_set_u32(row_item(row, position), value);
}
inline void row_put_int(OBJECT_T* row, int position, int32_t value) {
  item_set_i32(row_item(row, position), value);
}
inline std::string_view row_text(OBJECT_T* row, int position) {
  return item_text(row_item(row, position));
}
inline void row_put_text(OBJECT_T* row, int position, std::string_view text) {
  item_set_text(row_item(row, position), text);
}
// A fixed-width text field of a reply, up to its first NUL.
inline std::string_view reply_text(const uint8_t* reply, int offset, int size) {
  const char* start = reinterpret_cast<const char*>(reply + offset);
  std::string_view text(start, static_cast<std::size_t>(size));
  // A field filled to its full width has no NUL and is kept whole. The view points into the reply,
  // so it must not outlive that buffer.
  std::size_t end = text.find('\0');
  return end == std::string_view::npos ? text : text.substr(0, end);
}
