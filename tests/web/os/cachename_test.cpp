// Base-32 numbers and cache names.
#include "web/os/cachename.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// Checks base-32 text against a table of fixed results, and cache names by drawing 100 in a row
// into a set, where a repeated name would leave fewer than 100 entries.
TEST(CacheNameTest, Base32UsesItsOwnDigitsAndTheAskedWidth) {
  struct base32_case {
    uint32_t value;
    int digits;
    const char* text;
  };
  // The digits leave out I, O, U and Z, which makes 31 a Y. The value 1025 is 1*1024 + 0*32 + 1,
  // and a width of two keeps the last two digits, 01.
  const base32_case cases[] = {
      {.value = 0, .digits = 6, .text = "000000"},
      {.value = 31, .digits = 2, .text = "0Y"},
      {.value = 32, .digits = 2, .text = "10"},
      {.value = 18, .digits = 1, .text = "J"},   // I is skipped
      {.value = 23, .digits = 1, .text = "P"},   // O is skipped
      {.value = 1025, .digits = 2, .text = "01"},  // higher digits dropped
      {.value = 0xFFFFFFFF, .digits = 7, .text = "3YYYYYY"},
  };
  for (const auto& c : cases) {
    char buffer[16];
    EXPECT_STREQ(TvkKrnoBase32Value(buffer, c.value, c.digits), c.text) << c.value;
  }
}

TEST(CacheNameTest, NamesAreEightCharactersAndDifferWithinASecond) {
  std::set<std::string> names;
  for (int i = 0; i < 100; ++i) {
    char name[9];
    TvkKrnoCreateCacheName(name);
    EXPECT_EQ(std::strlen(name), 8u);
    EXPECT_EQ(std::strpbrk(name, "IOUZ"), nullptr);
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 100u);
}

}  // namespace
