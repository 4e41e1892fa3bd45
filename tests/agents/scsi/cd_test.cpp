// CD libraries: the log page reader they share with the tape steps, the library status
// bits, and the library and drive rows with trap 5015 against the simulated adapter.
#include "agents/scsi/cd.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "agents/scsi/agent_objects.h"
#include "agents/scsi/log_page.h"
#include "agents/scsi/poll.h"
#include "agents/scsi/scsi.h"
#include "tests/agents/scsi/scsi_fixture.h"

namespace {

using scsi_test::adapter_entry;
using scsi_test::inquiry_value;
using scsi_test::unit_entry;
using scsi_test::value_text;
using scsi_test::value_u32;

// A page 0x3E reply with the parameters given as raw bytes after the header.
std::vector<std::uint8_t> page(std::vector<std::uint8_t> parameters, int stated = -1,
                               std::size_t size = 0) {
  // A negative stated length stands for the true one, so a test can pass any other value to make
  // the header disagree with the bytes that follow it.
  std::size_t length = stated < 0 ? parameters.size() : static_cast<std::size_t>(stated);
  std::vector<std::uint8_t> reply(std::max(size, 4 + parameters.size()), 0);
  reply[0] = 0x3E;
  reply[2] = static_cast<std::uint8_t>(length >> 8);
  reply[3] = static_cast<std::uint8_t>(length);
  std::copy(parameters.begin(), parameters.end(), reply.begin() + 4);
  return reply;
}

// Each parameter is a two-byte code, a control byte, a length byte and a big-endian value, so 00
// 05 00 02 12 34 reads as 0x1234 for code 5. A length that has no reading gives 0, while -1 means
// that the code was not found.
TEST(log_pages, parameter_value_by_length) {
  struct row {
    std::vector<std::uint8_t> parameters;
    std::uint8_t code;
    std::int64_t value;
  } rows[] = {
      {{0, 5, 0, 1, 0x7F}, 5, 0x7F},
      {{0, 5, 0, 2, 0x12, 0x34}, 5, 0x1234},
      {{0, 5, 0, 3, 0x12, 0x34, 0x56}, 5, 0x123456},
      {{0, 5, 0, 4, 0x80, 0, 0, 1}, 5, 0x80000001},
      {{0, 5, 0, 8, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 5, 0x100},  // the first 4 bytes
      {{0, 5, 0, 5, 1, 2, 3, 4, 5}, 5, 0},                            // other lengths
      {{0, 5, 0, 0}, 5, 0},
      {{0, 2, 0, 1, 9}, 5, -1},                                       // missing
      {{0, 2, 0, 1, 9, 0, 5, 0, 2, 0, 7}, 5, 7},                      // the second
      {{1, 5, 0, 1, 9}, 5, 9},                                        // by the code's low byte
  };
  for (const auto& r : rows) {
    std::vector<std::uint8_t> reply = page(r.parameters);
    EXPECT_EQ(log_parameter_value(reply, r.code), r.value) << r.parameters.size();
  }
}

TEST(log_pages, walk_stays_within_page_and_reply) {
  // Stated length shorter than the parameter: it is not read.
  EXPECT_EQ(log_parameter_value(page({0, 5, 0, 2, 1, 2}, 5), 5), -1);
  // A parameter whose length runs past the reply ends the walk.
  EXPECT_EQ(log_parameter_value(page({0, 2, 0, 200, 0, 0, 0, 5, 0, 1, 3}, 11), 5), -1);
  // A page length beyond the reply is cut to the reply.
  std::vector<std::uint8_t> cut = page({0, 5, 0, 4, 1, 2, 3, 4}, 0xFFFF);
  // The reply holds 12 bytes, a 4-byte header and one 8-byte parameter, so the stated 0xFFFF has
  // to shrink to the 8 that are there.
  EXPECT_EQ(log_parameter_value(cut, 5), 0x01020304);
  // Ten bytes leave two of the four value bytes, and the parameter then counts as missing instead
  // of being read in part. The three bytes of the next case do not even hold the header's length
  // field.
  EXPECT_EQ(log_parameter_value(std::span(cut).first(10), 5), -1);
  EXPECT_EQ(log_parameter_value(std::span(cut).first(3), 5), -1);
}

// The low two bits of the value decide: 0xFD ends in 01 and answers like 0x01, 0x06 ends in 10 and
// answers like 0x02. Both give status 2, so it takes the condition to tell them apart.
TEST(cd_libraries, status_bits_give_status_and_condition) {
  struct row {
    std::uint8_t value;
    int status, condition;
  } rows[] = {{0x00, 1, 1}, {0x01, 2, 2}, {0x02, 2, 4}, {0x03, 3, 4}, {0xFD, 2, 2}, {0x06, 2, 4}};
  for (const auto& r : rows) {
    std::vector<std::uint8_t> reply = page({0, 1, 0, 2, 0, r.value}, -1, 20);
    cd_library_state s = cd_library_state_of(reply.data(), reply.size());
    EXPECT_EQ(s.status, r.status) << int{r.value};
    EXPECT_EQ(s.condition, r.condition) << int{r.value};
  }
  // The page carries code 2 but not code 1, so there is no status to take and the result is 0,
  // which none of the rows above gives.
  std::vector<std::uint8_t> none = page({0, 2, 0, 2, 0, 1}, -1, 20);
  EXPECT_EQ(cd_library_state_of(none.data(), none.size()).status, 0);
}

// A CD library enclosure at target 3 of a tvksc adapter in slot 1, drives at units 1 and 2.
class cds : public scsi_test::scsi_fixture {
 protected:
  void SetUp() override {
    scsi_fixture::SetUp();
    ASSERT_EQ(create_scsi_mib(), 0);
  }
  void start(const std::string& driver = "tvksc") {
    // The driver's table lists the enclosure's target by its CD-ROM drives.
    start_subsystem({adapter_entry(driver, 0), unit_entry(0, 0), unit_entry(0, 3, 5)});
  }
  // Describes the whole adapter each time, so a later call replaces the library's log page. At
  // target 3, unit 0 is the enclosure, 1 and 2 are CD-ROM drives, 3 is absent and 4 is a disk. The
  // log text must end in a newline, because the next section header follows it directly.
  void write_library(const std::string& log, const std::string& firmware = "1.20",
                     const std::string& driver = "tvksc") {
    std::string library = inquiry_value(3, "TORVEK", "CD Storage 7", firmware) + " 00 00 00 00 00 00 00 05";
    write_adapter(0, "[device]\ndriver = " + driver + "\n" + working(1) +
                         "[unit 0.0]\ninquiry = " + inquiry_value(0, "QUANTUM", "ATLAS", "DA40") +
                         "\n[unit 3.0]\ninquiry = " + library +
                         "\nvpd.80 = 00 80 00 06 \"CDL042\"\n" + log +
                         "[unit 3.1]\ninquiry = " + inquiry_value(5, "TOSHIBA", "CD-ROM XM-6702B", "1017") +
                         "\n[unit 3.2]\ninquiry = " + inquiry_value(5, "PLEXTOR", "CD-ROM PX-40TS", "1.01") +
                         "\n[unit 3.4]\ninquiry = " + inquiry_value(0, "QUANTUM", "ATLAS", "DA40") + "\n");
  }
  static std::string status_log(int value) {
    char text[64];
    std::snprintf(text, sizeof text, "log.3e = 3E 00 00 06 00 01 00 02 00 %02X\n", value);
    return text;
  }
  // Returns everything from the first mention of the trap to the end of the mail, so later traps
  // are in it too. An empty string means that the trap was not sent.
  std::string mail_of(int trap) {
    std::string all = mailed();
    std::size_t at = all.find("Trap-ID=" + std::to_string(trap));
    return at == std::string::npos ? "" : all.substr(at);
  }
  // A library in condition 1 with the firmware: the adapter's condition afterwards.
  unsigned adapter_condition_with(const std::string& firmware) {
    start();
    write_library(status_log(0), firmware);
    polls(3);
    OBJECT_T* library = registry_file("scsi/cdlib.1.0.3.0");
    // 0 is neither of the answers the callers expect, so a missing row or another library
    // condition fails the test instead of passing for an adapter condition.
    if (library == nullptr || value_u32(library, CDLIB_CONDITION) != 1u) return 0;
    return value_u32(registry_file("scsi/ha.1.0"), HA_CONDITION);
  }
};

TEST_F(cds, enclosure_and_drives_get_their_rows) {
  start();
  write_library(status_log(1));
  polls(3);
  OBJECT_T* library = registry_file("scsi/cdlib.1.0.3.0");
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(value_u32(library, CDLIB_SCSI_ID_INDEX), 3u);
  EXPECT_EQ(value_u32(library, CDLIB_LUN_INDEX), 0u);
  EXPECT_EQ(value_u32(library, CDLIB_CONDITION), 2u);
  EXPECT_EQ(value_u32(library, CDLIB_STATUS), 2u);
  EXPECT_EQ(value_text(library, CDLIB_MODEL), "CD Storage 7    ");
  EXPECT_EQ(value_text(library, CDLIB_VENDOR), "TORVEK  ");
  EXPECT_EQ(value_text(library, CDLIB_FW_REV), "1.20");
  EXPECT_EQ(value_text(library, CDLIB_SERIAL_NUMBER), "CDL042");
  EXPECT_EQ(value_u32(library, CDLIB_FW_SUBTYPE), 5u);
  // Every drive place of the enclosure is listed, whether a drive answers there or not.
  const auto* list = reinterpret_cast<const std::uint8_t*>(
      item_value(&object_items(library)[CDLIB_DRIVE_LIST]));
  // Entries are four bytes long, slot, bus, target and unit, so the one for unit 2 starts at
  // offset 4 and reads 1, 0, 3, 2. Counting starts at 1 because unit 0 is the library itself.
  for (int u = 1; u <= 7; ++u) {
    const std::uint8_t* e = list + 4 * (u - 1);
    EXPECT_EQ(e[0], 1);
    EXPECT_EQ(e[1], 0);
    EXPECT_EQ(e[2], 3);
    EXPECT_EQ(e[3], u);
  }
  OBJECT_T* drive = registry_file("scsi/cd.1.0.3.2");
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(value_u32(drive, CD_LUN_INDEX), 2u);
  EXPECT_EQ(value_text(drive, CD_MODEL), "CD-ROM PX-40TS  ");
  EXPECT_EQ(value_text(drive, CD_VENDOR), "PLEXTOR ");
  EXPECT_EQ(value_text(drive, CD_FW_REV), "1.01");
  EXPECT_TRUE(registry_exists("scsi/cd.1.0.3.1"));
  EXPECT_FALSE(registry_exists("scsi/cd.1.0.3.4"));  // not a CD-ROM drive
  EXPECT_FALSE(registry_exists("scsi/cd.1.0.3.3"));
  // Finding the library for the first time is not a change, so no trap goes out.
  EXPECT_EQ(mail_of(TRAP_CD_LIBRARY_STATUS), "");
}

TEST_F(cds, status_change_raises_trap_and_folds_into_the_adapter) {
  start();
  write_library(status_log(1));
  polls(2);
  write_library(status_log(2));
  polls(1);
  OBJECT_T* library = registry_file("scsi/cdlib.1.0.3.0");
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(value_u32(library, CDLIB_STATUS), 2u);
  EXPECT_EQ(value_u32(library, CDLIB_CONDITION), 4u);
  // From 0x01 to 0x02 the status stays 2 and the condition moves from 2 to 4. The trap therefore
  // follows the condition, and the number in its text is that condition.
  EXPECT_NE(mail_of(TRAP_CD_LIBRARY_STATUS).find("CD Library Status Change, Status is now 4"),
            std::string::npos);
  EXPECT_EQ(value_u32(registry_file("scsi/ha.1.0"), HA_CONDITION), 4u);

  // A failing request fails the library.
  write_library("log.3e = 3E 00 00 00\nlog.3e.outcome = check\n");
  polls(1);
  EXPECT_EQ(value_u32(registry_file("scsi/cdlib.1.0.3.0"), CDLIB_STATUS), 4u);
}

// Folding condition 1 would turn the adapter's 2 into 1, so an answer of 2 shows that the library
// was kept out for firmware 3.07.
TEST_F(cds, condition_other_is_not_folded_for_firmware_without_status) {
  EXPECT_EQ(adapter_condition_with("3.07"), 2u);
}
// 3.08 lies on the other side of the limit, and the same library state now reaches the adapter as
// 1.
TEST_F(cds, condition_other_is_folded_otherwise) {
  EXPECT_EQ(adapter_condition_with("3.08"), 1u);
}

TEST_F(cds, empty_reply_of_that_driver_is_a_failed_library) {
  start("adst70");
  // The request succeeds but brings twenty zero bytes without the page code. With this driver that
  // has to read as status 4 and condition 4, not as a library whose status is missing.
  write_library("log.3e = 00*20\n", "1.20", "adst70");
  polls(3);
  OBJECT_T* library = registry_file("scsi/cdlib.1.0.3.0");
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(value_u32(library, CDLIB_STATUS), 4u);
  EXPECT_EQ(value_u32(library, CDLIB_CONDITION), 4u);
}

}  // namespace
