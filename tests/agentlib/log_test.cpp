/*
 * Checks the form of a log line and the line written by a fatal exit. The program name is set once
 * through set_log_prefix, which keeps the last component of a path, and later lines carry it with
 * the pid.
 */
#include "agentlib/log.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>

namespace {

// Runs the writer on a temporary file and reads the file back from the start. Text longer than the
// buffer arrives in pieces and is joined.
std::string logged(void (*emit)(std::FILE*)) {
  std::FILE* tmp = std::tmpfile();
  emit(tmp);
  std::rewind(tmp);
  std::string text;
  char buf[512];
  while (std::fgets(buf, sizeof buf, tmp)) text += buf;
  std::fclose(tmp);
  return text;
}

TEST(Log, LineHasTimeNodeProgramAndPid) {
  set_log_prefix("/opt/torvek/server/bin/tvghealthd");
  struct utsname node{};
  uname(&node);
  std::string line = logged([](std::FILE* f) { write_log(f, "poll %d done\n", 7); });
  std::regex shape("^[A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} (.*) tvghealthd\\[([0-9]+)\\]: poll 7 done\n$");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
  EXPECT_EQ(m[1], node.nodename);
  EXPECT_EQ(std::stoi(m[2]), getpid());
}

TEST(Log, PrefixOfABareName) {
  set_log_prefix("tvgsvrsmuxd");
  EXPECT_NE(std::string(log_prefix).find(" tvgsvrsmuxd["), std::string::npos);
}

TEST(LogDeathTest, FatalExitWritesLineAndNewlineAndExitsOne) {
  set_log_prefix("tvgstorsmuxd");
  // The exit happens in a child process, so the test run goes on. The format has no newline, so
  // the one matched here is added by fatal_exit.
  EXPECT_EXIT(fatal_exit("%s: cannot go on", "config"), testing::ExitedWithCode(1),
              "tvgstorsmuxd\\[[0-9]+\\]: config: cannot go on\n");
}

}  // namespace
