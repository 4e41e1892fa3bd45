// Registry lookup without the SMUX daemon: records below the registry directory, read
// afresh, with the directory kept open but followed when it is made anew or another is
// named; row selection by its three modes; the working directory left alone.
#include "smuxd/lookup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "smuxd/rows.h"
#include "tests/support/test_root.h"

namespace {

using tvk::test::test_root;

const char* server_registry = "/var/spool/torvek/server/registry";

// A record with one SIGNED attribute named like a MIB object, written to its file.
void write_record(const std::string& path, const char* attribute, int value) {
  OBJECT_T* o = create_object(nullptr, 1, path.c_str(), 1, 4, 1);
  ASSERT_NE(o, nullptr) << path;
  define_item(0, object_items(o), attribute, 4, SIGNED, RD, ENABLED, object_data(o), nullptr);
  item_set_i32(object_items(o), value);
  ASSERT_EQ(log_data(o), 0) << path;
  free_object(o);
}

pairs_entry entry_for(const char* sub_path, const char* name, int table_index) {
  pairs_entry e{};
  std::strcpy(e.sub_path, sub_path);
  std::strcpy(e.name, name);
  e.table_index = static_cast<std::uint8_t>(table_index);
  e.table = table_index > 0 ? 1 : 0;
  e.attr_index = -1;
  return e;
}

// The SIGNED value of the entry's record, or INT_MIN when there is none.
int value_of(pairs_entry* e, std::vector<int> instance = {}) {
  OBJECT_T* record = get_registry_object(e, instance.data(), static_cast<int>(instance.size()));
  if (record == nullptr) return INT_MIN;
  return item_get_i32(object_items(record) + e->attr_index);
}

class Lookup : public ::testing::Test {
 protected:
  void SetUp() override {
    rows_forget();
    std::strcpy(mib_registry_dir, server_registry);
  }
  void TearDown() override { rows_forget(); }
  static std::string reg(const std::string& rest) { return std::string(server_registry) + "/" + rest; }
  test_root root_;
};

TEST_F(Lookup, RecordsAreReadAfreshBelowTheRegistryDirectory) {
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  write_record(reg("t/misc"), "tMisc", 5);
  pairs_entry misc = entry_for("t/misc", "tMisc", 0);
  EXPECT_EQ(value_of(&misc), 5);
  write_record(reg("t/misc"), "tMisc", 6);
  EXPECT_EQ(value_of(&misc), 6);
  char after[4096];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(after, before);

  // The whole registry tree made anew: the kept directory is followed to the new one.
  std::filesystem::remove_all(root_ / server_registry);
  EXPECT_EQ(value_of(&misc), INT_MIN);
  EXPECT_EQ(misc.attr_index, -1);
  write_record(reg("t/misc"), "tMisc", 7);
  EXPECT_EQ(value_of(&misc), 7);

  // Another registry directory named (a second registry.mib read).
  std::strcpy(mib_registry_dir, "/var/spool/torvek/storage/registry");
  write_record("/var/spool/torvek/storage/registry/t/misc", "tMisc", 8);
  EXPECT_EQ(value_of(&misc), 8);
  // An absolute sub-path through the platform root, as the daemon always read it.
  pairs_entry absolute = entry_for("/var/spool/torvek/server/registry/t/misc", "tMisc", 0);
  EXPECT_EQ(value_of(&absolute), 7);
}

TEST_F(Lookup, RowsAreSelectedByMode) {
  for (int row : {1, 2, 10}) write_record(reg("t/entry." + std::to_string(row)), "tEntry", row * 100);
  pairs_entry e = entry_for("t/entry", "tEntry", 1);
  struct mode_case {
    const char* what;
    std::vector<uint32_t> name;  // the OID's last components
    int given;                   // components after the object's OID (INSTANCE_NEXT)
    int mode;
    std::vector<int> expected;   // empty: none
  };
  const mode_case cases[] = {
      {"exact", {7, 7, 2}, 0, INSTANCE_EXACT, {2}},
      {"exact, a row that is not there", {7, 3}, 0, INSTANCE_EXACT, {3}},
      {"exact, beyond int", {7, 2147483648u}, 0, INSTANCE_EXACT, {}},
      {"first", {7}, 0, INSTANCE_FIRST, {1}},
      {"next", {7, 2}, 1, INSTANCE_NEXT, {10}},
      {"next after the last", {7, 10}, 1, INSTANCE_NEXT, {}},
      {"next with more than the row's components", {7, 2, 0}, 2, INSTANCE_NEXT, {10}},
      {"next of a number beyond int", {7, 4294967295u}, 1, INSTANCE_NEXT, {}},
  };
  for (const auto& c : cases) {
    int count = c.given;
    int* got = select_instance(&e, c.name.data(), static_cast<int>(c.name.size()), &count, c.mode);
    if (c.expected.empty()) {
      EXPECT_EQ(got, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(got, nullptr) << c.what;
    EXPECT_EQ(count, 1) << c.what;
    EXPECT_EQ(std::vector<int>(got, got + count), c.expected) << c.what;
  }
  // A row that appears between two selections is seen by the next.
  write_record(reg("t/entry.5"), "tEntry", 500);
  const uint32_t after_two[] = {7, 2};
  int count = 1;
  int* got = select_instance(&e, after_two, 2, &count, INSTANCE_NEXT);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got[0], 5);
  EXPECT_EQ(value_of(&e, {5}), 500);
}

}  // namespace
