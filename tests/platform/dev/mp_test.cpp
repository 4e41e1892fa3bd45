// The management processor behind /dev/vdt and /dev/vmqn0: one command table, looked up by
// the command and the parameters the caller meant, the reply into the caller's buffer
// (/dev/vdt) or the block (/dev/vmqn0), and any command failing on demand.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dev/csm.h"
#include "platform/dev/dev.h"
#include "platform/dev/le.h"
#include "tests/support/test_root.h"

namespace tvk {
namespace {

using test::write_file;

constexpr const char* table =
    "[command 251]\nreply = 03 01 00\n"
    "[command 253.2]\nreply = 01 00 00 u16:5\n"
    "[command 1706.2.3]\nreply = \"module 2.3\"\nresult = 7\n"
    "[command 1706.2]\nreply = \"cartridge 2\"\n"
    "[command 1707]\nfail = yes\n"
    "[command 1708]\nfail = 16\n"
    "[command 1701]\nreply = 00*2000\n"
    "[command x]\nreply = 01\n";

struct reply {
  int result;
  int error;
  std::string bytes;
};

// Through /dev/vdt: the parameters go minus 1, the buffer beside the block.
reply vdt(int command, int length, int param1, int param2, std::size_t buffer_size = 0,
          std::uint8_t extra1 = 0, std::uint8_t extra2 = 0) {
  int fd = dev_open("/dev/vdt", O_RDONLY);
  if (fd < 0) return {-2, errno, {}};
  std::uint8_t block[VDT_BLOCK_SIZE] = {};
  le_put32(block + VDT_LENGTH, static_cast<std::uint32_t>(length));
  le_put16(block + VDT_CMD, static_cast<std::uint32_t>(command));
  block[VDT_PARAM1] = static_cast<std::uint8_t>(param1 - 1);
  block[VDT_PARAM2] = static_cast<std::uint8_t>(param2 - 1);
  block[VDT_EXTRA1] = extra1;
  block[VDT_EXTRA2] = extra2;
  std::string buffer(buffer_size ? buffer_size : static_cast<std::size_t>(length), '.');
  dev_buffer beside{.slot = VDT_REPLY, .data = buffer.data(), .size = buffer.size()};
  int r = dev_ioctl(fd, VDT_COMMAND, block, sizeof block, {&beside, 1});
  int error = r < 0 ? errno : 0;
  dev_close(fd);
  return {r, error, buffer};
}

// Through /dev/vmqn0: the parameters unchanged, the reply and its length in the block.
reply vmqn(int command, int wanted, int param1, int param2) {
  int fd = dev_open("/dev/vmqn0", O_RDONLY);
  if (fd < 0) return {-2, errno, {}};
  std::vector<std::uint8_t> block(VMQN_BLOCK_SIZE, 0);
  le_put16(block.data() + VMQN_CMD, static_cast<std::uint32_t>(command));
  le_put16(block.data() + VMQN_WANTED, static_cast<std::uint32_t>(wanted));
  block[VMQN_PARAM1] = static_cast<std::uint8_t>(param1);
  block[VMQN_PARAM2] = static_cast<std::uint8_t>(param2);
  int r = dev_ioctl(fd, VMQN_COMMAND, block.data(), block.size());
  int error = r < 0 ? errno : 0;
  dev_close(fd);
  std::size_t n = le_get16(block.data() + VMQN_REPLY_LENGTH);
  return {r, error, std::string(block.begin() + VMQN_REPLY, block.begin() + VMQN_REPLY + static_cast<long>(n))};
}

TEST(management_processor, both_devices_answer_one_table) {
  test::test_root root;
  ASSERT_TRUE(write_file(root / "/dev/tcsm", table));
  struct row {
    const char* what;
    int command, param1, param2;
    int result;  // -1: the request fails with error
    int error;
    std::string bytes;  // the reply
  } rows[] = {
      {"command alone", 251, 1, 1, 0, 0, std::string("\x03\x01\x00", 3)},
      {"any parameters", 251, 9, 4, 0, 0, std::string("\x03\x01\x00", 3)},
      {"the first parameter", 253, 2, 7, 0, 0, std::string("\x01\x00\x00\x05\x00", 5)},
      {"no row for that parameter", 253, 3, 1, -1, EIO, ""},
      {"both parameters first", 1706, 2, 3, 7, 0, "module 2.3"},
      {"then the first", 1706, 2, 4, 0, 0, "cartridge 2"},
      {"a command that fails", 1707, 1, 1, -1, EIO, ""},
      {"with its errno", 1708, 1, 1, -1, 16, ""},
      {"an unknown command", 999, 1, 1, -1, EIO, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    int length = static_cast<int>(r.bytes.size());
    reply a = vdt(r.command, length, r.param1, r.param2);
    EXPECT_EQ(a.result, r.result);
    EXPECT_EQ(a.error, r.error);
    if (r.result >= 0) {
      EXPECT_EQ(a.bytes, r.bytes);
    }
    reply b = vmqn(r.command, length, r.param1, r.param2);
    EXPECT_EQ(b.result, r.result);
    EXPECT_EQ(b.error, r.error);
    if (r.result >= 0) {
      EXPECT_EQ(b.bytes, r.bytes);
    }
  }
}

TEST(management_processor, replies_are_cut_to_what_fits) {
  test::test_root root;
  ASSERT_TRUE(write_file(root / "/dev/tcsm", table));
  // /dev/vdt fills no more than the length the block gives, whatever the buffer.
  reply a = vdt(1706, 6, 2, 3, 12);
  EXPECT_EQ(a.bytes, "module......");
  // /dev/vmqn0 returns the whole reply, as much as its block holds.
  EXPECT_EQ(vmqn(1706, 6, 2, 3).bytes, "module 2.3");
  EXPECT_EQ(vmqn(1701, 2000, 1, 1).bytes.size(), VMQN_REPLY_MAX);
  // A buffer shorter than the length the block names is refused.
  int fd = dev_open("/dev/vdt", O_RDONLY);
  ASSERT_GE(fd, 0);
  std::uint8_t block[VDT_BLOCK_SIZE] = {};
  le_put32(block + VDT_LENGTH, 10);
  le_put16(block + VDT_CMD, 251);
  std::uint8_t small[4];
  dev_buffer beside{.slot = VDT_REPLY, .data = small, .size = sizeof small};
  EXPECT_EQ(dev_ioctl(fd, VDT_COMMAND, block, sizeof block, {&beside, 1}), -1);
  EXPECT_EQ(errno, EFAULT);
  EXPECT_EQ(dev_ioctl(fd, VDT_COMMAND, block, 12), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(dev_ioctl(fd, VMQN_COMMAND, block, sizeof block), -1);
  EXPECT_EQ(errno, ENOTTY);
  dev_close(fd);
}

// The UID light from "[uid]": 1501 reports the state code, 1503 (extra bytes 1 and the
// sub-code) reports the value for sub-code 4 and sets it for 1 to 3, into the file.
TEST(management_processor, uid_read_and_write) {
  test::test_root root;
  ASSERT_TRUE(write_file(root / "/dev/tcsm", "[command 1501]\nreply = 00 09\n[uid]\nstate = 1\n"));
  auto byte1 = [](const reply& r) { return r.bytes.size() > 1 ? static_cast<int>(r.bytes[1]) : -1; };
  EXPECT_EQ(byte1(vdt(1501, 5, 1, 1)), 1) << "the section takes the command over";
  EXPECT_EQ(byte1(vdt(1503, 5, 1, 1, 0, 1, 4)), 3);
  struct write_case {
    int sub_code;
    int state, value;  // then
  } writes[] = {{2, 0, 4}, {3, 2, 5}, {1, 1, 3}, {4, 1, 3}};
  for (const auto& w : writes) {
    EXPECT_EQ(byte1(vdt(1503, 5, 1, 1, 0, 1, static_cast<std::uint8_t>(w.sub_code))), w.value) << w.sub_code;
    EXPECT_EQ(byte1(vdt(1501, 5, 1, 1)), w.state) << w.sub_code;
    EXPECT_NE(test::read_file(root / "/dev/tcsm").find("state = " + std::to_string(w.state)), std::string::npos);
  }
  EXPECT_EQ(vdt(1503, 5, 1, 1, 0, 1, 7).error, EINVAL);
  EXPECT_EQ(vdt(1503, 5, 1, 1, 0, 0, 2).error, EINVAL) << "without extra byte 1 no sub-code";
  ASSERT_TRUE(write_file(root / "/dev/tcsm", "[uid]\nstate = 2\nfail = 1503\n"));
  EXPECT_EQ(vdt(1503, 5, 1, 1, 0, 1, 1).error, EIO);
  EXPECT_EQ(byte1(vdt(1501, 5, 1, 1)), 2);
  EXPECT_NE(test::read_file(root / "/dev/tcsm").find("state = 2"), std::string::npos);
}

}  // namespace
}  // namespace tvk
