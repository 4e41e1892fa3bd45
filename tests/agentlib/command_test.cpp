/*
 * Tests running a shell command with its output caught in a fixed buffer, and looking up a program
 * by name. The command tests check the text, the return value and how long the call may take, and
 * that the process's alarm is left as it was found. The lookup tests change PATH for the whole
 * process, so each one saves it first and puts it back at the end.
 */
#include "agentlib/command.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/support/test_root.h"

namespace {

TEST(RunCommand, CollectsStandardOutputAndError) {
  char out[128];
  ASSERT_EQ(run_command("echo one; echo two >&2", out, sizeof out), 0);
  EXPECT_STREQ(out, "one\ntwo\n");
}

TEST(RunCommand, CutsOutputAtSizeMinusOne) {
  // Six bytes leave room for five characters and the NUL.
  char out[6];
  ASSERT_EQ(run_command("printf 0123456789", out, sizeof out), 0);
  EXPECT_STREQ(out, "01234");
}

TEST(RunCommand, EmptyOutputIsEmptyText) {
  // Filled beforehand, so a call that leaves the buffer untouched fails the test.
  char out[16] = "garbage";
  ASSERT_EQ(run_command("true", out, sizeof out), 0);
  EXPECT_STREQ(out, "");
}

// The result tells whether the command could be run, not its exit status: 3 still gives 0.
TEST(RunCommand, AFailingCommandIsNotAFailure) {
  char out[64];
  EXPECT_EQ(run_command("exit 3", out, sizeof out), 0);
}

TEST(RunCommand, PutsThePreviousAlarmBack) {
  // With the default action an alarm that went off would end the test process.
  signal(SIGALRM, [](int) {});
  alarm(100);
  char out[16];
  run_command("true", out, sizeof out);
  // alarm(0) both cancels the alarm and returns the seconds left. Up to two of the 100 may have
  // passed.
  unsigned left = alarm(0);
  EXPECT_GE(left, 98u);
  EXPECT_LE(left, 100u);
  signal(SIGALRM, SIG_DFL);
}

TEST(RunCommand, WaitForALingeringCommandIsBounded) {
  // The output fills the buffer while the command lives on: the close waits about 5 s.
  char out[6];
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run_command("echo 0123456789; sleep 9", out, sizeof out), 0);
  EXPECT_STREQ(out, "01234");
  auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_GE(spent, std::chrono::seconds(4));
  // Below the 9 seconds of the sleep, so waiting for the command to end by itself would fail here.
  EXPECT_LT(spent, std::chrono::milliseconds(8500));
  EXPECT_EQ(alarm(0), 0u);  // no alarm left behind
}

TEST(FindInPath, SearchesEachPathDirectory) {
  tvk::test::test_root root;
  std::string bin = root / "/bin2";
  tvk::test::write_file(bin + "/tvgdemo", "#!/bin/sh\n");
  std::string old = std::getenv("PATH");
  // The first directory does not exist, so the search has to go on past it to the second.
  setenv("PATH", ("/nonexistent:" + bin + ":/usr/bin").c_str(), 1);
  const char* found = find_in_path("tvgdemo");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), bin + "/tvgdemo");
  EXPECT_EQ(find_in_path("no-such-program-here"), nullptr);
  setenv("PATH", old.c_str(), 1);
}

TEST(FindInPath, AbsoluteNameResolvesUnderTheRoot) {
  tvk::test::test_root root;
  tvk::test::write_file(root / "/opt/torvek/server/bin/tvgx", "x");
  const char* found = find_in_path("/opt/torvek/server/bin/tvgx");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), root / "/opt/torvek/server/bin/tvgx");
  EXPECT_EQ(find_in_path("/opt/torvek/server/bin/none"), nullptr);
}

TEST(FindInPath, UnsetPathFindsNothing) {
  std::string old = std::getenv("PATH");
  unsetenv("PATH");
  EXPECT_EQ(find_in_path("sh"), nullptr);
  setenv("PATH", old.c_str(), 1);
}

}  // namespace
