// The spin-up time table of the ROM.
#include "agents/scsi/disk.h"

#include "tests/agents/scsi/scsi_fixture.h"

namespace {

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
  struct row {
    std::uint32_t base;
    int target;
    int time;
  } rows[] = {{0x7000, 2, 12}, {0x7000, 3, 20}, {0x17000, 2, 12}, {0x7000, 4, -1},
              {0x6000, 2, -1}};
  for (const auto& r : rows) EXPECT_EQ(spinup_time(r.base, r.target), r.time) << r.target;
  write_rom("# no variables\n");
  read_spinup_table();
  EXPECT_EQ(spinup_time(0x7000, 2), -1);
}

}  // namespace
