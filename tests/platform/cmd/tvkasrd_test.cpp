// The stand-in server-recovery daemon: it detaches once it runs, keeps one copy per
// installation, and never outlives its installation.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/test_root.h"

namespace {

using namespace std::chrono_literals;

// The daemon's pid from its pid file under the root, 0 when none.
pid_t daemon_pid(const tvk::test::test_root& root) {
  std::string text = tvk::test::read_file(root / "/var/run/tvkasrd.pid");
  return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
}

// The first argument the process was started with.
std::string first_argument(pid_t pid) {
  std::string text = tvk::test::read_file("/proc/" + std::to_string(pid) + "/cmdline");
  return text.substr(0, text.find('\0'));
}

bool gone_within(pid_t pid, std::chrono::milliseconds wait) {
  auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    if (kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(20ms);
  }
  return kill(pid, 0) != 0;
}

TEST(tvkasrd, runs_detached_once_per_installation_and_stops_on_sigterm) {
  tvk::test::test_root root;
  std::string program = root / "/usr/bin/torvek/asr/tvkasrd";
  auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(tvk::test::run_program({program}), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s) << "the starter waits only for the start";
  pid_t pid = daemon_pid(root);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(kill(pid, 0), 0);
  EXPECT_EQ(first_argument(pid), program);  // what a look in the process list finds
  // A second start finds the first one and leaves it alone.
  ASSERT_EQ(tvk::test::run_program({program}), 0);
  EXPECT_EQ(daemon_pid(root), pid);
  kill(pid, SIGTERM);
  EXPECT_TRUE(gone_within(pid, 3s));
  EXPECT_FALSE(std::filesystem::exists(root / "/var/run/tvkasrd.pid"));
}

TEST(tvkasrd, ends_when_its_installation_is_gone) {
  pid_t pid = 0;
  {
    tvk::test::test_root root;
    ASSERT_EQ(tvk::test::run_program({root / "/usr/bin/torvek/asr/tvkasrd"}), 0);
    pid = daemon_pid(root);
    ASSERT_GT(pid, 0);
  }
  EXPECT_TRUE(gone_within(pid, 5s));
  if (kill(pid, 0) == 0) kill(pid, SIGKILL);
}

}  // namespace
