// The maker's tape library product ids.
#include "agentlib/storage/tape_libraries.h"

#include <gtest/gtest.h>

namespace {

TEST(tape_libraries, product_texts_name_their_kind) {
  struct row {
    const char* product;
    int kind;  // 0: not one of the maker's libraries
    bool maker;
  } rows[] = {
      {"TL1800          ", 2, true}, {"TVK TL4800 LIB  ", 3, true}, {"MX-7000", 4, false},
      {"TL180", 0, false},           {"tl1800", 0, false},          {"", 0, false},
  };
  for (const auto& r : rows) {
    const tape_library_id* id = find_tape_library(r.product);
    EXPECT_EQ(id != nullptr ? id->kind : 0, r.kind) << r.product;
    EXPECT_EQ(is_maker_tape_library(r.product), r.maker) << r.product;
  }
}

}  // namespace
