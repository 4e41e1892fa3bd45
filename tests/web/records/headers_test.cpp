// Header tables: lines split at their first colon, elements appended in order.
#include "web/records/headers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/pool/pool.h"

namespace {

// Runs a table of name and value pairs through TvkKrnoAddHeaderToTable into one list, then walks
// that list and compares it with the rows that were to be added. Root, group and list carry over
// from row to row, so a refused row must leave the earlier elements intact.
const char* const UNIT = "headers_test.cpp";

struct header_case {
  const char* name;  // null: the value is a raw header line
  const char* value;
  int added;
  const char* stored_name;
  const char* stored_value;
};

TEST(HeaderTableTest, LinesAreSplitAtTheFirstColonAndAppended) {
  const header_case cases[] = {
      {.name = nullptr, .value = "Host: example:2301", .added = 1, .stored_name = "Host",
       .stored_value = " example:2301"},
      {.name = nullptr, .value = "Empty:", .added = 1, .stored_name = "Empty", .stored_value = ""},
      {.name = nullptr, .value = ": nameless", .added = 1, .stored_name = "", .stored_value = " nameless"},
      {.name = nullptr, .value = "no colon here", .added = 0, .stored_name = nullptr, .stored_value = nullptr},
      {.name = "Given", .value = "a: b", .added = 1, .stored_name = "Given", .stored_value = "a: b"},
      {.name = "Nothing", .value = nullptr, .added = 0, .stored_name = nullptr, .stored_value = nullptr},
  };
  uint32_t root = 0;
  uint32_t group = POOL_NEW_GROUP;
  HTTPHeaderSymbols* list = nullptr;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    EXPECT_EQ(TvkKrnoAddHeaderToTable(-1, &root, &group, &list, c.name, c.value), c.added)
        << (c.value ? c.value : "(null)");
    // Refused rows have null stored fields, and a std::string must not be built from null, so they
    // are skipped here.
    if (c.added) expected.push_back(std::string(c.stored_name) + "|" + c.stored_value);
  }
  std::vector<std::string> stored;
  for (HTTPHeaderSymbols* h = list; h; h = h->next) {
    EXPECT_EQ(TvkKrnoCheckMemory(h->name, UNIT, __LINE__), 1);
    stored.push_back(std::string(h->name) + "|" + h->value);
  }
  // Comparing whole vectors checks count and order too: four of the six rows are stored, the first
  // as "Host| example:2301" with its leading space kept.
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(TvkKrnoAddHeaderToTable(-1, &root, &group, nullptr, nullptr, "A: b"), 0);
  TvkKrnoFreePools(root, UNIT, __LINE__);
}

}  // namespace
