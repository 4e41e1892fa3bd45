// The host program as a test runs it: started under the test's root (in a network namespace
// when asked), its URL read from the file it writes, stopped and reaped at the end.
#pragma once

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/test_root.h"

namespace tvk::test {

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
    program_ = std::make_unique<process>(argv, root.path() + "/host.log");
    // Up when the URL is written; gone when it ended first (its port was taken, say).
    for (int i = 0; i < 500 && program_->running(); ++i) {
      url_ = read_file(url_file_);
      if (!url_.empty()) {
        while (!url_.empty() && url_.back() == '\n') url_.pop_back();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  host_process(const host_process&) = delete;
  host_process& operator=(const host_process&) = delete;

  bool running() const { return program_->running() && !url_.empty(); }
  const std::string& url() const { return url_; }
  pid_t pid() const { return program_->pid(); }
  // The exit status once the program ended (-1 while it runs or when it did not exit).
  int exit_status() const { return program_->wait_exit(std::chrono::milliseconds(0)).value_or(-1); }

  // Sends the signal and waits up to the limit for the end; the exit status, or -1.
  int stop(int signal_number = SIGTERM, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    program_->signal(signal_number);
    if (auto status = program_->wait_exit(limit)) return *status;
    program_->stop(std::chrono::milliseconds(0));
    return -1;
  }

 private:
  static int& counter() {
    static int value = 0;
    return value;
  }
  std::string url_file_;
  std::string url_;
  std::unique_ptr<process> program_;
};

}  // namespace tvk::test
