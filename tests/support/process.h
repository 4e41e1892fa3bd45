// Programs a test runs: started in their own process group with their output in a log file,
// signalled, waited for with a time limit, and killed with the whole group when the object
// goes or the test process ends first.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tvk::test {

class process {
 public:
  // Starts argv[0] (found on PATH) in directory (the test's own when empty) with env added to
  // or replacing the test's variables; standard output and error go to log_path.
  process(const std::vector<std::string>& argv, const std::string& directory,
          const std::map<std::string, std::string>& env, const std::string& log_path);
  process(const std::vector<std::string>& argv, const std::string& log_path)
      : process(argv, "", {}, log_path) {}
  ~process();
  process(const process&) = delete;
  process& operator=(const process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool running();
  void signal(int signal_number) const;
  // The exit status once the program ended within the time given (-1 when it did not exit
  // normally); nothing while it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds wait);
  // Stops the whole group: SIGTERM, then SIGKILL after the time given.
  void stop(std::chrono::milliseconds grace);

  std::string log() const;
  // Waits until the log holds the text count times; false when the time ran out.
  bool wait_log(const std::string& text, std::chrono::milliseconds wait, int count = 1) const;
  int log_count(const std::string& text) const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  std::string log_path_;
};

// Runs a program and collects its output (standard error joined); the exit status in
// *status when given (-1 when it did not exit normally).
std::string run_capture(const std::vector<std::string>& argv, int* status = nullptr);

// Runs what in a child process under another user's identity (nobody's by default); true
// when it returned true there.
bool as_other_user(const std::function<bool()>& what, uid_t uid = 65534, gid_t gid = 65534);

// Occurrences of a text.
int count_of(const std::string& text, const std::string& what);

}  // namespace tvk::test
