// The CMOS simulator: byte i of the state's data at index i, nothing beyond it.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/dev/dev.h"
#include "tests/support/test_root.h"

namespace tvk {
namespace {

constexpr unsigned long xram_read = 0x4301;

struct reply {
  int result;
  int error;
  int value;
};

// Sends one record through open, ioctl and close: the index goes in byte 0 and the answer is read
// from byte 1. The 0xEE filler shows whether that byte was written, so a refused read is expected
// to leave 0xEE. A result of -2 means the open failed, which keeps it apart from the -1 of a
// failed ioctl.
reply read_cmos(int index, std::size_t block_size = 2, unsigned long request = xram_read) {
  int fd = dev_open("/dev/xram", O_RDONLY);
  if (fd < 0) return {-2, errno, 0};
  std::uint8_t record[4] = {static_cast<std::uint8_t>(index), 0xEE, 0xEE, 0xEE};
  int r = dev_ioctl(fd, request, record, block_size);
  // Saved before dev_close, which could change errno.
  int error = r < 0 ? errno : 0;
  dev_close(fd);
  return {r, error, record[1]};
}

TEST(xram, cmos_bytes_by_index) {
  test::test_root root;
  // Twenty zero bytes, 0x44, then 43 more zeros: 20 + 1 + 43 = 64 bytes, so 0x44 sits at index 20
  // (0x14) and 63 is the last valid index.
  ASSERT_TRUE(test::write_file(root / "/dev/xram", "[cmos]\ndata = 00*20 44 00*43\n"));
  struct row {
    const char* what;
    int index;
    reply expected;
  } rows[] = {
      {"first", 0, {0, 0, 0}},
      {"set byte", 0x14, {0, 0, 0x44}},
      {"last", 63, {0, 0, 0}},
      {"beyond the data", 64, {-1, EINVAL, 0xEE}},
  };
  for (const auto& r : rows) {
    reply got = read_cmos(r.index);
    EXPECT_EQ(got.result, r.expected.result) << r.what;
    EXPECT_EQ(got.error, r.expected.error) << r.what;
    EXPECT_EQ(got.value, r.expected.value) << r.what;
  }
  // A wrong block size and an unknown request fail with different errors.
  EXPECT_EQ(read_cmos(0, 3).error, EINVAL);
  EXPECT_EQ(read_cmos(0, 2, 0x4302).error, ENOTTY);
}

TEST(xram, machines_without_cmos_data) {
  test::test_root root;
  struct row {
    const char* what;
    const char* state;  // nullptr: no device
    int error;
  } rows[] = {
      {"no section", "# nothing\n", EINVAL},
      {"bad bytes", "[cmos]\ndata = zz\n", EIO},
      {"driver refuses", "[cmos]\ndata = 01\n[device]\nfail = yes\n", EIO},
  };
  for (const auto& r : rows) {
    ASSERT_TRUE(test::write_file(root / "/dev/xram", r.state));
    EXPECT_EQ(read_cmos(0).error, r.error) << r.what;
  }
  std::remove((root / "/dev/xram").c_str());
  EXPECT_EQ(read_cmos(0).result, -2);  // no driver: the open fails
}

}  // namespace
}  // namespace tvk
