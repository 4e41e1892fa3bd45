// The host program as a test runs it: started under the test's root (in a network namespace
// when asked), its URL read from the file it writes, stopped and reaped at the end.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_root.h"

namespace tvk::test {

extern "C" char** environ;

// Runs a program and gives what it wrote on standard output.
inline std::string capture(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  std::string out;
  if (rc == 0) {
    char chunk[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
  }
  close(pipe_fds[0]);
  return out;
}

class host_process {
 public:
  // prefix: a command the host runs under ("ip netns exec NS"), or empty.
  host_process(const test_root& root, std::vector<std::string> arguments, std::vector<std::string> prefix = {})
      : url_file_(root.path() + "/url-" + std::to_string(counter()++)) {
    std::vector<std::string> argv = prefix;
    argv.push_back(build_dir() + "/web/host/tvkwebhost");
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back("-u");
    argv.push_back(url_file_);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::string log = root.path() + "/host.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Up when the URL is written; gone when it ended first (its port was taken, say).
    for (int i = 0; i < 500 && pid_ > 0; ++i) {
      url_ = read_file(url_file_);
      if (!url_.empty()) {
        while (!url_.empty() && url_.back() == '\n') url_.pop_back();
        break;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~host_process() { stop(SIGKILL); }
  host_process(const host_process&) = delete;
  host_process& operator=(const host_process&) = delete;

  bool running() const { return pid_ > 0 && !url_.empty(); }
  const std::string& url() const { return url_; }
  pid_t pid() const { return pid_; }
  int exit_status() const { return exit_status_; }

  // Sends the signal and waits up to the limit for the end; the exit status, or -1.
  int stop(int signal_number = SIGTERM, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (pid_ <= 0) return exit_status_;
    kill(pid_, signal_number);
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return exit_status_ = -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    return exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static int& counter() {
    static int value = 0;
    return value;
  }
  pid_t pid_ = -1;
  int exit_status_ = -1;
  std::string url_file_;
  std::string url_;
};

}  // namespace tvk::test
