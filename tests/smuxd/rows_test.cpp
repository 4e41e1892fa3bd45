// The kept, ordered row listings give what the linear successor search over the directory
// gives (next_instance), on shuffled, sparse and two-level tables, and see rows that appear
// or go at once, even when the directory's modification time is put back.
#include "smuxd/rows.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agentlib/instance.h"
#include "tests/support/test_root.h"

namespace {

using tvk::test::test_root;
using tvk::test::write_file;

const char* object = "/var/spool/torvek/server/registry/t/row";
const std::string table_dir = "/var/spool/torvek/server/registry/t";

std::vector<int> numbers(const int* r) {
  if (r == nullptr) return {};
  return std::vector<int>(r, r + max_search_index);
}

class Rows : public ::testing::Test {
 protected:
  void SetUp() override { rows_forget(); }
  void TearDown() override { rows_forget(); }
  void add(const std::string& name) { ASSERT_TRUE(write_file(root_ / (table_dir + "/" + name), "x")); }
  std::string dir() const { return root_ / table_dir; }
  // The directory's times far in the past, so that a listing of it is kept.
  void age() {
    struct timespec old[2] = {{.tv_sec = 1000000000, .tv_nsec = 0}, {.tv_sec = 1000000000, .tv_nsec = 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir().c_str(), old, 0), 0);
  }
  // The answer of both searches for a bound: the kept listing's and the directory scan's.
  void expect_same(const std::vector<int>& bound, const std::string& label) {
    std::vector<int> expected = numbers(next_instance(object, bound.data(), static_cast<int>(bound.size())));
    std::vector<int> got = numbers(rows_next(AT_FDCWD, object, bound.data(), static_cast<int>(bound.size())));
    std::string text;
    for (int n : bound) text += "." + std::to_string(n);
    EXPECT_EQ(got, expected) << label << " after {" << text << "}";
  }
  test_root root_;
};

struct table_case {
  const char* name;
  std::vector<std::vector<int>> rows;  // created in this order, shuffled again below
  std::vector<std::vector<int>> bounds;  // asked besides every row, its neighbours and none
};

std::string file_name(const std::vector<int>& row) {
  std::string name = "row";
  for (int n : row) name += "." + std::to_string(n);
  return name;
}

TEST_F(Rows, SuccessorIsTheOneTheLinearSearchFinds) {
  std::vector<std::vector<int>> many;
  for (int i = 1; i <= 500; ++i) many.push_back({i * 7 % 1009});
  std::vector<std::vector<int>> grid;
  for (int a = 1; a <= 12; ++a)
    for (int b = 0; b <= 30; b += 3) grid.push_back({a * a, b});
  const table_case cases[] = {
      {"one row", {{5}}, {{4}, {5}, {6}}},
      {"numeric, not text, order", {{10}, {2}, {1}, {100}, {9}}, {{3}, {99}}},
      {"shuffled", many, {{0}, {1008}, {1009}, {INT_MAX}}},
      {"sparse", {{1}, {1000}, {65536}, {2000000}, {INT_MAX - 1}, {INT_MAX}, {0}},
       {{999}, {1001}, {65535}, {1999999}, {2147483646}}},
      {"negative numbers", {{-5}, {-1}, {0}, {3}}, {{-1}, {0}}},
      {"two-level", {{1, 1}, {1, 2}, {2, 1}, {10, 3}, {3, 0}, {3, 7}}, {{1}, {2}, {3}, {4}, {10}, {10, 4}, {1, -1}}},
      {"two-level grid", grid, {{0}, {50}, {144}, {145}, {9, 31}, {9, 29}}},
      {"three-level", {{1, 1, 1}, {1, 1, 2}, {1, 2, 0}, {2, 0, 0}}, {{1}, {1, 1}, {1, 2, 0}, {1, 1, 3}}},
      {"numbers past the fifth ignored", {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 6}}, {{1, 2, 3, 4, 5}}},
      {"numbers from 2^28-1 are no row", {{3}, {268435455}, {268435456}}, {{3}, {268435454}}},
  };
  std::mt19937 shuffle_rng(17);
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir());
    rows_forget();
    std::vector<std::vector<int>> rows = c.rows;
    std::shuffle(rows.begin(), rows.end(), shuffle_rng);
    for (const auto& r : rows) add(file_name(r));
    add("row");         // the group's own file: no instance
    add("rowx.1.1");    // another base name
    add("other.5");
    age();
    std::vector<std::vector<int>> bounds = c.bounds;
    bounds.push_back({});
    for (const auto& r : c.rows) {
      bounds.push_back(r);
      for (int delta : {-1, 1}) {
        std::vector<int> near = r;
        if (delta < 0 ? near.back() > -1 : near.back() < INT_MAX) {
          near.back() += delta;
          bounds.push_back(near);
        }
      }
      bounds.push_back({r[0]});  // a partial instance
    }
    for (int pass = 0; pass < 2; ++pass)  // read, then kept
      for (const auto& b : bounds) expect_same(b, std::string(c.name) + (pass == 0 ? " (read)" : " (kept)"));
  }
  EXPECT_EQ(rows_next(AT_FDCWD, "/var/spool/torvek/server/registry/none/row", nullptr, 0), nullptr);
}

TEST_F(Rows, PathsLieBelowTheDirectoryGiven) {
  for (const char* name : {"row.1", "row.4"}) add(name);
  int fd = open((root_ / "/var/spool/torvek/server/registry").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const int bound[] = {1};
  EXPECT_EQ(numbers(rows_next(fd, "t/row", bound, 1)), (std::vector<int>{4, -1, -1, -1, -1}));
  EXPECT_EQ(numbers(rows_next(fd, object, bound, 1)), (std::vector<int>{4, -1, -1, -1, -1}));  // absolute: the root's
  EXPECT_EQ(rows_next(fd, "row", bound, 1), nullptr);  // no rows of that name in the directory itself
  close(fd);
}

TEST_F(Rows, RowsThatAppearOrGoAreSeenAtOnce) {
  for (const char* name : {"row.1.1", "row.1.2", "row.2.1", "row.10.3"}) add(name);
  age();
  // Once the directory's change time lies behind the reading, the listing is kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  const int bound[] = {2, 1};
  EXPECT_EQ(numbers(rows_next(AT_FDCWD, object, bound, 2)), (std::vector<int>{10, 3, -1, -1, -1}));
  EXPECT_EQ(numbers(rows_next(AT_FDCWD, object, bound, 2)), (std::vector<int>{10, 3, -1, -1, -1}));
  add("row.3.0");
  age();  // the modification time put back: the change time still tells
  EXPECT_EQ(numbers(rows_next(AT_FDCWD, object, bound, 2)), (std::vector<int>{3, 0, -1, -1, -1}));
  std::filesystem::remove(dir() + "/row.3.0");
  std::filesystem::remove(dir() + "/row.10.3");
  EXPECT_EQ(rows_next(AT_FDCWD, object, bound, 2), nullptr);
  // The directory replaced by another with the same times: its identity tells.
  std::filesystem::remove_all(dir());
  EXPECT_EQ(rows_next(AT_FDCWD, object, nullptr, 0), nullptr);
  add("row.7.7");
  age();
  EXPECT_EQ(numbers(rows_next(AT_FDCWD, object, nullptr, 0)), (std::vector<int>{7, 7, -1, -1, -1}));
}

}  // namespace
