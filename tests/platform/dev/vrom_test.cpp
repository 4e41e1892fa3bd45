// The ROM simulator's answers to well-formed and malformed variable calls.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/dev/vrom.h"
#include "tests/platform/dev/helpers.h"
#include "tests/support/test_root.h"

namespace tvk {
namespace {

using test::read_file;
using test::rom_variable;
using test::write_file;

constexpr const char* ROM_STATE =
    "[variable TKHSTS]\nvalue = 01 02 03 04\n"
    "[variable TKHUV]\nvalue = \"up\"\nread = fail\nwrite = fail\nstatus = 0x8c\n"
    "[variable TKHDIS]\nvalue = 07\nwrite = fail\n";

class vrom : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(write_file(root_ / "/dev/vrom", ROM_STATE));
    fd_ = dev_open("/dev/vrom", O_RDWR);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { dev_close(fd_); }
  std::string state() const { return read_file(root_ / "/dev/vrom"); }

  test::test_root root_;
  int fd_ = -1;
};

std::uint8_t status_of(const test::rom_reply& r) { return static_cast<std::uint8_t>(r.eax >> 8); }

TEST_F(vrom, reads_a_variable_with_its_length) {
  std::uint8_t buf[8] = {};
  auto r = rom_variable(fd_, ROM_READ_VARIABLE, "TKHSTS", buf, sizeof buf);
  ASSERT_EQ(r.ioctl, 0);
  EXPECT_EQ(r.flags & ROM_CARRY, 0u);
  EXPECT_EQ(status_of(r), 0);
  EXPECT_EQ(r.ecx & 0xFFFF, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), std::string("\x01\x02\x03\x04\0", 5));
}

TEST_F(vrom, a_short_buffer_gets_the_first_bytes_and_the_whole_length) {
  std::uint8_t buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  auto r = rom_variable(fd_, ROM_READ_VARIABLE, "TKHSTS", buf, 2, 0, 2);
  ASSERT_EQ(r.ioctl, 0);
  EXPECT_EQ(r.flags & ROM_CARRY, 0u);
  EXPECT_EQ(r.ecx & 0xFFFF, 4u);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[1], 2);
  EXPECT_EQ(buf[2], 0xEE);
}

TEST_F(vrom, failures_reported_by_the_rom) {
  struct row {
    std::uint16_t function;
    const char* name;
    std::uint8_t status;
  } rows[] = {
      {ROM_READ_VARIABLE, "NOSUCH", ROM_STATUS_NOT_FOUND},
      {ROM_READ_VARIABLE, "TKHUV", 0x8C},
      {ROM_WRITE_VARIABLE, "TKHUV", 0x8C},
      {ROM_WRITE_VARIABLE, "TKHDIS", ROM_STATUS_REFUSED},
      {0xD8A0, "TKHSTS", ROM_STATUS_UNSUPPORTED},
  };
  for (const auto& r : rows) {
    std::uint8_t buf[4] = {9};
    auto reply = rom_variable(fd_, r.function, r.name, buf, sizeof buf);
    EXPECT_EQ(reply.ioctl, 0) << r.name;
    EXPECT_EQ(reply.flags & ROM_CARRY, ROM_CARRY) << r.name;
    EXPECT_EQ(status_of(reply), r.status) << r.name;
  }
  EXPECT_EQ(state(), ROM_STATE);
}

TEST_F(vrom, a_write_replaces_or_adds_the_variable) {
  std::uint8_t data[] = {0xAB, 0x00, 0x00, 0x00, 0x00, 0x00};
  auto r = rom_variable(fd_, ROM_WRITE_VARIABLE, "TKHSTS", data, 2);
  ASSERT_EQ(r.ioctl, 0);
  EXPECT_EQ(r.flags & ROM_CARRY, 0u);
  r = rom_variable(fd_, ROM_WRITE_VARIABLE, "TKHNEW", data, sizeof data);
  ASSERT_EQ(r.ioctl, 0);
  std::string expected = ROM_STATE;
  expected.replace(expected.find("01 02 03 04"), 11, "ab 00");
  expected += "[variable TKHNEW]\nvalue = ab 00*5\n";
  EXPECT_EQ(state(), expected);
}

TEST_F(vrom, malformed_requests_fail_the_ioctl) {
  std::uint8_t buf[8] = {};
  struct row {
    const char* what;
    std::uint32_t name_map;
    std::uint32_t length;
    std::size_t data_size;
    int error;
  } rows[] = {
      {"name without its NUL", 6, 4, 4, EINVAL},
      {"name map past the NUL", 8, 4, 4, EINVAL},
      {"data map beyond the buffer", 0, 8, 4, EFAULT},
  };
  for (const auto& r : rows) {
    char name[16] = "TKHSTS";
    auto reply = rom_variable(fd_, ROM_READ_VARIABLE, name, buf, r.length, r.name_map, r.data_size);
    EXPECT_EQ(reply.ioctl, -1) << r.what;
    EXPECT_EQ(reply.error, r.error) << r.what;
  }
  std::uint8_t block[ROM_REQUEST_SIZE] = {};
  errno = 0;
  EXPECT_EQ(dev_ioctl(fd_, 0x4501, block, sizeof block), -1);
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_EQ(dev_ioctl(fd_, VROM_CALL, block, sizeof block - 1), -1);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
}  // namespace tvk
