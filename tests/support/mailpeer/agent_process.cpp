/*
 * Spawns a program with its output appended to a log, then follows it by polling its exit status
 * and rereading the log. wait_exit() records the exit in reaped_ and status_, and running() is
 * built on it. Once reaped_ is set, signal() and the destructor leave the pid alone, since the
 * system may have given it to another process.
 */
#include "tests/support/mailpeer/agent_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "tests/support/test_root.h"

extern char** environ;

namespace tvk::test {

agent_process::agent_process(const std::vector<std::string>& argv, const std::string& log_path)
    : log_path_(log_path) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 must be opened before 2 is copied from it. O_APPEND keeps what an earlier run
  // left at the same path, so log searches see that too.
  posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // On failure pid_ stays -1, which is what started() tests.
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
}

agent_process::~agent_process() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void agent_process::signal(int signal_number) const {
  if (pid_ > 0 && !reaped_) kill(pid_, signal_number);
}

std::optional<int> agent_process::wait_exit(std::chrono::milliseconds wait) {
  if (pid_ <= 0) return -1;
  auto end = std::chrono::steady_clock::now() + wait;
  while (!reaped_) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    // Checked after the poll, so a zero wait still polls once, as running() needs.
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

bool agent_process::running() { return !wait_exit(std::chrono::milliseconds(0)).has_value(); }

std::string agent_process::log() const { return read_file(log_path_); }

bool agent_process::wait_log(const std::string& text, std::chrono::milliseconds wait) const {
  auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (log().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int agent_process::log_count(const std::string& text) const {
  std::string all = log();
  int n = 0;
  // Stepping by one counts overlapping matches: "aa" occurs twice in "aaa".
  for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

}  // namespace tvk::test
