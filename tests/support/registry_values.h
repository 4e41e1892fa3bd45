// Attribute values of registry records for tests, by attribute name; the test fails (and a
// marker value comes back) when the record or the attribute is missing. Header only: the
// test links the runtime build it tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agentlib/registry.h"

namespace tvk::test {

inline const ITEM_T* attribute_of(const OBJECT_T* object, const char* attribute) {
  if (object == nullptr) {
    ADD_FAILURE() << "no object";
    return nullptr;
  }
  int i = lookup_item(object, attribute);
  if (i < 0) {
    ADD_FAILURE() << "no attribute " << attribute;
    return nullptr;
  }
  return &object_items(object)[i];
}

// SIGNED as signed, UNSIGNED as unsigned; INT64_MIN when missing.
inline std::int64_t value_int(const OBJECT_T* object, const char* attribute) {
  const ITEM_T* item = attribute_of(object, attribute);
  if (item == nullptr) return INT64_MIN;
  return item->type == UNSIGNED ? static_cast<std::int64_t>(item_get_u32(item)) : item_get_i32(item);
}

inline std::string value_text(const OBJECT_T* object, const char* attribute) {
  const ITEM_T* item = attribute_of(object, attribute);
  return item ? std::string(item_text(item)) : std::string("<absent>");
}

// The current length's bytes (what a reader serves of a RAW value).
inline std::vector<std::uint8_t> value_raw(const OBJECT_T* object, const char* attribute) {
  const ITEM_T* item = attribute_of(object, attribute);
  if (item == nullptr) return {};
  const auto* p = reinterpret_cast<const std::uint8_t*>(item_value(item));
  return std::vector<std::uint8_t>(p, p + item->len);
}

}  // namespace tvk::test
