// A state file opened for one simulated request: read whole under an exclusive lock and
// written back in place when the request changed it, so processes sharing a device see
// each other's changes and a test may rewrite the file between two requests.
#pragma once

#include <string>

#include "platform/dev/state.h"

namespace tvk {

struct state_file {
  int fd = -1;
  bool writable = false;
  dev_state state;
};

// Opens, locks and parses the regular file at the (rooted) path. 0, or an errno value:
// ENXIO when there is no such regular file, EIO when it cannot be read or parsed.
int state_file_begin(const std::string& path, state_file* file);

// Writes the state back when it changed and unlocks. The request's errno value err, or a
// write failure's when err is 0.
int state_file_end(state_file* file, int err);

}  // namespace tvk
