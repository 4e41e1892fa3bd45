// uname -X: the platform's report lines from this machine's uname(2), the release from the
// root's release file when there is one.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <string>

#include "tests/support/process.h"
#include "tests/support/test_root.h"

namespace {

using tvk::test::run_capture;

// Runs uname -X from a test root and looks for its report lines, taking the expected values from
// uname(2) called in the test itself. A release file written into the root beforehand replaces the
// release, and other options must end in the usage text.
TEST(uname_x, report_lines_of_this_machine) {
  tvk::test::test_root root;
  int status = -1;
  std::string out = run_capture({root / "/usr/bin/uname", "-X"}, &status);
  EXPECT_EQ(status, 0);
  struct utsname names{};
  ASSERT_EQ(uname(&names), 0);
  EXPECT_NE(out.find("System = " + std::string(names.sysname) + "\n"), std::string::npos) << out;
  // The leading newline ties the label to the start of a line; for NumCPU only the label is
  // checked, as the count depends on the machine.
  EXPECT_NE(out.find("\nNode = " + std::string(names.nodename) + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nRelease = " + std::string(names.release) + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nNumCPU = "), std::string::npos) << out;
}

TEST(uname_x, release_file_under_the_root) {
  tvk::test::test_root root;
  // Only the first line of the file counts as the release.
  ASSERT_TRUE(tvk::test::write_file(root / "/etc/uname.release", "3.2v4.1\nignored\n"));
  std::string out = run_capture({root / "/usr/bin/uname", "-X"});
  EXPECT_NE(out.find("\nRelease = 3.2v4.1\n"), std::string::npos) << out;
}

TEST(uname_x, other_options_are_refused) {
  tvk::test::test_root root;
  // "-XX" shows that the option must match as a whole, not just begin with -X.
  for (const char* option : {"-a", "-n", "-XX"}) {
    int status = 0;
    std::string out = run_capture({root / "/usr/bin/uname", option}, &status);
    EXPECT_EQ(status, 1) << option;
    EXPECT_NE(out.find("usage: uname -X"), std::string::npos) << out;
  }
}

}  // namespace
