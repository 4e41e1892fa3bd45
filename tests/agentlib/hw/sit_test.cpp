/*
 * Looks up records by type in a table that the fixtures build into the root's memory image. The
 * tests fix how a record is fitted to the caller's buffer, where the search stops and what a
 * failed lookup leaves behind. The length argument is the buffer size on the way in and the full
 * record length on success, so a caller can tell that a record was cut. Both lookups return 0 when
 * found and -1 otherwise.
 */
#include "agentlib/hw/sit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/agentlib/hw/firmware.h"
#include "tests/support/test_root.h"

namespace {

using tvk::test::install_firmware;

// Makes the fixture text for one record, with the data given as hex bytes. Callers put the "[sit]"
// line in front and append records in table order.
std::string record(int type, const std::string& data) {
  return "[sit-record]\ntype = " + std::to_string(type) + "\ndata = " + data + "\n";
}

TEST(sit, copies_at_most_the_buffer_and_stores_the_record_length) {
  tvk::test::test_root root;
  // Type 5 comes first to be skipped, and the second type-6 record shows that the first match
  // wins.
  ASSERT_TRUE(install_firmware(root, "[sit]\n" + record(5, "aa bb") +
                                         record(6, "01 02 03 04 05 06 07 08 09 0a") +
                                         record(6, "ff")));
  std::uint8_t buf[16];
  std::memset(buf, 0xEE, sizeof buf);
  int length = 4;
  ASSERT_EQ(find_sit_record(6, buf, &length), 0);
  EXPECT_EQ(length, 10);
  // Four of the ten bytes fit. The fifth buffer byte keeps its fill, while the length still
  // reports 10.
  EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 5), (std::vector<std::uint8_t>{1, 2, 3, 4, 0xEE}));

  // A larger buffer is zeroed past the data.
  std::memset(buf, 0xEE, sizeof buf);
  length = 8;
  // The two data bytes are followed by zeros up to the stated size of 8, and the byte after that
  // is not touched.
  ASSERT_EQ(find_sit_record(5, buf, &length), 0);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 9),
            (std::vector<std::uint8_t>{0xAA, 0xBB, 0, 0, 0, 0, 0, 0, 0xEE}));
}

TEST(sit, lookups_that_find_nothing) {
  tvk::test::test_root root;
  // A record of type 0 ends the table, so type 6 before it is found and type 7 after it is not.
  std::string ended_early = "[sit]\n" + record(5, "01") + record(6, "02") + record(0, "") +
                            record(7, "03");
  std::string sixteen = "[sit]\n";
  // The search examines sixteen records. After these sixteen a type-9 record is out of reach,
  // while the row that takes one filler away makes it the sixteenth, and it is found.
  for (int i = 0; i < 16; ++i) sixteen += record(1, "00");
  struct row {
    const char* what;
    std::string fixture;
    int type;
    int result;
  } rows[] = {
      {"third record ends the table", ended_early, 7, -1},
      {"before the end", ended_early, 6, 0},
      {"type 0 is the end", ended_early, 0, -1},
      {"seventeenth record", sixteen + record(9, "01"), 9, -1},
      {"sixteenth record", sixteen.substr(0, sixteen.size() - record(1, "00").size()) + record(9, "01"), 9, 0},
      {"wrong signature", "[sit]\nsignature = \"!SIX\"\n" + record(6, "01"), 6, -1},
      {"pointer into nothing", "[sit]\npointer = 0xFFFE\n" + record(6, "01"), 6, -1},
      {"no table", "[region]\nbase = 0xF8026\ndata = 00 00\n", 6, -1},
      {"no memory", "", 6, -1},
  };
  for (const auto& r : rows) {
    // The image of the row before must go, or the row without a fixture would still find memory to
    // read.
    std::filesystem::remove(root / "/dev/mem");
    if (!r.fixture.empty()) {
      ASSERT_TRUE(install_firmware(root, r.fixture)) << r.what;
    }
    std::uint8_t buf[4] = {9, 9, 9, 9};
    int length = 4;
    testing::internal::CaptureStdout();
    EXPECT_EQ(find_sit_record(r.type, buf, &length), r.result) << r.what;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << r.what;  // silent
    // A failed lookup keeps the length, here 4, but has already cleared the buffer, so old
    // contents cannot pass for a record.
    if (r.result != 0) {
      EXPECT_EQ(length, 4) << r.what;
      EXPECT_EQ(buf[0], 0) << r.what;  // zeroed first
    }
  }
}

TEST(sit, a_record_of_255_bytes_is_copied_whole) {
  tvk::test::test_root root;
  std::string data;
  // Builds "00 01 02" and so on up to "fe", so that byte i has the value i. For i = 26 the high
  // digit is 1 and the low digit is a, giving "1a".
  for (int i = 0; i < 255; ++i) data += (i ? " " : "") + std::string(1, "0123456789abcdef"[i >> 4]) +
                                        "0123456789abcdef"[i & 15];
  ASSERT_TRUE(install_firmware(root, "[sit]\n" + record(16, data)));
  std::uint8_t buf[255] = {};
  int length = sizeof buf;
  ASSERT_EQ(find_sit_record(16, buf, &length), 0);
  EXPECT_EQ(length, 255);
  for (int i = 0; i < 255; ++i) ASSERT_EQ(buf[i], i) << i;
}

TEST(sit, nth_record_of_a_type_and_whether_the_table_is_there) {
  tvk::test::test_root root;
  std::string table = "[sit]\n" + record(129, "01") + record(5, "ff") + record(129, "02 02") +
                      record(129, "03");
  std::string late = "[sit]\n";
  for (int i = 0; i < 15; ++i) late += record(129, "0a");
  late += record(129, "0b");  // the sixteenth record: found as the 16th occurrence
  late += record(129, "0c");  // the seventeenth: beyond the records examined
  struct row {
    const char* what;
    std::string fixture;
    // Occurrences count from 1 here, and 0 is taken as 1, whereas the SMBIOS lookup counts from 0.
    int occurrence;
    int result;
    int first_byte;
    int length;
    // Both a missing record and a missing table return -1, and this flag tells them apart.
    bool table_found;
  } rows[] = {
      {"first", table, 1, 0, 1, 1, true},
      {"below 1 is the first", table, 0, 0, 1, 1, true},
      {"second skips the first", table, 2, 0, 2, 2, true},
      {"third", table, 3, 0, 3, 1, true},
      {"fourth is not there", table, 4, -1, 0, 4, true},
      {"sixteenth record", late, 16, 0, 0x0b, 1, true},
      {"seventeenth record", late, 17, -1, 0, 4, true},
      {"no table", "[region]\nbase = 0xF8026\ndata = 00 00\n", 1, -1, 0, 4, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(install_firmware(root, r.fixture));
    std::uint8_t buf[4] = {9, 9, 9, 9};
    int length = 4;
    // Starts as the opposite of the expected value, so the check passes only if the call stores
    // the flag.
    bool found = !r.table_found;
    EXPECT_EQ(find_sit_record_nth(129, r.occurrence, buf, &length, &found), r.result);
    EXPECT_EQ(buf[0], r.first_byte);
    EXPECT_EQ(length, r.length);
    EXPECT_EQ(found, r.table_found);
  }
}

}  // namespace
