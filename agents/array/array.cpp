// The agent's directories and agent-wide tables.
#include "agents/array/array.h"

#include <cstring>
#include <string>

#include "agentlib/build.h"

// Holds the agent-wide tables and builds each directory path once, on its first call, so the
// returned pointers stay valid while the program runs.
char os_release[256] = {};
uint8_t controller_condition[ARRAY_SLOTS] = {};

namespace {

// Unknown has to be -1 because 0 is a real entry: driver index 0 with no family offset added.
constexpr std::array<int32_t, ARRAY_SLOTS> unknown_controllers() {
  std::array<int32_t, ARRAY_SLOTS> map{};
  map.fill(-1);
  return map;
}

}  // namespace

std::array<int32_t, ARRAY_SLOTS> controller_map = unknown_controllers();

const char* array_directory() {
  static const std::string dir = std::string(tvk::build.registry_root) + "/qra";
  return dir.c_str();
}

const char* stsys_directory() {
  static const std::string dir = std::string(tvk::build.registry_root) + "/stsys";
  return dir.c_str();
}

void array_reset_tables() {
  std::memset(os_release, 0, sizeof os_release);
  std::memset(controller_condition, 0, sizeof controller_condition);
  controller_map = unknown_controllers();
}
