// A fresh installation root per test with a small simulated server (ROM, system-management
// drivers, the standard equipment agent's segment), the agent's state of an earlier test
// forgotten, and helpers to read its objects.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/registry.h"
#include "tests/support/registry_values.h"
#include "tests/support/test_root.h"

namespace health_test {

// The ROM of the tests: server recovery with reset 3, reboot on, limit 3, count 0, the pager
// off, port 1, 9600 baud, dialling off, network access on.
extern const char* const asr_rom;
// The system-management drivers: health monitoring on, an armed and serviced watchdog.
extern const char* const plain_csm;

class health_fixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Devices of the simulated server, and the firmware image of "/dev/mem".
  void rom(const std::string& state);
  void csm(const std::string& state);
  void firmware(const std::string& fixture);
  void remove_device(const std::string& name);
  // A package description "/var/sadm/pkg/<name>/pkginfo" with that version.
  void package(const std::string& name, const std::string& version);
  // The standard equipment agent's segment, valid, with this identification.
  void segment(std::int32_t eisa_unavailable, std::int32_t system_id_status,
               const std::vector<std::uint8_t>& board_id = {0, 0, 0, 0, 0});
  // agent_init with these options after the program name.
  int init(std::vector<std::string> args);
  // agent_init as the runtime gives it: "-p 30".
  int start() { return init({"-p", "30"}); }

  // A file of the agent's registry directory, its path under the root.
  std::string health_file(const std::string& name) const;
  bool health_file_exists(const std::string& name) const;
  // A ROM variable's value as the state file now shows it ("" when it has none).
  std::string rom_value(const std::string& variable) const;
  // Traps raised while detached, as mailed to root.
  std::string mailed_traps() const;

  tvk::test::test_root root_;
};

// The object "health/<name>" in the agent's list, NULL when none.
OBJECT_T* row(const std::string& name);
// The record read back from the object's file, NULL when absent.
OBJECT_T* file_row(const std::string& name);
using tvk::test::value_int;
using tvk::test::value_raw;
using tvk::test::value_text;

}  // namespace health_test
