// A fresh installation root per test with a simulated SCSI subsystem (the SDI driver's
// table, adapters, enclosures, the ROM), the registry root as working directory, the
// layer's pauses off, and every unit's state forgotten afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agentlib/registry.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_root.h"

namespace scsi_test {

// One "[entry]" section of the SDI driver's table.
std::string edt_entry(int type, int controller, int target, const std::string& text = "",
                      int lun = 0, int bus = 0);
// A host adapter entry of the driver ("tvksc", "adst70" ...) at id 7.
std::string adapter_entry(const std::string& driver, int controller);
// A storage-box enclosure entry.
std::string box_entry(int controller, int target);
// A unit's entry of the device type (0 disk, 1 tape, 8 changer ...).
std::string unit_entry(int controller, int target, int type = 0);
// A unit's standard INQUIRY data as a state value: device type, byte 7 and the texts
// padded to their fields (vendor 8, product 16, revision 4).
std::string inquiry_value(int type, const std::string& vendor, const std::string& product,
                          const std::string& revision, int flags = 0x32);

using tvk::test::stderr_capture;

class scsi_fixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The SDI driver's table from entries.
  void write_edt(const std::vector<std::string>& entries);
  // The table, and the controller lists and counts the start makes of it.
  void start_subsystem(const std::vector<std::string>& entries);
  // n collection cycles.
  static void polls(int n);
  // An adapter's state file "/dev/hba/c<N>b0t7"; a tvksc adapter unless the state names
  // its driver.
  void write_adapter(int controller, const std::string& state);
  // The information section of a working adapter: slot, bus, board id, base address.
  static std::string working(int slot, int bus = 0, std::uint32_t board = 0x000C1000,
                             std::uint32_t base = 0x6000);
  void write_rom(const std::string& variables);
  void write_file(const std::string& system_path, const std::string& text);
  // A registry file of the storage package, read back; NULL when absent.
  OBJECT_T* registry_file(const std::string& name);
  bool registry_exists(const std::string& name) const;
  // The trap texts mailed to root while no SMUX daemon is attached.
  std::string mailed() const;

  tvk::test::test_root root_;
  std::string registry_;
};

// The agent's object of that name, NULL when none.
OBJECT_T* row(const std::string& name);
uint32_t value_u32(const OBJECT_T* object, int index);
std::string value_text(const OBJECT_T* object, int index);

}  // namespace scsi_test
