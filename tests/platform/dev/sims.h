// Small simulators of the seam's own tests: they record who answered which device, so a
// test sees which row and state a request reached.
#pragma once

#include <string>

#include "platform/dev/sim.h"

namespace tvk::test {

// Writes "[seen]" "by = WHO", "device = NAME" and a count of calls; the ioctl returns the
// count, so a state whose changes are dropped answers 1 every time.
inline int seen_ioctl(dev_call& call, const char* who) {
  int s = state_section(call.state, "seen", "");
  if (s < 0) s = state_add_section(&call.state, "seen", "");
  std::int64_t count = 0;
  state_int(state_get(call.state, s, "count", "0"), &count);
  state_set(&call.state, s, "count", std::to_string(count + 1));
  state_set(&call.state, s, "by", who);
  state_set(&call.state, s, "device", call.device);
  call.result = static_cast<int>(count + 1);
  return 0;
}

inline int alpha_ioctl(dev_call& call) { return seen_ioctl(call, "alpha"); }
inline int beta_ioctl(dev_call& call) { return seen_ioctl(call, "beta"); }

// The value of "[seen]" "key" in a state file's text, "" when none.
inline std::string seen(const std::string& text, const char* key) {
  dev_state s;
  if (state_parse(text, &s, nullptr) != 0) return "(unreadable)";
  return std::string(state_get(s, state_section(s, "seen", ""), key));
}

}  // namespace tvk::test
