// Targets: the speed codes, the target rows with their identification and negotiation
// values, and the scan width of each adapter.
#include "agents/scsi/target.h"

#include <string>

#include "agents/scsi/agent_objects.h"
#include "agents/scsi/poll.h"
#include "tests/agents/scsi/scsi_fixture.h"

namespace {

using scsi_test::adapter_entry;
using scsi_test::box_entry;
using scsi_test::edt_entry;
using scsi_test::inquiry_value;
using scsi_test::row;
using scsi_test::unit_entry;
using scsi_test::value_text;
using scsi_test::value_u32;

// Follows a target from its negotiated speed to its published row. speed_code is checked by itself
// first. The other tests start the subsystem with a list of configured entries, write each
// adapter's simulated state, poll, and read the id rows back from the registry. Row names are
// built from the adapter's slot, its bus and the target id, so working(1) and target 2 on bus 0
// lead to scsi/id.1.0.2.
TEST(target_speeds, thresholds_give_the_codes) {
  // The codes do not rise with the speed: 7 lies between 2 and 3, and 8 follows 6. The limits at
  // 5, 10, 20, 80 and 160 million are tested on both sides, for example 4999999 gives 2 and
  // 5000000 gives 7. Zero has a code of its own, 1.
  struct row {
    std::uint32_t speed;
    int code;
  } rows[] = {
      {0, 1},          {1, 2},          {4999999, 2},    {5000000, 7},   {9999999, 7},
      {10000000, 3},   {19999999, 3},   {20000000, 4},   {40000000, 5},  {79999999, 5},
      {80000000, 6},   {159999999, 6},  {160000000, 8},  {0xFFFFFFFF, 8},
  };
  for (const auto& r : rows) EXPECT_EQ(speed_code(r.speed), r.code) << r.speed;
}

class targets : public scsi_test::scsi_fixture {
 protected:
  // The subsystem is not started here, because each test configures different adapters and units.
  void SetUp() override {
    scsi_fixture::SetUp();
    ASSERT_EQ(create_scsi_mib(), 0);
  }
};

TEST_F(targets, rows_carry_identification_and_negotiation) {
  start_subsystem({box_entry(0, 6), adapter_entry("tvksc", 0), unit_entry(0, 0),
                   unit_entry(0, 2, 1), unit_entry(0, 3, 8), unit_entry(0, 8, 3),
                   unit_entry(0, 5, 8)});
  // Target 0 has a full negotiation section, target 2 one with a speed of zero, and the others
  // none. The last argument of inquiry_value sets byte 7 of the reply, where bit 0x20 announces a
  // 16-bit bus.
  write_adapter(0, working(1) +
                       "[statistics]\nwidth = 16\n"
                       "[negotiation 0]\nspeed = 80000000\nwidth = 16\nparity-errors = 3\n"
                       "phase-errors = 4\nselect-timeouts = 5\nmessage-rejects = 6\n"
                       "[negotiation 2]\nspeed = 0\n"
                       "[unit 0.0]\ninquiry = " + inquiry_value(0, "QUANTUM", "ATLAS10K2-TY092L", "DA40", 0x32) +
                       "\n[unit 2.0]\ninquiry = " + inquiry_value(1, "QUANTUM", "DLT7000", "2560", 0x10) +
                       "\n[unit 3.0]\ninquiry = " + inquiry_value(8, "TORVEK", "TL4800 LIBRARY", "1.10") +
                       "\n[unit 8.0]\ninquiry = " + inquiry_value(3, "TORVEK", "CD TOWER", "3.07") +
                       "\n[unit 5.0]\ninquiry = " + inquiry_value(8, "OTHER", "AUTOLOADER", "1.0") + "\n");
  // The path names adapter 0, bus 0 and target 6, the place given to box_entry above. Bay 0 is
  // what makes target 0 a hot-plug location; target 2 has no bay and gets location 1.
  write_file("/dev/vled/c0b0t6", "[enclosure]\ndriver = tvksc\n[bay 0]\nflags = 0x300\n");
  polls(3);
  OBJECT_T* disk = registry_file("scsi/id.1.0.0");
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(value_u32(disk, ID_CNTLR_INDEX), 1u);
  EXPECT_EQ(value_u32(disk, ID_SCSI_ID_INDEX), 0u);
  EXPECT_EQ(value_u32(disk, ID_TYPE), 2u);
  EXPECT_EQ(value_u32(disk, ID_TYPE_EXTENDED), 1u);
  // Texts keep the blanks of their fixed fields, so the 7 letters come back as 8 characters.
  EXPECT_EQ(value_text(disk, ID_VENDOR), "QUANTUM ");
  EXPECT_EQ(value_text(disk, ID_MODEL), "ATLAS10K2-TY092L");
  EXPECT_EQ(value_text(disk, ID_FW_REV), "DA40");
  // 0x32 contains the 0x20 bit, so the disk is wide and gets 3; the tape's 0x10 does not and gets
  // 2.
  EXPECT_EQ(value_u32(disk, ID_PHYS_WIDTH), 3u);
  EXPECT_EQ(value_u32(disk, ID_NEG_SPEED), 80000000u);
  // The same code speed_code gives for 80000000.
  EXPECT_EQ(value_u32(disk, ID_CURRENT_SPEED), 6u);
  EXPECT_EQ(value_u32(disk, ID_NEG_WIDTH), 16u);
  EXPECT_EQ(value_u32(disk, ID_PARITY_ERRS), 3u);
  EXPECT_EQ(value_u32(disk, ID_PHASE_ERRS), 4u);
  EXPECT_EQ(value_u32(disk, ID_SELECT_TIMEOUTS), 5u);
  EXPECT_EQ(value_u32(disk, ID_MSG_REJECTS), 6u);
  EXPECT_EQ(value_u32(disk, ID_LOCATION), 2u);  // a hot-plug bay

  OBJECT_T* tape = registry_file("scsi/id.1.0.2");
  ASSERT_NE(tape, nullptr);
  EXPECT_EQ(value_u32(tape, ID_TYPE), 3u);
  EXPECT_EQ(value_u32(tape, ID_PHYS_WIDTH), 2u);
  EXPECT_EQ(value_u32(tape, ID_NEG_SPEED), 0xFFFFFFFFu);  // nothing negotiated
  EXPECT_EQ(value_u32(tape, ID_CURRENT_SPEED), 1u);
  EXPECT_EQ(value_u32(tape, ID_LOCATION), 1u);
  // Both changers share type 10 and only the extended type separates the known TL4800 from another
  // maker's autoloader. Target 8 has device type 3 and becomes type 5.
  struct extended {
    const char* row;
    unsigned type, extended;
  } kinds[] = {{"scsi/id.1.0.3", 10, 4}, {"scsi/id.1.0.8", 5, 5}, {"scsi/id.1.0.5", 10, 1}};
  for (const auto& k : kinds) {
    OBJECT_T* file = registry_file(k.row);
    ASSERT_NE(file, nullptr) << k.row;
    EXPECT_EQ(value_u32(file, ID_TYPE), k.type) << k.row;
    EXPECT_EQ(value_u32(file, ID_TYPE_EXTENDED), k.extended) << k.row;
  }
  EXPECT_FALSE(registry_exists("scsi/id.1.0.1"));  // no unit answers there
}

TEST_F(targets, fresh_identification_replaces_a_disks_but_not_a_tapes) {
  start_subsystem({adapter_entry("tvksc", 0), unit_entry(0, 0), unit_entry(0, 1, 1)});
  // Rewrites both units at once, so the disk and the tape see their new replies at the same polls.
  auto state = [&](const std::string& disk, const std::string& tape) {
    write_adapter(0, working(1) + "[statistics]\nwidth = 16\n[unit 0.0]\ninquiry = " + disk +
                         "\n[unit 1.0]\ninquiry = " + tape + "\n");
  };
  state(inquiry_value(0, "SEAGATE", "ST318404LC", "0005"), inquiry_value(1, "QUANTUM", "DLT7000", "2560"));
  polls(3);
  // Firmware updated on both; a reply with short texts does not count.
  state(inquiry_value(0, "SEAGATE", "ST318404LC", "0006"), inquiry_value(1, "QUANTUM", "DLT7000", "2561"));
  polls(2);
  EXPECT_EQ(value_text(registry_file("scsi/id.1.0.0"), ID_FW_REV), "0006");
  EXPECT_EQ(value_text(registry_file("scsi/id.1.0.1"), ID_FW_REV), "2560");
  // The vendor and product fields hold two letters followed by zeros instead of blanks. Such a
  // reply must not overwrite the good identification, so the vendor read below is still the
  // earlier one.
  state("00 00 03 02 5B 00 00 32 \"AB\" 00*6 \"CD\"", inquiry_value(1, "QUANTUM", "DLT7000", "2561"));
  polls(2);
  EXPECT_EQ(value_text(registry_file("scsi/id.1.0.0"), ID_VENDOR), "SEAGATE ");
}

TEST_F(targets, each_adapter_scans_its_own_width) {
  // A narrow adapter and a wide one whose box has an early back plane; a wide adapter
  // without a box after them sees its high target ids.
  start_subsystem({adapter_entry("tvksc", 0), unit_entry(0, 9), edt_entry(3, 1, 6, "TORVEK  QUARLENT 2UAI"),
                   adapter_entry("tvksc", 1), unit_entry(1, 9), adapter_entry("tvksc", 2),
                   unit_entry(2, 9)});
  // The three adapters get the same disk at target 9, so only the width and the box decide whether
  // it is found.
  std::string unit = "[unit 9.0]\ninquiry = " + inquiry_value(0, "SEAGATE", "ST318404LC", "0005") + "\n";
  write_adapter(0, working(1) + "[statistics]\nwidth = 8\n" + unit);
  write_adapter(1, working(2) + "[statistics]\nwidth = 16\n" + unit);
  write_adapter(2, working(3) + "[statistics]\nwidth = 16\n" + unit);
  // The file stands for the box on adapter 1, and its model is the one in the edt entry above.
  write_file("/dev/vled/c1b0t6", "[enclosure]\ndriver = tvksc\n[status]\nflags = 2\n"
                                 "model = \"QUARLENT 2UAI   \"\n");
  polls(3);
  // Width 8 ends at target 7, so 9 is never reached. Adapter 1 is wide but held back by its box,
  // and the third adapter must not inherit that limit from the one before it.
  EXPECT_FALSE(registry_exists("scsi/id.1.0.9"));
  EXPECT_FALSE(registry_exists("scsi/id.2.0.9"));
  EXPECT_TRUE(registry_exists("scsi/id.3.0.9"));
  EXPECT_TRUE(registry_exists("scsi/hd.3.0.9"));
}

}  // namespace
