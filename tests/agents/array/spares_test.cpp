// The spare status table (updated in place, full at 129 entries) and the rebuild progress a
// spare takes over from its logical drives.
#include "agents/array/spares.h"

#include <string>

#include "agents/array/controller.h"
#include "agents/array/drives.h"
#include "tests/agents/array/array_fixture.h"

namespace {

using namespace array_test;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class spares : public array_fixture {};

TEST_F(spares, statuses_by_slot_logical_drive_and_spare) {
  EXPECT_EQ(record_spare_status(3, 0, 4, 2), 0);
  EXPECT_EQ(record_spare_status(3, 1, 4, 3), 0);
  EXPECT_EQ(record_spare_status(3, 0, 4, 5), 0);  // the same entry
  EXPECT_EQ(GetSpareStatus(3, 0, 4), 5);
  EXPECT_EQ(GetSpareStatus(3, 1, 4), 3);
  CaptureStderr();
  EXPECT_EQ(GetSpareStatus(5, 0, 4), -1);
  EXPECT_NE(GetCapturedStderr().find("GetSpareStatus Error: slot 5 logic drive id 0 spare id 4 \n"),
            std::string::npos);
}

TEST_F(spares, a_full_table_keeps_its_entries) {
  for (int i = 0; i < SPARE_STATUS_ENTRIES; ++i) ASSERT_EQ(record_spare_status(1, i % 32, i, 2), 0);
  CaptureStderr();
  EXPECT_EQ(record_spare_status(2, 0, 0, 3), -1);
  EXPECT_NE(GetCapturedStderr().find("Spare status table full: slot 2 logic drive id 0 spare id 0 \n"),
            std::string::npos);
  EXPECT_EQ(record_spare_status(1, 128 % 32, 128, 4), 0);  // an entry of the table still updates
  EXPECT_EQ(GetSpareStatus(1, 0, 128), 4);
}

TEST_F(spares, rebuild_percent_of_the_logical_drives_a_spare_serves) {
  struct {
    const char* what;
    array_family family;
    uint8_t flags;
    int n;
    uint16_t word;  // the drive's bit in the logical drives' spare word
  } cases[] = {
      {"small maps", array_family::qra, 0, 4, 1u << 4},
      {"big maps", array_family::qra, 0x80, 12, 1u << 4},  // 8 drives a bus
      {"SAS", array_family::sas, 0, 20, 1u << 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_controllers();
    current.family = c.family;
    current.id_ctlr[IDC_FLAGS] = c.flags;
    current.id_ctlr[IDC_BUSES] = 2;
    current.id_ctlr[IDC_DRIVES_PER_BUS] = 8;
    set_drive_addressing();
    slot_tables& s = slot_at(6);
    s.spare_word[0] = c.word;
    s.percent_rebuild[0] = 40;
    s.spare_word[3] = c.word;
    s.percent_rebuild[3] = 75;
    s.spare_word[5] = c.word | 1;  // serves another drive too: not counted
    s.percent_rebuild[5] = 90;
    EXPECT_EQ(spare_rebuild_percent(6, c.n), 75);
    EXPECT_EQ(spare_rebuild_percent(6, c.n + 1), -1);
    EXPECT_EQ(spare_rebuild_percent(84, c.n), -1);
  }
}

}  // namespace
