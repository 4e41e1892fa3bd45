// The network interface agent's directories and shared state.
#include "agents/nic/nic.h"

#include <string>

#include "agentlib/build.h"

int nic_init_flag = 0;

const char* nic_directory() {
  static const std::string dir = std::string(tvk::build.registry_root) + "/nic";
  return dir.c_str();
}

const char* transmission_directory() {
  static const std::string dir = std::string(tvk::build.registry_root) + "/transmission";
  return dir.c_str();
}
