/*
 * Checks the helpers for registry names that end in instance numbers, such as "fan.1.2". They
 * split a path, write and read the numeric suffix, compare number lists, and search a directory
 * for the instance that follows a given one. The first tests work on plain strings, and the last
 * ones create files under a test root and let next_instance pick among them.
 */
#include "agentlib/instance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_root.h"

namespace {

// Mode 0 gives the last component, 1 the last two, and -1 what comes before the last slash. A path
// with too few components comes back whole in mode 1, and mode -1 gives an empty string when there
// is no slash.
TEST(PathPart, Modes) {
  struct row {
    const char* path;
    int mode;
    const char* result;
  } rows[] = {
      {"/var/spool/torvek/server/registry/health/misc", 0, "misc"},
      {"/var/spool/torvek/server/registry/health/misc", 1, "health/misc"},
      {"/var/spool/torvek/server/registry/health/misc", -1,
       "/var/spool/torvek/server/registry/health"},
      {"misc", 0, "misc"},
      {"misc", 1, "misc"},
      {"misc", -1, ""},
      {"/misc", 1, "/misc"},
      {"health/misc", 1, "health/misc"},
  };
  for (const auto& r : rows) {
    char buf[128];
    std::strcpy(buf, r.path);
    EXPECT_STREQ(path_part(buf, r.mode), r.result) << r.path << " mode " << r.mode;
  }
}

TEST(InstanceSuffix, FormatAndParse) {
  char text[64];
  int numbers[] = {3, -1};
  // Each number is written with a dot before it and keeps its sign, and a count of 0 gives an
  // empty string.
  format_index(text, sizeof text, numbers, 2);
  EXPECT_STREQ(text, ".3.-1");
  format_index(text, sizeof text, numbers, 0);
  EXPECT_STREQ(text, "");

  struct row {
    const char* name;
    std::vector<int> numbers;
    int result;
  } rows[] = {
      {"qra/phys.3.-1", {3, -1}, 0},
      {"health/misc", {}, -1},
      {"health/temp.x.1", {1}, 0},  // ".x" belongs to the base name
      {"health/fan.1.2", {1, 2}, 0},
      {"a/b.-7", {-7}, 0},
  };
  for (const auto& r : rows) {
    char copy[64];
    std::strcpy(copy, r.name);
    int got[15];
    // Starts at a value no parse can give. The vector below is built from it, so the count must be
    // stored even when there is no suffix and the result is -1.
    int count = -5;
    EXPECT_EQ(parse_index(got, 15, copy, &count), r.result) << r.name;
    EXPECT_EQ(std::vector<int>(got, got + count), r.numbers) << r.name;
  }
}

TEST(InstanceSuffix, ParseStopsAtCapacity) {
  char name[] = "x.1.2.3.4";
  int got[2];
  int count = 0;
  // Four numbers for two places is not an error: the call succeeds and the count stops at the
  // capacity.
  EXPECT_EQ(parse_index(got, 2, name, &count), 0);
  EXPECT_EQ(count, 2);
}

TEST(InstanceSuffix, FormatNeverOverruns) {
  char text[8];
  int numbers[] = {123, 456, 789};
  // ".123" takes four characters. Adding ".456" would need eight and a terminating zero, nine in
  // all for a buffer of eight, so the number is left out whole rather than cut.
  format_index(text, sizeof text, numbers, 3);
  EXPECT_STREQ(text, ".123");
}

TEST(InstanceSuffix, FindAndStrip) {
  // The result points behind the first dot of the numeric tail, so "x" in "fan.x.-3" is not part
  // of it.
  EXPECT_STREQ(find_index_suffix("fan.1.2"), "1.2");
  EXPECT_STREQ(find_index_suffix("fan.x.-3"), "-3");
  EXPECT_EQ(find_index_suffix("misc"), nullptr);
  // The argument is a string literal, so the shortened name has to be returned without writing to
  // it.
  EXPECT_STREQ(strip_index("fan.1.2"), "fan");
  EXPECT_STREQ(strip_index("temp.x.1"), "temp.x");
  EXPECT_STREQ(strip_index("misc"), "misc");
}

// The second numbers, 2 and 3, decide, although the third ones are the other way round. With a
// count of 1 or 0 no difference is seen and the lists are equal.
TEST(CompareIndex, FirstDifferenceDecides) {
  int a[] = {1, 2, 3};
  int b[] = {1, 3, 0};
  EXPECT_LT(compare_index(a, b, 3), 0);
  EXPECT_GT(compare_index(b, a, 3), 0);
  EXPECT_EQ(compare_index(a, b, 1), 0);
  EXPECT_EQ(compare_index(a, b, 0), 0);
}

class NextInstance : public testing::Test {
 protected:
  void SetUp() override {
    // "base.10" tells number order from text order. "basement.5", "other.3" and the bare "base"
    // must not be taken for instances of "base".
    for (const char* f : {"base.1", "base.2", "base.10", "basement.5", "base", "other.3"})
      tvk::test::write_file(root / (std::string("/reg/dir/") + f), "");
  }
  // Gives the first number of the instance found, or an empty vector if there is none. An empty
  // bound sets no lower limit.
  std::vector<int> next(std::vector<int> bound) {
    const int* r = next_instance("/reg/dir/base", bound.data(), static_cast<int>(bound.size()));
    if (r == nullptr) return {};
    return {r[0]};
  }
  tvk::test::test_root root;
};

TEST_F(NextInstance, SmallestAboveTheBound) {
  // As text "10" sorts before "2"; as a number it is the next one up.
  EXPECT_EQ(next({2}), std::vector<int>{10});
  EXPECT_EQ(next({}), std::vector<int>{1});
  EXPECT_EQ(next({1}), std::vector<int>{2});
  EXPECT_EQ(next({10}), std::vector<int>{});
  EXPECT_EQ(next({-5}), std::vector<int>{1});
}

TEST(NextInstanceTwoLevels, ComparesNumberByNumber) {
  tvk::test::test_root root;
  for (const char* f : {"phys.1.3", "phys.1.10", "phys.2.1"})
    tvk::test::write_file(root / (std::string("/reg/qra/") + f), "");
  // Above 1.3 comes 1.10, which shares the first number. Above 1.10 the first number has to move
  // on, to 2.1.
  int bound[] = {1, 3};
  const int* r = next_instance("/reg/qra/phys", bound, 2);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r[0], 1);
  EXPECT_EQ(r[1], 10);
  int bound2[] = {1, 10};
  r = next_instance("/reg/qra/phys", bound2, 2);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r[0], 2);
  EXPECT_EQ(r[1], 1);
  EXPECT_EQ(next_instance("/reg/missing/phys", bound, 2), nullptr);
}

}  // namespace
