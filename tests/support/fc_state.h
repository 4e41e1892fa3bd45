// Builders of the simulated fibre-channel hardware's state files (docs/devices.md): vasa and
// VXIS host controllers and the storage systems behind them. They write what a person would
// write, so tests and the demo's files describe the hardware in the same terms.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "tests/support/test_root.h"

namespace tvk::test {

// Sections and entries of a state file, in the order given.
class state_text {
 public:
  state_text& section(std::string_view kind, std::string_view id = {});
  state_text& section(std::string_view kind, std::int64_t id);  // id written in hex
  state_text& set(std::string_view key, std::string_view value);  // as written
  state_text& number(std::string_view key, std::int64_t value);
  state_text& text(std::string_view key, std::string_view value);  // quoted
  state_text& bytes(std::string_view key, std::span<const std::uint8_t> value);
  state_text& bytes(std::string_view key, std::initializer_list<std::uint8_t> value);
  // A list of numbers (drive ids, command codes) in hex.
  state_text& list(std::string_view key, std::initializer_list<std::int64_t> values);

  const std::string& str() const { return text_; }
  // Writes the file at the system path under the root.
  bool write(const test_root& root, std::string_view system_path) const;

 private:
  std::string text_;
};

// A vasa host controller with its loop's node count.
state_text vasa_host(std::uint32_t slot, std::uint32_t board_id, std::uint32_t nodes,
                     std::initializer_list<std::uint8_t> wwn);
// A node of the loop; with a system path, the array controller in slot of that storage
// system answers behind it.
state_text& vasa_node(state_text& host, std::uint32_t node, std::string_view system = {},
                      int slot = 0, int state = 1);

// A VXIS host controller instance in a PCI slot, with its page 0xC0 identifiers.
state_text vxis_host(std::uint32_t instance, std::uint32_t slot, std::uint32_t pci_id,
                     std::initializer_list<std::uint8_t> wwn,
                     std::initializer_list<std::uint8_t> location);
// A LUN at the port and target (address "target 00 00 C0|port 00 00 00 00"); an array
// controller of the maker unless vendor and product say otherwise.
state_text& vxis_lun(state_text& host, std::uint8_t port, std::uint8_t target,
                     std::string_view system = {}, int slot = 0,
                     std::string_view vendor = "TORVEK", std::string_view product = "FC ARRAY 4");

// A storage system: its chassis serial number and world wide name, and a controller per
// slot named by its serial number (empty: no controller in that slot).
state_text storage_system(std::string_view serial, std::initializer_list<std::uint8_t> wwn,
                          std::string_view controller0, std::string_view controller1 = {});

}  // namespace tvk::test
