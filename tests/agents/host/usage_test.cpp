/*
 * Captures what print_usage writes to standard error and compares it line by line with the
 * expected help text, after cutting the log prefix off.
 */
#include "agentlib/usage.h"

#include "agentlib/log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/agents/host/host_fixture.h"

namespace {

TEST(print_usage, nine_log_lines_on_standard_error) {
  set_log_prefix("/opt/torvek/foundation/bin/tvghostd");
  std::string text;
  {
    host_test::stderr_capture err;
    print_usage("tvghostd");
    text = err.text();
  }
  const char* expected[] = {
      "USAGE tvghostd: ",
      "  -p arg : Poll frequency (in seconds)",
      "  -i     : Ignore SMUX Peer stop message",
      "  -s arg : Configure MIB item 'sets':",
      "             OK     - enable sets",
      "             NOT_OK - disable sets",
      "  -t arg : Configure traps:",
      "             OK     - enable traps",
      "             NOT_OK - disable traps",
  };
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The count is asserted first because the loop indexes expected with i, which must stay below
  // its nine entries.
  ASSERT_EQ(lines.size(), std::size(expected)) << text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Each line carries the log prefix "<time> <node> <program>[<pid>]: ".
    std::size_t at = lines[i].find("]: ");
    ASSERT_NE(at, std::string::npos) << lines[i];
    // Skipping 3 characters passes "]: " exactly, so the leading blanks that indent the options
    // are part of the comparison.
    EXPECT_EQ(lines[i].substr(at + 3), expected[i]);
  }
}

}  // namespace
