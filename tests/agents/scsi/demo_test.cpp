// The demo server's SCSI subsystem as the agent publishes it: every target, every disk with
// its size, and the external box with its layout and serial number.
#include <filesystem>
#include <string>

#include "agentlib/storage/box_row.h"
#include "agents/scsi/agent_objects.h"
#include "agents/scsi/cd.h"
#include "agents/scsi/disk.h"
#include "agents/scsi/poll.h"
#include "agents/scsi/sdi.h"
#include "agents/scsi/tape.h"
#include "agents/scsi/target.h"
#include "tests/agents/scsi/scsi_fixture.h"

namespace {

using scsi_test::value_text;
using scsi_test::value_u32;

class demo : public scsi_test::scsi_fixture {
 protected:
  void SetUp() override {
    scsi_fixture::SetUp();
    namespace fs = std::filesystem;
    fs::path from = fs::path(tvk::test::source_dir()) / "sim/demo-server/dev";
    fs::create_directories(root_ / "/dev");
    for (const char* part : {"sdi", "vrom", "hba", "vled"})
      fs::copy(from / part, root_ / (std::string("/dev/") + part), fs::copy_options::recursive);
    ASSERT_EQ(create_scsi_mib(), 0);
    // This class does not call start_subsystem, so the controller lists, the adapter and box
    // counts and the spin-up table are filled here, ahead of the first poll.
    build_controller_lists();
    tvksc_count = count_tvksc_hbas();
    adst70_count = count_adst70_hbas();
    box_count = count_box_enclosures();
    read_spinup_table();
  }
};

TEST_F(demo, every_target_disk_and_the_box_are_published) {
  // Rows fill in steps: an adapter is found in the first poll and its statistics come with the
  // second, so one poll would not be enough.
  polls(3);
  // Rotation codes 2, 3 and 4 stand for 7200, 10000 and 15000 turns a minute. The hot_plug code is
  // 2 in a hot-plug bay and 3 elsewhere, and a spinup of -1 means that no time is known for the
  // drive.
  struct disk {
    const char* row;
    unsigned size, rotation, hot_plug;
    int spinup;
  } disks[] = {
      {"scsi/hd.1.0.0", 8683, 3, 2, 8},   {"scsi/hd.1.0.1", 17366, 3, 2, 8},
      {"scsi/hd.1.0.2", 34713, 4, 2, -1}, {"scsi/hd.1.0.3", 8748, 2, 3, -1},
      {"scsi/hd.2.0.0", 4095, 2, 3, -1},  {"scsi/hd.4.0.0", 17501, 4, 3, 6},
  };
  for (const auto& d : disks) {
    OBJECT_T* file = registry_file(d.row);
    // A missing row ends the test here, before the reads below would use the null pointer.
    ASSERT_NE(file, nullptr) << d.row;
    EXPECT_EQ(value_u32(file, HD_SIZE), d.size) << d.row;
    EXPECT_EQ(value_u32(file, HD_ROTATIONAL_SPEED), d.rotation) << d.row;
    EXPECT_EQ(value_u32(file, HD_HOT_PLUG), d.hot_plug) << d.row;
    // The cast turns -1 into 0xFFFFFFFF, which is what the row holds for an unknown time.
    EXPECT_EQ(value_u32(file, HD_SPINUP_TIME), static_cast<std::uint32_t>(d.spinup)) << d.row;
    EXPECT_EQ(value_u32(file, HD_STATUS), 2u) << d.row;
  }
  for (const char* target : {"scsi/id.1.0.0", "scsi/id.1.0.3", "scsi/id.2.0.0", "scsi/id.2.0.4",
                             "scsi/id.4.0.0"})
    EXPECT_TRUE(registry_exists(target)) << target;
  EXPECT_EQ(value_u32(registry_file("scsi/id.2.0.4"), ID_TYPE), 3u);  // the tape drive
  OBJECT_T* box = registry_file("stsys/ss.1.0");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(value_u32(box, BOX_PLACEMENT), 3u);
  EXPECT_EQ(value_u32(box, BOX_TOTAL_BAYS), 10u);
  EXPECT_EQ(value_text(box, BOX_SERIAL_NUMBER), "QB4110ZX2201");
  EXPECT_EQ(value_u32(box, BOX_CONDITION), 2u);
  // The roll-up covers the whole subsystem; a failed adapter, for one, would raise it to 4.
  EXPECT_EQ(value_u32(registry_file("scsi/mib"), MIB_CONDITION), 2u);
}

TEST_F(demo, cd_library_tape_drive_and_tape_library_are_published) {
  polls(3);
  OBJECT_T* cd = registry_file("scsi/cdlib.2.0.2.0");
  ASSERT_NE(cd, nullptr);
  EXPECT_EQ(value_u32(cd, CDLIB_CONDITION), 2u);
  EXPECT_EQ(value_text(cd, CDLIB_SERIAL_NUMBER), "CDL40217");
  // The drives are units 1 and 3 of the library's own target, 2.
  EXPECT_TRUE(registry_exists("scsi/cd.2.0.2.1"));
  EXPECT_TRUE(registry_exists("scsi/cd.2.0.2.3"));
  OBJECT_T* drive = registry_file("scsi/tapephy.2.0.4.0");
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(value_u32(drive, PHY_TYPE), 8u);
  EXPECT_EQ(value_u32(drive, PHY_CLEAN_REQ), 3u);
  EXPECT_EQ(value_u32(drive, PHY_CONDITION), 2u);
  OBJECT_T* counter = registry_file("scsi/tapecounter.2.0.4.0");
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(value_u32(counter, COUNTER_RE_WRITES), 3u);
  EXPECT_EQ(value_u32(counter, COUNTER_RE_READS), 9u);
  OBJECT_T* library = registry_file("scsi/tapelib.2.0.5.0");
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(value_u32(library, LIB_DOOR_STATUS), 2u);
  EXPECT_EQ(value_u32(library, LIB_STATE), 2u);
  EXPECT_EQ(value_u32(library, LIB_STAT_MOVES), 12345u);
  const auto* list =
      reinterpret_cast<const std::uint8_t*>(item_value(&object_items(library)[LIB_DRIVE_LIST]));
  // Byte 2 of the first entry is the drive's target. The 4 matches the row tapephy.2.0.4.0, while
  // the library itself answers at target 5.
  EXPECT_EQ(list[2], 4);  // the tape drive, named by its serial number
  EXPECT_EQ(value_u32(registry_file("scsi/mib"), MIB_CONDITION), 2u);
}

}  // namespace
