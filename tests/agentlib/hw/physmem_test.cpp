/*
 * Reads physical memory from a small image and checks the two file helpers on a plain file.
 * ReadPhysMem returns 1 or 0 and prints what failed, while read_mem_range returns 0 or -1 and
 * prints nothing. The captured output therefore holds one line per failed ReadPhysMem.
 */
#include "agentlib/hw/physmem.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/agentlib/hw/firmware.h"
#include "tests/support/test_root.h"

namespace {

using tvk::test::install_firmware;

TEST(physmem, reads_inside_the_image_and_reports_what_failed) {
  tvk::test::test_root root;
  ASSERT_TRUE(install_firmware(root, "[region]\nbase = 0xFFFEA\ndata = \"TORVEK\"\n"));
  char text[7] = {};
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadPhysMem(0xFFFEA, 6, text), 1);
  EXPECT_STREQ(text, "TORVEK");
  EXPECT_EQ(read_mem_range(0xFFFEB, 2, text), 0);
  EXPECT_EQ(std::string(text, 2), "OR");
  // The region ends with the byte at 0xFFFEF, so the second byte asked for lies outside it.
  EXPECT_EQ(ReadPhysMem(0xFFFEF, 2, text), 0);  // runs past the region
  EXPECT_EQ(read_mem_range(0xF0000, 1, text), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "read_buf FAILED\n");

  std::filesystem::remove(root / "/dev/mem");
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadPhysMem(0xFFFEA, 6, text), 0);
  EXPECT_EQ(read_mem_range(0xFFFEA, 6, text), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "open_file FAILED\n");
}

TEST(physmem, a_short_read_fails) {
  tvk::test::test_root root;
  ASSERT_TRUE(tvk::test::write_file(root / "/tmp/data", "0123456789"));
  int fd = -1;
  ASSERT_EQ(open_file("/tmp/data", O_RDONLY, &fd), 0);
  char buf[4] = {};
  EXPECT_EQ(read_buf(fd, 6, 4, buf), 0);
  EXPECT_EQ(std::string(buf, 4), "6789");
  // Of ten bytes, four from offset 6 end exactly at the end of the file. From offset 7 just three
  // are left, and a partial read counts as a failure.
  EXPECT_EQ(read_buf(fd, 7, 4, buf), -1);
  close(fd);
  EXPECT_EQ(open_file("/tmp/none", O_RDONLY, &fd), -1);
}

}  // namespace
