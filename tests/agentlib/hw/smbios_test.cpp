/*
 * Loads an SMBIOS table from the root's memory image and looks up its structures and strings.
 * find_smbios scans for an entry point and keeps the table it leads to for the whole process, and
 * the lookups work on that table until free_smbios drops it. Lookups return 1 or 0 and hand the
 * structure back through a pointer. The fixtures vary the entry point and damage the table to show
 * what is accepted and where a walk ends.
 */
#include "agentlib/hw/smbios.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/agentlib/hw/firmware.h"
#include "tests/support/test_root.h"

namespace {

using tvk::test::install_firmware;

class smbios : public ::testing::Test {
 protected:
  // Freed on both sides, so a test neither starts with a table from another root nor leaves its
  // own behind.
  void SetUp() override { free_smbios(); }
  void TearDown() override { free_smbios(); }
  tvk::test::test_root root_;
};

// A std::string must not be built from a null pointer, so a missing string becomes text that can
// be compared and printed.
std::string text(const char* s) { return s ? s : "(null)"; }

// The string of the first type-1 structure: which table was loaded.
std::string loaded_system() {
  const std::uint8_t* s = nullptr;
  if (find_smbios_struct(1, 0, &s) != 1) return "(none)";
  return text(get_smbios_string(s, 1));
}

// The two tables differ in their string alone, which tells which entry point was chosen.
constexpr const char* NEW_TABLE = "[structure]\ntype = 1\nstring = \"new\"\n";
constexpr const char* OLD_TABLE = "[structure]\ntype = 1\nstring = \"old\"\n";

// An entry point is taken if its checksum holds, its version is above 2.0 and it lies on a 16-byte
// step inside the scanned segment. One that fails is passed over and the scan goes on, and the
// first that qualifies wins. So 0xF0008 is missed for its alignment and 0xE8000 for lying below
// the segment.
TEST_F(smbios, finds_the_first_valid_entry_point_newer_than_2_0) {
  struct row {
    const char* what;
    std::string fixture;
    std::string system;
  } rows[] = {
      {"2.0 alone", std::string("[smbios]\nversion = 2.0\n") + OLD_TABLE, "(none)"},
      {"2.0 skipped, 2.1 taken",
       std::string("[smbios]\nversion = 2.0\n") + OLD_TABLE + "[smbios]\nversion = 2.1\n" + NEW_TABLE,
       "new"},
      {"bad checksum skipped, scan goes on",
       std::string("[smbios]\nchecksum = bad\n") + OLD_TABLE + "[smbios]\naddress = 0xF0100\n" +
           NEW_TABLE,
       "new"},
      {"first valid wins",
       std::string("[smbios]\n") + OLD_TABLE + "[smbios]\n" + NEW_TABLE, "old"},
      {"1.9 is older", std::string("[smbios]\nversion = 1.9\n") + OLD_TABLE, "(none)"},
      {"3.0 is newer", std::string("[smbios]\nversion = 3.0\n") + NEW_TABLE, "new"},
      {"off the 16-byte steps", std::string("[smbios]\naddress = 0xF0008\n") + OLD_TABLE, "(none)"},
      {"outside the segment", std::string("[smbios]\naddress = 0xE8000\n") + OLD_TABLE, "(none)"},
  };
  for (const auto& r : rows) {
    ASSERT_TRUE(install_firmware(root_, r.fixture)) << r.what;
    int loaded = find_smbios();
    EXPECT_EQ(loaded, r.system == "(none)" ? 0 : 1) << r.what;
    EXPECT_EQ(smbios_present(), loaded) << r.what;
    EXPECT_EQ(loaded_system(), r.system) << r.what;
    // Dropped here so that the next row cannot be answered from this row's table.
    free_smbios();
  }
}

TEST_F(smbios, looks_up_structures_by_type_handle_and_strings) {
  ASSERT_TRUE(install_firmware(root_,
                               "[smbios]\nversion = 2.3\n"
                               "[structure]\ntype = 4\nstring = \"CPU 1\"\n"
                               "[structure]\ntype = 7\nhandle = 0x0700\n"
                               "[structure]\ntype = 4\ndata = 03\nstring = \"CPU 2\"\nstring = \"Torvek\"\n"
                               "[structure]\ntype = 127\n"));
  // Until the table is loaded nothing is found.
  const std::uint8_t* s = nullptr;
  EXPECT_EQ(find_smbios_struct(4, 0, &s), 0);
  EXPECT_EQ(next_smbios_struct(&s), 0);
  ASSERT_EQ(find_smbios(), 1);
  // Byte 7 of the entry point is the minor version, 3 for version 2.3.
  EXPECT_EQ(smbios_entry_point()[7], 3);

  ASSERT_EQ(find_smbios_struct(4, 1, &s), 1);  // the second of its type
  // Byte 1 is the structure's length without its strings: a header of 4 bytes and one data byte
  // make 5. The data byte follows at index 4.
  EXPECT_EQ(s[1], 5);
  EXPECT_EQ(s[4], 3);
  // Strings are numbered from 1. Number 0 and a number past the last string both give null.
  EXPECT_EQ(get_smbios_string(s, 0), nullptr);
  EXPECT_EQ(text(get_smbios_string(s, 1)), "CPU 2");
  EXPECT_EQ(text(get_smbios_string(s, 2)), "Torvek");
  EXPECT_EQ(get_smbios_string(s, 3), nullptr);
  EXPECT_EQ(find_smbios_struct(4, 2, &s), 0);
  EXPECT_EQ(find_smbios_struct(4, -1, &s), 0);

  ASSERT_EQ(find_smbios_handle(0x0700, &s), 1);
  EXPECT_EQ(s[0], 7);
  EXPECT_EQ(get_smbios_string(s, 1), nullptr);  // no strings
  EXPECT_EQ(find_smbios_handle(0x0999, &s), 0);

  int count = 0;
  // A null cursor starts at the first structure, and the walk includes the one of type 127, which
  // makes four.
  for (const std::uint8_t* c = nullptr; next_smbios_struct(&c);) ++count;
  EXPECT_EQ(count, 4);

  // These bytes look like a structure with the string "x" but lie outside the loaded table, so no
  // string is returned for them.
  std::uint8_t not_in_table[8] = {1, 4, 0, 0, 'x', 0, 0, 0};
  EXPECT_EQ(get_smbios_string(not_in_table, 1), nullptr);
  free_smbios();
  EXPECT_EQ(smbios_present(), 0);
  EXPECT_EQ(find_smbios_struct(4, 0, &s), 0);
}

TEST_F(smbios, a_damaged_table_ends_at_the_last_whole_structure) {
  // A structure without strings takes 6 bytes, a 4-byte header and two zeros. One with "abc" takes
  // 9: the header, four bytes of string and a closing zero. Of 15 bytes, a cut at 12 falls in the
  // second one's strings. Of 12 bytes, a cut at 8 leaves two bytes of its header. A stated length
  // of 2 is less than the header, so the walk stops there and type 3 is not reached.
  struct row {
    const char* what;
    std::string fixture;
    int structures;
  } rows[] = {
      // 6 + 9 bytes; the second cut inside its string set.
      {"cut in the strings",
       "[smbios]\ntable-length = 12\n[structure]\ntype = 1\n[structure]\ntype = 2\nstring = \"abc\"\n", 1},
      {"cut in the header",
       "[smbios]\ntable-length = 8\n[structure]\ntype = 1\n[structure]\ntype = 2\n", 1},
      {"length below the header",
       "[smbios]\n[structure]\ntype = 1\n[structure]\ntype = 2\nlength = 2\n[structure]\ntype = 3\n", 1},
      {"formatted area past the end",
       "[smbios]\n[structure]\ntype = 1\nlength = 200\n", 0},
      {"empty table", "[smbios]\n", 0},
  };
  for (const auto& r : rows) {
    ASSERT_TRUE(install_firmware(root_, r.fixture)) << r.what;
    // Loading succeeds even for a damaged or empty table, and the damage shows in how far the walk
    // gets.
    ASSERT_EQ(find_smbios(), 1) << r.what;
    int count = 0;
    for (const std::uint8_t* c = nullptr; next_smbios_struct(&c);) {
      ++count;
      // The result does not matter here; the call makes the string search run on the structures of
      // a damaged table too.
      get_smbios_string(c, 1);
    }
    EXPECT_EQ(count, r.structures) << r.what;
  }
}

TEST_F(smbios, unreadable_memory_loads_nothing) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(find_smbios(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "open_file FAILED\nReadPhysMem failed\n");
  // A table longer than the memory that holds it.
  ASSERT_TRUE(install_firmware(root_, "[smbios]\ntable-length = 100\n[structure]\ntype = 1\n"));
  testing::internal::CaptureStdout();
  // The entry point is found, but it claims 100 bytes where the image holds 6. The read of the
  // table fails and nothing is kept.
  EXPECT_EQ(find_smbios(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "read_buf FAILED\n");
  EXPECT_EQ(smbios_present(), 0);
}

TEST_F(smbios, checksum_is_the_byte_sum) {
  std::uint8_t bytes[300];
  for (int i = 0; i < 300; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(byte_checksum(bytes, 0), 0);
  EXPECT_EQ(byte_checksum(bytes, 3), 3);
  // The sum is 44850, and its low byte is 50. The bytes themselves wrap after 255, which does not
  // change the sum modulo 256.
  EXPECT_EQ(byte_checksum(bytes, 300), static_cast<std::uint8_t>(299 * 300 / 2));
}

}  // namespace
