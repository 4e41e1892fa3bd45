// An agent program run by a test: started with its standard output and error in a log
// file, signalled, waited for with a time limit, and killed when the test ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tvk::test {

class agent_process {
 public:
  // Starts argv[0] with the test's environment; output goes to log_path.
  agent_process(const std::vector<std::string>& argv, const std::string& log_path);
  ~agent_process();  // kills the program if it still runs
  agent_process(const agent_process&) = delete;
  agent_process& operator=(const agent_process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void signal(int signal_number) const;
  // The exit status once the program ended within the time given (-1 when it did not exit
  // normally); nothing while it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds wait);
  bool running();

  std::string log() const;
  // Waits until the log holds the text; false when the time ran out.
  bool wait_log(const std::string& text, std::chrono::milliseconds wait) const;
  // Occurrences of the text in the log.
  int log_count(const std::string& text) const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  std::string log_path_;
};

}  // namespace tvk::test
