/*
 * Checks that failed reads of physical memory are reported through the log on standard error, with
 * nothing on standard output. The root has no memory image, so both the direct read and the SMBIOS
 * scan fail when they open it.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "agentlib/hw/physmem.h"
#include "agentlib/log.h"
#include "agentlib/hw/smbios.h"
#include "tests/support/test_root.h"

namespace {

TEST(physmem_foundation, messages_are_log_lines_on_standard_error) {
  tvk::test::test_root root;
  set_log_prefix("/opt/torvek/foundation/bin/tvghostd");
  char b = 0;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(ReadPhysMem(0xF0000, 1, &b), 0);
  EXPECT_EQ(find_smbios(), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The direct read gives the first line. The scan gives the other two, since it adds its own
  // message after the failed open.
  const char* expected[] = {"open_file FAILED", "open_file FAILED", "ReadPhysMem failed"};
  // This must stop the test on a mismatch, as the loop indexes the three expected texts by line
  // number.
  ASSERT_EQ(lines.size(), 3u) << err;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Each message is a whole log line: time, node, program and pid before the text.
    EXPECT_NE(lines[i].find(" tvghostd["), std::string::npos) << lines[i];
    EXPECT_TRUE(lines[i].ends_with(std::string("]: ") + expected[i])) << lines[i];
  }
}

}  // namespace
