// The host agent's registry directory and value conversions.
#include "agents/host/host.h"

#include <string>

#include "agentlib/build.h"

const char* host_directory() {
  static const std::string dir = std::string(tvk::build.registry_root) + "/host";
  return dir.c_str();
}

int32_t host_to_i32(double value) {
  if (!(value > -2147483648.0)) return INT32_MIN;
  if (value >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(value);
}

uint32_t host_to_u32(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(value);
}
