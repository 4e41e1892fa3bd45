/*
 * Reads and writes named ROM variables through the root's /dev/vrom, a text file that also says
 * which operations fail. The length argument carries the buffer size in and the variable's length
 * out, so the tests set it again before reusing it. The device is opened by the first call that
 * can open it and then kept, which is why the fixture closes it around each test. The last test
 * looks at the raw request bytes instead.
 */
#include "agentlib/hw/rom.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/platform/dev/helpers.h"
#include "tests/support/test_root.h"

namespace {

using tvk::test::read_file;
using tvk::test::write_file;

// One variable works both ways, one refuses writes and one refuses reads, so a test picks its
// failure by name.
constexpr const char* ROM_STATE =
    "[variable TKHSTS]\nvalue = 01 02 03 04\n"
    "[variable TKHCIM]\nvalue = 10 00\nwrite = fail\n"
    "[variable TKHBOS]\nvalue = 05\nread = fail\n";

class rom : public ::testing::Test {
 protected:
  // A device left open under another root would answer for this one. Closing in TearDown as well
  // comes before root_ is destroyed.
  void SetUp() override { close_rom_device(); }
  void TearDown() override { close_rom_device(); }
  tvk::test::test_root root_;
};

TEST_F(rom, a_read_before_the_device_exists_fails_and_a_later_one_opens_it) {
  std::uint8_t buf[4] = {};
  int length = sizeof buf;
  EXPECT_EQ(read_rom_variable("TKHSTS", buf, &length), -1);
  // With no device there is no answer, so the length keeps the buffer size.
  EXPECT_EQ(length, 4);
  ASSERT_TRUE(write_file(root_ / "/dev/vrom", ROM_STATE));
  // The failed open is not remembered: the same call works once the file exists.
  EXPECT_EQ(read_rom_variable("TKHSTS", buf, &length), 0);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(buf[3], 4);
}

TEST_F(rom, reads_tell_the_variable_length) {
  ASSERT_TRUE(write_file(root_ / "/dev/vrom", ROM_STATE));
  // The name goes with its NUL, "TKHSTS" as 7 bytes: the ROM refuses any other length.
  std::uint8_t big[8];
  std::memset(big, 0xEE, sizeof big);
  int length = sizeof big;
  ASSERT_EQ(read_rom_variable("TKHSTS", big, &length), 0);
  EXPECT_EQ(length, 4);
  // The four bytes of the variable are copied and the rest of the buffer is left as it was,
  // without zero padding.
  EXPECT_EQ(big[4], 0xEE);
  // Longer than the buffer: its first bytes, and the whole length so the caller can tell.
  std::uint8_t small[2] = {};
  length = sizeof small;
  ASSERT_EQ(read_rom_variable("TKHSTS", small, &length), 0);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(small[1], 2);
  // Failures still give the returned length.
  length = 2;
  EXPECT_EQ(read_rom_variable("NOSUCH", small, &length), -1);
  // Here the ROM did answer, so the length becomes 0, unlike a failed open or ioctl, which leaves
  // it alone.
  EXPECT_EQ(length, 0);
  length = 2;
  EXPECT_EQ(read_rom_variable("TKHBOS", small, &length), -1);
}

TEST_F(rom, writes_reach_the_store_unless_refused) {
  ASSERT_TRUE(write_file(root_ / "/dev/vrom", ROM_STATE));
  const std::uint8_t value[] = {0x11, 0x00};
  EXPECT_EQ(write_rom_variable("TKHCIM", value, 2), -1);
  // A refused write leaves the file unchanged to the byte.
  EXPECT_EQ(read_file(root_ / "/dev/vrom"), ROM_STATE);
  EXPECT_EQ(write_rom_variable("TKHSTS", value, 2), 0);
  std::uint8_t back[4] = {};
  int length = sizeof back;
  ASSERT_EQ(read_rom_variable("TKHSTS", back, &length), 0);
  // A write replaces the whole value, length included: the four-byte variable now has two bytes.
  EXPECT_EQ(length, 2);
  EXPECT_EQ(back[0], 0x11);
}

TEST_F(rom, the_next_call_sees_another_process_and_a_rewritten_file) {
  ASSERT_TRUE(write_file(root_ / "/dev/vrom", ROM_STATE));
  std::uint8_t b[4] = {};
  int length = sizeof b;
  ASSERT_EQ(read_rom_variable("TKHSTS", b, &length), 0);  // opens the device
  // The parent has had the device open since before this write, so its next read shows that values
  // are not cached in the process.
  EXPECT_EQ(tvk::test::in_child([] {
              const std::uint8_t v[] = {0x42};
              return write_rom_variable("TKHSTS", v, 1) == 0 ? 0 : 1;
            }),
            0);
  // The last call stored the variable's length here, so the buffer size has to be put back.
  length = sizeof b;
  ASSERT_EQ(read_rom_variable("TKHSTS", b, &length), 0);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(b[0], 0x42);
  ASSERT_TRUE(write_file(root_ / "/dev/vrom", "[variable TKHSTS]\nvalue = 07 08\n"));
  length = sizeof b;
  ASSERT_EQ(read_rom_variable("TKHSTS", b, &length), 0);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(b[0], 7);
}

TEST_F(rom, a_failing_ioctl_fails_the_call) {
  ASSERT_TRUE(write_file(root_ / "/dev/vrom", std::string("[device]\nfail = yes\n") + ROM_STATE));
  std::uint8_t b[4] = {};
  int length = sizeof b;
  EXPECT_EQ(read_rom_variable("TKHSTS", b, &length), -1);
  EXPECT_EQ(length, 4);  // the ioctl never ran
  EXPECT_EQ(write_rom_variable("TKHSTS", b, 1), -1);
}

TEST_F(rom, requests_start_zeroed) {
  rom_request r;
  std::memset(&r, 0x5A, sizeof r);
  EXPECT_EQ(clear_rom_request(&r), &r);
  for (auto byte : r.image) EXPECT_EQ(byte, 0);
  // The slot starts at byte 45 and stores the value low byte first: 0x12345678 fills bytes 45 to
  // 48 as 78 56 34 12. The last two arguments follow in bytes 49 and 50.
  rom_set_slot(&r, tvk::ROM_EDI, 0x12345678, 1, 7);
  EXPECT_EQ(r.image[45], 0x78);
  EXPECT_EQ(r.image[48], 0x12);
  EXPECT_EQ(r.image[49], 1);
  EXPECT_EQ(r.image[50], 7);
  EXPECT_EQ(rom_slot_value(&r, tvk::ROM_EDI), 0x12345678u);
}

}  // namespace
