// A fresh installation root per test with simulated array host adapters under "/dev/hba",
// written from a short description of each controller, and every table of the agent
// forgotten afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "agentlib/registry.h"
#include "agents/array/command.h"
#include "agents/array/cycle.h"
#include "tests/support/mailpeer/mail_peer.h"
#include "tests/support/registry_values.h"
#include "tests/support/test_root.h"

namespace array_test {

using bytes = std::vector<uint8_t>;

// One simulated controller: the replies its identification reads, healthy by default.
struct controller_spec {
  int index = 0;             // driver index
  long slot = 3;             // slot number the controller-information reply gives
  uint16_t device = 0x0024;  // board 0x7E51:device (0x0024: extended firmware, performance)
  uint8_t flags = 0x80;      // ID_CTLR 41: bit 7 big drive maps
  uint8_t buses = 2;
  uint8_t per_bus = 8;
  uint32_t small_presence = 0;  // ID_CTLR 18
  uint16_t presence = 0x000F;   // big presence map, bus 0
  uint8_t logical = 1;          // logical drives (ID_CTLR 0), each of drives 0 and 1
  uint8_t sas_boxes = 0;        // ID_CTLR 160
  // Redundant pair: ID_CTLR 105 set, SENSE_RED_CNTL_PARM slots a and b.
  bool paired = false;
  bool active = true;
  uint8_t pair_a = 0, pair_b = 0;
  uint8_t redundancy_error = 0;  // ID_CTLR 108 of a paired controller
  bool no_info = false;  // the controller-information request fails
  // ID_CTLR bytes set last, by offset.
  std::map<int, uint8_t> id_bytes = {};
  // Commands (code) that fail, and the section lines of commands that answer otherwise.
  std::vector<uint8_t> failing = {};
  std::map<uint8_t, std::string> replies = {};
};

// The state text of a host adapter of the family's driver with these controllers.
std::string adapter(array_family family, const std::vector<controller_spec>& controllers);
// The ID_CTLR reply of a controller.
bytes id_ctlr(const controller_spec& c);
// The two members of a redundant pair in slots a (active, driver index 0) and b (standby,
// driver index 1).
std::vector<controller_spec> redundant_pair(uint8_t a, uint8_t b);

// A trap as the SMUX daemon receives it.
struct trap {
  int number = 0;
  std::string object;        // the registry object named ("qra/trap3034.0", "stsys/ss.3.1")
  std::vector<int> indices;  // its attributes, in varbind order
  std::string text;          // without the build's heading
  bool operator==(const trap&) const = default;
};
void PrintTo(const trap& t, std::ostream* out);

class array_fixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes "/dev/hba/hbaN".
  void write_adapter(int node, const std::string& text);
  // The adapter's state as it is now.
  std::string adapter_text(int node) const;
  // The count of the [sent I:0xCC] section of the adapter, 0 when none.
  int sent_count(int node, int index, uint8_t code) const;
  bytes sent_data(int node, int index, uint8_t code) const;
  // A package description under the root; an empty version removes it.
  void package(const std::string& name, const std::string& version);
  // agent_init with the arguments after the program name.
  int init(std::vector<std::string> args);
  // A file of the agent's registry directory under the root.
  std::string registry_file(const std::string& name) const;

  // From now on traps reach a stand-in SMUX daemon on the storage queue; traps() takes
  // those that came so far.
  void capture_traps();
  std::vector<trap> traps();
  // n poll cycles (the first call of an agent is its discovery pass); the standard error
  // they wrote.
  std::string cycles(int n);

  tvk::test::test_root root_;
  array_class_updates saved_updates_{};
  std::unique_ptr<tvk::test::mail_peer> peer_;
};

// The row of that name in the agent's list, NULL when none.
OBJECT_T* row(const std::string& name);
using tvk::test::value_int;
using tvk::test::value_text;
using tvk::test::value_raw;
// The record read back from a file of the agent's directory ("misc", "common.0"), NULL when
// absent.
OBJECT_T* file_row(const std::string& file_name);

}  // namespace array_test
