// The host agent's registry directory.
#include "agents/host/host.h"

#include <string>

#include "agentlib/build.h"

const char* host_directory() {
  static const std::string dir = std::string(tvk::build.registry_root) + "/host";
  return dir.c_str();
}
