// The SDI driver simulator: the equipped-device table from "[entry]" sections, the device
// number of SI86SDIDEV, and the pass-through device number's packing.
#include "platform/dev/sdi.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/dev/dev.h"
#include "platform/dev/le.h"
#include "tests/support/test_root.h"

namespace tvk {
namespace {

const std::string two_entries =
    "[sdi]\n"
    "device = 0x01040000\n"
    "[entry]\n"
    "type = 3\n"
    "controller = 2\n"
    "target = 7\n"
    "text = \"(adst70,2) Ultra160\"\n"
    "[entry]\n"
    "type = 0\n"
    "lun = 1\n"
    "controller = 0x102\n"
    "target = 12\n"
    "bus = 1\n"
    "text = \"" + std::string(80, 'x') + "\"\n";

TEST(sdi, counts_and_reads_the_table) {
  test::test_root root;
  ASSERT_TRUE(test::write_file(root / "/dev/sdi", two_entries));
  int fd = dev_open(SDI_DEVICE, O_RDONLY);
  ASSERT_GE(fd, 0);
  std::uint8_t count[4] = {};
  ASSERT_EQ(dev_ioctl(fd, B_EDT_CNT, count, sizeof count), 0);
  EXPECT_EQ(le_get32(count), 2u);

  std::vector<std::uint8_t> table(3 * EDT_ENTRY_SIZE, 0xEE);
  ASSERT_EQ(dev_ioctl(fd, B_RXEDT, table.data(), table.size()), 0);
  const std::uint8_t* a = table.data();
  const std::uint8_t* b = a + EDT_ENTRY_SIZE;
  EXPECT_EQ(a[EDT_TYPE], 3);
  EXPECT_EQ(le_get16(a + EDT_CONTROLLER), 2);
  EXPECT_EQ(le_get16(a + EDT_TARGET), 7);
  EXPECT_STREQ(reinterpret_cast<const char*>(a + EDT_TEXT), "(adst70,2) Ultra160");
  EXPECT_EQ(b[EDT_TYPE], 0);
  EXPECT_EQ(b[EDT_LUN], 1);
  EXPECT_EQ(le_get16(b + EDT_CONTROLLER), 0x102);
  EXPECT_EQ(le_get16(b + EDT_TARGET), 12);
  EXPECT_EQ(b[EDT_BUS], 1);
  // A long text is cut and keeps its terminator inside the entry.
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(b + EDT_TEXT)), EDT_TEXT_SIZE - 1);
  // Room left over is cleared.
  EXPECT_EQ(table[2 * EDT_ENTRY_SIZE], 0);

  std::uint8_t small[EDT_ENTRY_SIZE - 1];
  EXPECT_EQ(dev_ioctl(fd, B_RXEDT, small, sizeof small), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(dev_ioctl(fd, B_EDT_CNT, small, 3), -1);
  EXPECT_EQ(errno, EINVAL);

  std::uint32_t device = 0;
  ASSERT_EQ(sysi86(SI86SDIDEV, &device), 0);
  EXPECT_EQ(device, 0x01040000u);
  dev_close(fd);
}

TEST(sdi, an_empty_table_and_a_machine_without_the_driver) {
  test::test_root root;
  std::uint32_t device = 0;
  errno = 0;
  EXPECT_EQ(sysi86(SI86SDIDEV, &device), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(dev_open(SDI_DEVICE, O_RDONLY), -1);

  ASSERT_TRUE(test::write_file(root / "/dev/sdi", "# no devices\n"));
  ASSERT_EQ(sysi86(SI86SDIDEV, &device), 0);
  EXPECT_EQ(device >> 18, 50u);  // the default major
  int fd = dev_open(SDI_DEVICE, O_RDONLY);
  std::uint8_t count[4] = {1, 1, 1, 1};
  ASSERT_EQ(dev_ioctl(fd, B_EDT_CNT, count, sizeof count), 0);
  EXPECT_EQ(le_get32(count), 0u);
  dev_close(fd);
  EXPECT_EQ(sysi86(SI86SDIDEV + 1, &device), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(sdi, passthru_device_numbers_pack_and_unpack) {
  struct row {
    std::uint32_t reported;
    int controller, target, lun, bus;
    std::uint32_t device;
  } rows[] = {
      // major 50 reported, 49 in the device; controller 0, target 0, LUN 0.
      {50u << 18, 0, 0, 0, 0, 49u << 18},
      {50u << 18, 3, 5, 2, 0, 49u << 18 | 3 << 5 | 5 << 2 | 2},
      // Wide targets and high LUNs use the upper bits of the minor.
      {50u << 18, 31, 15, 7, 0, 49u << 18 | 1 << 12 | 1 << 10 | 31 << 5 | 7 << 2 | 3},
      {50u << 18, 1, 0, 0, 5, 49u << 18 | 5 << 15 | 1 << 5},
      // Only the low bits of each part are kept.
      {50u << 18, 33, 23, 0, 0, 49u << 18 | 2 << 10 | 1 << 5 | 7 << 2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.controller * 100 + r.target);
    std::uint32_t device = sdi_passthru_device(r.reported, r.controller, r.target, r.lun, r.bus);
    EXPECT_EQ(device, r.device);
    sdi_address a = sdi_decode_device(device);
    EXPECT_EQ(a.major, 49);
    EXPECT_EQ(a.controller, r.controller & 0x1F);
    EXPECT_EQ(a.target, r.target & 0x1F);
    EXPECT_EQ(a.lun, r.lun & 0x1F);
    EXPECT_EQ(a.bus, r.bus & 7);
  }
  // A reported number whose high part exceeds 0x1FFF gives major -2.
  EXPECT_EQ(sdi_passthru_device(0xFFFC0000u, 0, 0, 0, 0), static_cast<std::uint32_t>(-2) << 18);
}

}  // namespace
}  // namespace tvk
