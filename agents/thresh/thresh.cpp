// The threshold agent's directories.
#include "agents/thresh/thresh.h"

#include <string>

#include "agentlib/build.h"

// Builds each path on its first call and keeps it in a static string, so the returned pointers
// outlive the call.
const char* threshold_directory() {
  static const std::string dir = std::string(tvk::build.registry_root) + "/threshold";
  return dir.c_str();
}

const char* foundation_etc_directory() {
  static const std::string dir = std::string(tvk::build.package_dir) + "/etc";
  return dir.c_str();
}
