// Hard drives: the spin-up time table, size, serial number, rotation and bay rules, and the
// drive rows with their status trap against the simulated subsystem.
#include "agents/scsi/disk.h"

#include <cstring>
#include <string>

#include "agents/scsi/agent_objects.h"
#include "agents/scsi/box.h"
#include "agents/scsi/controller.h"
#include "agents/scsi/poll.h"
#include "agents/scsi/scsi.h"
#include "tests/agents/scsi/scsi_fixture.h"

namespace {

using scsi_test::adapter_entry;
using scsi_test::box_entry;
using scsi_test::inquiry_value;
using scsi_test::unit_entry;
using scsi_test::value_text;
using scsi_test::value_u32;

class spinup : public scsi_test::scsi_fixture {};

TEST_F(spinup, entries_by_base_address_and_target) {
  // {u16 base, u8 target, u8 in use (0), u16 time, 3 bytes}.
  write_rom("[variable SPINUPTIME]\nvalue = "
            "00 70 02 00 u16:12 00 00 00 "   // base 0x7000, target 2: 12
            "00 70 03 01 u16:15 00 00 00 "   // not in use
            "00 70 03 00 u16:20 00 00 00 "   // base 0x7000, target 3: 20
            "00 70 03 00 u16:25 00 00 00 "   // a later entry for it is not used
            "00 60\n");                      // a part entry is ignored
  read_spinup_table();
  // Base addresses are stored low byte first, 00 70 for 0x7000, and compared by their low 16 bits,
  // so 0x17000 finds the same entry. Target 3 gets 20 because the entry before it is not in use
  // and the one after it comes too late.
  struct row {
    std::uint32_t base;
    int target;
    int time;
  } rows[] = {{0x7000, 2, 12}, {0x7000, 3, 20}, {0x17000, 2, 12}, {0x7000, 4, -1},
              {0x6000, 2, -1}};
  for (const auto& r : rows) EXPECT_EQ(spinup_time(r.base, r.target), r.time) << r.target;
  write_rom("# no variables\n");
  read_spinup_table();
  // The second read has to drop the old entries, or 12 would still come back.
  EXPECT_EQ(spinup_time(0x7000, 2), -1);
}

// The last block number is multiplied by the block length and cut to whole MiB: 2047 x 512 is
// 1048064 bytes, so 0. Products beyond 32 bits must not wrap, as with 70000000 x 520 =
// 36400000000. Too large a result is held at 0xFFFFFFFE, which keeps 0xFFFFFFFF for a size that is
// not known.
TEST(disk_rules, size_in_mib_from_last_block_and_length) {
  struct row {
    std::uint32_t last_block, length, mib;
  } rows[] = {
      {17783239, 512, 8683},          // the classic 9 GB disk
      {0x010F5A27, 512, 8683},
      {2048, 512, 1},                 {2047, 512, 0},
      {1048576, 4096, 4096},
      {70000000, 520, 34713},         // 520-byte sectors above 34 GB
      {0xFFFFFFFF, 520, 2129919},
      {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE},
      {100, 0, 0},
  };
  for (const auto& r : rows) EXPECT_EQ(disk_size_mib(r.last_block, r.length), r.mib) << r.last_block << "x" << r.length;
}

// The result is the run of letters and digits that ends the text, cut to its last 13 characters:
// 0123456789ABCDEF has 16 and loses 012. A text that ends in something else has no such run, and
// its first 13 characters are taken as they stand.
TEST(disk_rules, serial_number_tail) {
  struct row {
    // The rows join the length byte and the text as two strings, because a hex escape would
    // swallow any hex digits that follow it.
    std::string page;  // from byte 3, the page length, on
    std::string serial;
  } rows[] = {
      {std::string("\x0C") + "118022A1B2C3", "118022A1B2C3"},
      {std::string("\x14") + "SN 0123456789ABCDEF", "3456789ABCDEF"},
      {std::string("\x14") + "0123456789ABCDEFGHIJ", "789ABCDEFGHIJ"},
      {std::string("\x08") + "ABC-1234 and more", "1234"},   // cut at the page length
      {std::string("\x06") + "ABC   ", "ABC   "},            // no tail: the text, cut
      {std::string("\x10") + "A-B-C-D-E-F-G-H-", "A-B-C-D-E-F-G"},
      {std::string("\xFF") + "XY12", "XY12"},                // a length beyond the reply
      {std::string("\x00"), ""},
  };
  for (const auto& r : rows) {
    std::uint8_t page[SERIAL_PAGE_SIZE] = {0, 0x80, 0};
    std::memcpy(page + 3, r.page.data(), std::min(r.page.size(), sizeof page - 3));
    EXPECT_EQ(disk_serial(page, sizeof page), r.serial) << r.page;
  }
  // No zero byte ends this text and its length byte says 200, so the reader has to keep to the
  // size it is given.
  std::uint8_t full[SERIAL_PAGE_SIZE];
  std::memset(full, 'Z', sizeof full);
  full[3] = 200;
  EXPECT_EQ(disk_serial(full, sizeof full), std::string(13, 'Z'));
}

// A rate matches when it is less than 100 away from the nominal one: 7101 and 7299 still count as
// 7200, while 7100 and 7300 give 1, the code for other rates.
TEST(disk_rules, rotation_rates) {
  struct row {
    unsigned rate;
    int code;
  } rows[] = {{7200, 2}, {7100, 1}, {7101, 2}, {7299, 2}, {7300, 1}, {10000, 3}, {9900, 1},
              {10099, 3}, {15000, 4}, {15100, 1}, {5400, 1}, {0, 1}};
  for (const auto& r : rows) EXPECT_EQ(rotation_code(r.rate), r.code) << r.rate;
}

// Flag 0x0200 marks a hot-plug bay; without it the location, placement and text are the same
// whatever the box says. In such a bay 0x0100 gives status 2, or 3 with state 7, even beside
// 0x1000. Without 0x0100, 0x1000 or 0x2000 gives 6 ahead of 0x4000, which gives 7, and with none
// of these the status is 1.
TEST(disk_rules, status_from_the_bay) {
  struct row {
    std::uint16_t flags;
    int state, placement;
    int status, location, hot_plug, placed;
    std::string text;
  } rows[] = {
      {0x0000, 0, PLACEMENT_NONE, 2, 1, 3, 1, "Non-Hot-Plug "},
      {0x0100, 7, PLACEMENT_INTERNAL, 3, 1, 3, 1, "Non-Hot-Plug "},
      {0x0300, 0, PLACEMENT_INTERNAL, 2, 2, 2, 2, "Internal Hot-Plug "},
      {0x0300, 7, PLACEMENT_EXTERNAL, 3, 2, 2, 3, "External Hot-Plug "},
      {0x0200, 0, PLACEMENT_INTERNAL, 1, 2, 2, 2, "Internal Hot-Plug "},
      {0x4200, 0, PLACEMENT_INTERNAL, 7, 2, 2, 2, "Internal Hot-Plug "},
      {0x1200, 0, PLACEMENT_EXTERNAL, 6, 2, 2, 3, "External Hot-Plug "},
      {0x2200, 7, PLACEMENT_INTERNAL, 6, 2, 2, 2, "Internal Hot-Plug "},
      {0x5200, 0, PLACEMENT_INTERNAL, 6, 2, 2, 2, "Internal Hot-Plug "},
      {0x1300, 0, PLACEMENT_NONE, 2, 2, 2, 1, ""},
  };
  for (const auto& r : rows) {
    bay_status b = disk_bay_status(r.flags, r.state, r.placement);
    EXPECT_EQ(b.status, r.status) << std::hex << r.flags;
    EXPECT_EQ(b.location, r.location) << std::hex << r.flags;
    EXPECT_EQ(b.hot_plug, r.hot_plug) << std::hex << r.flags;
    EXPECT_EQ(b.placement, r.placed) << std::hex << r.flags;
    // The texts that are not empty end in a space, because the trap puts them straight before the
    // words SCSI hard drive.
    EXPECT_EQ(b.text, r.text) << std::hex << r.flags;
  }
}

// Codes with no meaning here, such as 0, 4 and 9, fall back to condition 1 and UNKNOWN. Removed
// drives weigh as much as a failed one, 4, and a predicted failure gives 3.
TEST(disk_rules, condition_and_texts_of_the_status) {
  struct row {
    std::uint32_t status;
    int condition;
    const char* text;
  } rows[] = {{0, 1, "UNKNOWN"},      {1, 1, "OTHER"},          {2, 2, "OK"},
              {3, 4, "FAILED"},       {4, 1, "UNKNOWN"},        {6, 4, "OK REMOVED"},
              {7, 4, "FAILED REMOVED"}, {8, 3, "PRE FAILURE"},  {9, 1, "UNKNOWN"}};
  for (const auto& r : rows) {
    EXPECT_EQ(disk_condition(r.status), r.condition) << r.status;
    EXPECT_STREQ(disk_status_text(r.status), r.text);
  }
}

// A wide tvksc adapter in slot 1 at base 0x6000 with a box (internal, hot-plug bays) and
// disks at targets 0 and 1.
class disks : public scsi_test::scsi_fixture {
 protected:
  void SetUp() override {
    scsi_fixture::SetUp();
    ASSERT_EQ(create_scsi_mib(), 0);
    start_subsystem({box_entry(0, 6), adapter_entry("tvksc", 0), unit_entry(0, 0), unit_entry(0, 1)});
    write_rom("[variable SPINUPTIME]\nvalue = 00 60 01 00 u16:9 00 00 00\n");
    read_spinup_table();
  }
  // unit0 and unit1: the keys of the two disks beyond their INQUIRY data.
  void write_disks(const std::string& unit0, const std::string& unit1 = "") {
    // The two texts are pasted into the sections of their units, so each must end in a newline:
    // the header of unit 1.0 follows unit0 directly. The counters belong to target 0.
    write_adapter(0, working(1) +
                         "[statistics]\nwidth = 16\n"
                         "[negotiation 0]\nsince = 1041379200\nread = 0x2E6F0000\n"
                         "written = 0x30000000000\nhard-reads = 2\nseek-errors = 1\n"
                         "timeouts = 4\n"
                         "[unit 0.0]\ninquiry = " + inquiry_value(0, "QUANTUM", "ATLAS10K2-TY092L", "DA40") +
                         "\n" + unit0 +
                         "[unit 1.0]\ninquiry = " + inquiry_value(0, "SEAGATE", "ST318404LC", "0005") +
                         "\n" + unit1);
  }
  // With an empty string the box describes no bay, and the disk at target 0 then counts as not
  // hot-plug.
  void write_bays(const std::string& bays) {
    write_file("/dev/vled/c0b0t6", "[enclosure]\ndriver = tvksc\n" + bays +
                                       "[status]\nflags = 2\nmodel = \"QUARLENT 4UAI   \"\n");
  }
  std::string mail_of(int trap) {
    std::string all = mailed();
    std::string head = "Trap-ID=" + std::to_string(trap);
    std::size_t at = all.find(head);
    return at == std::string::npos ? "" : all.substr(at);
  }
};

TEST_F(disks, rows_carry_size_serial_and_drive_pages) {
  write_disks("capacity = 01 0F 5A 27 00 00 02 00\nvpd.80 = 00 80 00 0C \"118022A1B2C3\"\n"
              "defects = 00 0D 00 50\nmode.1c = 00 00 00 00\n"
              "mode.04 = 00*24 3A 98\n",
              "capacity = 04 2C 1D 7F 00 00 02 08\nvpd.80.outcome = check\n"
              "defects = 00 03 00 50\nmode.1c = 00 00 08 00\nmode.04 = 00*24 1C 20\n");
  write_bays("[bay 0]\nflags = 0x300\n");
  polls(3);
  OBJECT_T* first = registry_file("scsi/hd.1.0.0");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(value_u32(first, HD_CNTLR_INDEX), 1u);
  EXPECT_EQ(value_u32(first, HD_INDEX), 0u);
  EXPECT_EQ(value_u32(first, HD_PARENT), 1u);
  EXPECT_EQ(value_text(first, HD_MODEL), "ATLAS10K2-TY092L");
  EXPECT_EQ(value_text(first, HD_VENDOR), "QUANTUM ");
  EXPECT_EQ(value_u32(first, HD_SIZE), 8683u);
  EXPECT_EQ(value_u32(first, HD_SECTOR_SIZE), 512u);
  EXPECT_EQ(value_text(first, HD_SERIAL_NUM), "118022A1B2C3");
  // The reply states 0x50 = 80 bytes of defects at 8 bytes each, so 10. Its second byte, 0D, names
  // the format that was asked for.
  EXPECT_EQ(value_u32(first, HD_USED_REALLOCS), 10u);
  EXPECT_EQ(value_u32(first, HD_PRE_FAIL_MONITORING), 3u);
  // The last two bytes of the mode reply hold the rate: 3A 98 is 15000, code 4, and 1C 20 on the
  // second disk is 7200, code 2.
  EXPECT_EQ(value_u32(first, HD_ROTATIONAL_SPEED), 4u);
  EXPECT_EQ(value_u32(first, HD_SPINUP_TIME), 0xFFFFFFFFu);
  EXPECT_EQ(value_u32(first, HD_STATUS), 2u);
  EXPECT_EQ(value_u32(first, HD_CONDITION), 2u);
  EXPECT_EQ(value_u32(first, HD_HOT_PLUG), 2u);
  EXPECT_EQ(value_u32(first, HD_PLACEMENT), 2u);
  EXPECT_EQ(value_u32(first, HD_LOCATION), 2u);
  EXPECT_EQ(value_u32(first, HD_HARD_READ_ERRS), 2u);
  EXPECT_EQ(value_u32(first, HD_SEEK_ERRS), 1u);
  EXPECT_EQ(value_u32(first, HD_TIMEOUTS), 4u);
  // The counters arrive in bytes and are published as 512-byte sectors split into two 32-bit
  // halves: 0x30000000000 >> 9 is 0x180000000, high half 1 and low half 0x80000000.
  EXPECT_EQ(value_u32(first, HD_LOW_READ_SECTORS), 0x2E6F0000u >> 9);
  EXPECT_EQ(value_u32(first, HD_HIGH_WRITE_SECTORS), 1u);  // 0x300_0000_0000 >> 9
  EXPECT_EQ(value_u32(first, HD_LOW_WRITE_SECTORS), 0x80000000u);
  // The hours run from the section's since time to the present, so the value grows with the clock
  // and can be given a lower bound but not an exact number.
  EXPECT_GT(value_u32(first, HD_SERVICE_HOURS), 100000u);
  EXPECT_EQ(value_u32(first, HD_STATS_PRESERVED), 7u);

  OBJECT_T* second = registry_file("scsi/hd.1.0.1");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(value_u32(second, HD_SIZE), (0x042C1D7Full * 520) >> 20);
  EXPECT_EQ(value_text(second, HD_SERIAL_NUM), "");
  EXPECT_EQ(value_u32(second, HD_USED_REALLOCS), 0xFFFFFFFFu);  // another defect format
  EXPECT_EQ(value_u32(second, HD_PRE_FAIL_MONITORING), 2u);
  EXPECT_EQ(value_u32(second, HD_ROTATIONAL_SPEED), 2u);
  EXPECT_EQ(value_u32(second, HD_SPINUP_TIME), 9u);
  EXPECT_EQ(value_u32(second, HD_HOT_PLUG), 3u);  // not in a hot-plug bay
  EXPECT_EQ(mailed(), "");
}

TEST_F(disks, a_failing_capacity_request_forgets_the_size) {
  write_disks("capacity = 01 0F 5A 27 00 00 02 00\n");
  write_bays("");
  polls(3);
  EXPECT_EQ(value_u32(registry_file("scsi/hd.1.0.0"), HD_SIZE), 8683u);
  write_disks("capacity.outcome = check\n");
  polls(2);
  // The unknown value replaces 8683; adapter statistics differ, as they keep their last values
  // when a request fails.
  EXPECT_EQ(value_u32(registry_file("scsi/hd.1.0.0"), HD_SIZE), 0xFFFFFFFFu);
  write_disks("capacity = 00 87 02 FF 00 00 02 00\n");
  polls(2);
  EXPECT_EQ(value_u32(registry_file("scsi/hd.1.0.0"), HD_SIZE), 4320u);
}

TEST_F(disks, status_changes_are_silent_for_five_passes_then_trapped) {
  write_disks("");
  write_bays("[bay 0]\nflags = 0x300\n");
  polls(3);
  write_bays("[bay 0]\nstate = 7\nflags = 0x300\n");
  polls(2);  // passes 3 and 4
  EXPECT_EQ(value_u32(registry_file("scsi/hd.1.0.0"), HD_STATUS), 3u);
  EXPECT_EQ(value_u32(registry_file("scsi/hd.1.0.0"), HD_CONDITION), 4u);
  EXPECT_EQ(value_u32(registry_file("scsi/ha.1.0"), HA_CONDITION), 4u);
  EXPECT_EQ(mailed(), "");
  write_bays("[bay 0]\nflags = 0x300\n");
  polls(1);  // pass 5
  // The prior status is FAILED although no mail told of it: the silent passes still store each
  // change, and the trap compares with what they stored.
  EXPECT_EQ(mail_of(TRAP_DISK_STATUS)
                .find("Trap-ID=5017\n\nThe Status of a Internal Hot-Plug SCSI hard drive has "
                      "CHANGED\n\tht=cha slot=1 ha=0 id=0\n\tPrior status FAILED\n\tNew "
                      "status OK\n"),
            0u)
      << mailed();
  EXPECT_EQ(tick_counter, 0);
  OBJECT_T* file = registry_file("scsi/hd.1.0.0");
  EXPECT_EQ(value_u32(file, HD_STATUS), 2u);
  EXPECT_EQ(value_u32(file, HD_CONDITION), 2u);
  EXPECT_EQ(value_u32(file, HD_SPINUP_TIME), 0xFFFFFFFFu);
}

TEST_F(disks, a_drive_found_late_reports_an_unknown_prior_status) {
  write_adapter(0, working(1) + "[statistics]\nwidth = 16\n");
  write_bays("");
  // Seven polls use up the silent passes while the disk is absent, so its first appearance
  // afterwards is reported as a change.
  polls(7);
  EXPECT_FALSE(registry_exists("scsi/hd.1.0.0"));
  write_disks("");
  polls(2);
  ASSERT_TRUE(registry_exists("scsi/hd.1.0.0"));
  EXPECT_NE(mail_of(TRAP_DISK_STATUS).find("Non-Hot-Plug SCSI hard drive has CHANGED\n\tht=cha "
                                           "slot=1 ha=0 id=0\n\tPrior status UNKNOWN\n\tNew "
                                           "status OK\n"),
            std::string::npos)
      << mailed();
}

TEST_F(disks, pre_failure_and_back) {
  std::string watched = "mode.1c = 00 00 00 00\n";
  write_disks(watched + "log.2f = 2F 00 00 06 00 00 00 00 00 00\n");
  write_bays("[bay 0]\nflags = 0x300\n");
  // Six polls cover passes 0 to 5, so the next change of status can send a trap.
  polls(6);
  EXPECT_EQ(mailed(), "");
  // Byte 8 of the reply is 5D, the SCSI sense code for a predicted failure; with 00 there the
  // drive goes back to OK.
  write_disks(watched + "log.2f = 2F 00 00 06 00 00 00 00 5D 00\n");
  polls(1);
  OBJECT_T* file = registry_file("scsi/hd.1.0.0");
  EXPECT_EQ(value_u32(file, HD_STATUS), 8u);
  EXPECT_EQ(value_u32(file, HD_CONDITION), 3u);
  EXPECT_EQ(value_u32(registry_file("scsi/ha.1.0"), HA_CONDITION), 3u);
  EXPECT_NE(mail_of(TRAP_DISK_STATUS).find("Prior status OK\n\tNew status PRE FAILURE\n"),
            std::string::npos)
      << mailed();
  write_disks(watched + "log.2f = 2F 00 00 06 00 00 00 00 00 00\n");
  polls(1);
  EXPECT_EQ(value_u32(registry_file("scsi/hd.1.0.0"), HD_STATUS), 2u);
  EXPECT_NE(mailed().find("Prior status PRE FAILURE\n\tNew status OK\n"), std::string::npos)
      << mailed();
  // A failed drive stays failed whatever its log says.
  write_disks(watched + "log.2f = 2F 00 00 06 00 00 00 00 5D 00\n");
  // State 7 alone gives 3 and the log alone gives 8. Both are set for the same poll to show which
  // one wins.
  write_bays("[bay 0]\nstate = 7\nflags = 0x300\n");
  polls(1);
  EXPECT_EQ(value_u32(registry_file("scsi/hd.1.0.0"), HD_STATUS), 3u);
}

TEST_F(disks, an_emptied_hot_plug_bay) {
  write_disks("vpd.80 = 00 80 00 04 \"AB12\"\n");
  write_bays("[bay 0]\nflags = 0x300\n");
  polls(6);
  write_disks("vpd.80.outcome = check\n");
  // The bay keeps its hot-plug bit 0x0200, loses 0x0100 and gains 0x1000, which reads as status 6.
  write_bays("[bay 0]\nflags = 0x1200\n");
  polls(1);
  OBJECT_T* file = registry_file("scsi/hd.1.0.0");
  EXPECT_EQ(value_u32(file, HD_STATUS), 6u);
  EXPECT_EQ(value_u32(file, HD_CONDITION), 4u);
  EXPECT_NE(mail_of(TRAP_DISK_STATUS).find("Prior status OK\n\tNew status OK REMOVED\n"),
            std::string::npos)
      << mailed();
  polls(1);  // the inventory after the trap finds no serial number for the removed drive
  // A removed drive gets this fixed text, whereas a present one whose serial number page fails has
  // an empty string.
  EXPECT_EQ(value_text(registry_file("scsi/hd.1.0.0"), HD_SERIAL_NUM), "SERIAL N/A");
}

}  // namespace
