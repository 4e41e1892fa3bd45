// The maker's tape library product ids.
#include "agentlib/storage/tape_libraries.h"

// Matches by substring in table order, so the first entry found wins and an empty text gives
// nullptr.
const tape_library_id* find_tape_library(std::string_view product) {
  for (const auto& id : tape_library_ids)
    if (product.find(id.product) != std::string_view::npos) return &id;
  return nullptr;
}

bool is_maker_tape_library(std::string_view product) {
  const tape_library_id* id = find_tape_library(product);
  return id != nullptr && id->maker;
}
