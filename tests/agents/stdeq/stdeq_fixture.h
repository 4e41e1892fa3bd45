// A fresh installation root per test with a small simulated server (firmware, CMOS, ROM),
// the agent's state of an earlier test forgotten, and helpers to read its rows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agentlib/registry.h"
#include "tests/support/registry_values.h"
#include "tests/support/test_root.h"

namespace stdeq_test {

// Firmware with the maker's signature, a VGA video byte, an SMBIOS 2.3 entry point and the
// BIOS32 service directory (the fixture's PCI BIOS has no devices).
extern const char* const maker_firmware;
// The same without SMBIOS: the maker's signature and the BIOS data area alone.
extern const char* const bare_firmware;
// The CMOS of the tests: base memory 640 KB (bytes 0x15, 0x16), display bits 0 (0x14).
extern const char* const plain_cmos;

class stdeq_fixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Devices of the simulated server.
  void firmware(const std::string& fixture);
  void cmos(const std::string& state);
  void rom(const std::string& state);
  // The port file: every port reads 0xFF unless the state scripts it.
  void ports(const std::string& state);
  // A package description "/var/sadm/pkg/<name>/pkginfo" with that version.
  void package(const std::string& name, const std::string& version);
  // agent_init with these options after the program name.
  int init(std::vector<std::string> args);

  // A file of the agent's registry directory under the root.
  std::string stdeq_file(const std::string& name) const;
  bool stdeq_file_exists(const std::string& name) const;

  tvk::test::test_root root_;
};

// The row of that name in the agent's list, NULL when none.
OBJECT_T* row(const std::string& name);
// The record read back from the row's file, NULL when absent.
OBJECT_T* file_row(const std::string& file_name);
// Bytes as a state file writes them: two hex digits and a blank each.
std::string hex(const std::vector<std::uint8_t>& data);

// Values of a row's attribute by name.
using tvk::test::value_int;
using tvk::test::value_raw;
using tvk::test::value_text;

}  // namespace stdeq_test
