// The kept row listings give what the successor search over the directory gives, and see
// rows that appear or go at once, even when the directory's modification time is put back.
#include "smuxd/rows.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "agentlib/instance.h"
#include "tests/support/test_root.h"

namespace {

using tvk::test::test_root;
using tvk::test::write_file;

const char* object = "/var/spool/torvek/server/registry/t/row";

std::vector<int> numbers(const int* r) {
  if (r == nullptr) return {};
  return std::vector<int>(r, r + max_search_index);
}

class Rows : public ::testing::Test {
 protected:
  void SetUp() override {
    rows_forget();
    for (const char* name : {"row.1.1", "row.1.2", "row.2.1", "row.10.3", "rowx.1.1", "row", "other.5.5"})
      add(name);
  }
  void TearDown() override { rows_forget(); }
  void add(const std::string& name) {
    ASSERT_TRUE(write_file(root_ / (std::string("/var/spool/torvek/server/registry/t/") + name), "x"));
  }
  std::string dir() const { return root_ / "/var/spool/torvek/server/registry/t"; }
  // The directory's times far in the past, so that a listing of it is kept.
  void age() {
    struct timespec old[2] = {{.tv_sec = 1000000000, .tv_nsec = 0}, {.tv_sec = 1000000000, .tv_nsec = 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir().c_str(), old, 0), 0);
  }
  test_root root_;
};

TEST_F(Rows, SameAnswersAsTheSearchOverTheDirectory) {
  age();
  const std::vector<std::vector<int>> bounds = {{}, {1}, {1, 1}, {1, 2}, {2}, {2, 1}, {9}, {10, 3}, {10, 4}, {-1, -1}};
  for (int pass = 0; pass < 2; ++pass) {  // read, then kept
    for (const auto& b : bounds) {
      std::vector<int> expected = numbers(next_instance(object, b.data(), static_cast<int>(b.size())));
      EXPECT_EQ(numbers(rows_next(object, b.data(), static_cast<int>(b.size()))), expected) << b.size();
    }
  }
  EXPECT_EQ(rows_next("/var/spool/torvek/server/registry/none/row", nullptr, 0), nullptr);
}

TEST_F(Rows, RowsThatAppearOrGoAreSeenAtOnce) {
  age();
  // Once the directory's change time lies behind the reading, the listing is kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  const int bound[] = {2, 1};
  EXPECT_EQ(numbers(rows_next(object, bound, 2)), (std::vector<int>{10, 3, -1, -1, -1}));
  EXPECT_EQ(numbers(rows_next(object, bound, 2)), (std::vector<int>{10, 3, -1, -1, -1}));
  add("row.3.0");
  age();  // the modification time put back: the change time still tells
  EXPECT_EQ(numbers(rows_next(object, bound, 2)), (std::vector<int>{3, 0, -1, -1, -1}));
  std::filesystem::remove(dir() + "/row.3.0");
  std::filesystem::remove(dir() + "/row.10.3");
  EXPECT_EQ(rows_next(object, bound, 2), nullptr);
  std::filesystem::remove_all(dir());
  EXPECT_EQ(rows_next(object, nullptr, 0), nullptr);
}

}  // namespace
