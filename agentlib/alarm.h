// The process alarm held off around a wait of the runtime's own.
#pragma once

#include <unistd.h>

#include <ctime>

// Cancels the pending alarm; at the end of the scope re-arms it with what was left of it
// (at least 1 second). An alarm that was not pending stays off.
class alarm_suspended {
 public:
  alarm_suspended() : left_(alarm(0)), began_(std::time(nullptr)) {}
  ~alarm_suspended() {
    if (left_ == 0) return;
    std::time_t spent = std::time(nullptr) - began_;
    alarm(static_cast<std::time_t>(left_) > spent ? left_ - static_cast<unsigned>(spent) : 1);
  }
  alarm_suspended(const alarm_suspended&) = delete;
  alarm_suspended& operator=(const alarm_suspended&) = delete;

 private:
  unsigned left_;
  std::time_t began_;
};
