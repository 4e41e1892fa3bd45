// The demo server of sim/ as the agents see it: firmware, ROM and ports.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agentlib/hw/physmem.h"
#include "agentlib/hw/rom.h"
#include "agentlib/hw/sit.h"
#include "agentlib/hw/smbios.h"
#include "tests/agentlib/hw/firmware.h"
#include "tests/support/test_root.h"

namespace {

TEST(demo_server, firmware_and_rom_read_through_the_runtime) {
  tvk::test::test_root root;
  std::string fixture = tvk::test::source_dir() + "/sim/demo-server";
  ASSERT_TRUE(tvk::test::install_firmware(root, tvk::test::read_file(fixture + "/firmware.txt")));
  std::filesystem::copy_file(fixture + "/dev/vrom", root / "/dev/vrom");

  // The loaded SMBIOS table is kept for the whole process, so a table from an earlier test is
  // dropped before this root's memory is scanned, and this one is dropped again at the end.
  free_smbios();
  ASSERT_EQ(find_smbios(), 1);
  const std::uint8_t* s = nullptr;
  ASSERT_EQ(find_smbios_struct(1, 0, &s), 1);
  EXPECT_STREQ(get_smbios_string(s, 2), "ProServe DL580");
  // Occurrences count from 0, so index 1 is the second type-4 structure and index 2 must fail: the
  // demo server has exactly two.
  EXPECT_EQ(find_smbios_struct(4, 1, &s), 1);
  EXPECT_EQ(find_smbios_struct(4, 2, &s), 0);
  ASSERT_EQ(find_smbios_struct(127, 0, &s), 1);
  free_smbios();

  char name[32];
  int length = sizeof name;
  ASSERT_EQ(find_sit_record(16, name, &length), 0);
  EXPECT_STREQ(name, "ProServe DL580");
  char signature[7] = {};
  // Six bytes go into a zeroed array of seven, and the zero left over ends the string for the
  // comparison.
  EXPECT_EQ(read_mem_range(0xFFFEA, 6, signature), 0);
  EXPECT_STREQ(signature, "TORVEK");

  // The ROM device stays open between calls, so it is closed first to make the read open this
  // root's device.
  close_rom_device();
  std::uint8_t cim[2] = {};
  length = sizeof cim;
  EXPECT_EQ(read_rom_variable("TKHCIM", cim, &length), 0);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(cim[0], 0x10);
  close_rom_device();
}

}  // namespace
