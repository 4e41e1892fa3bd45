/*
 * Builds the text of state files line by line: bracketed section headings and "key = value"
 * entries appended to one string. The typed setters turn their value into text and end in set(),
 * so the format of an entry is decided in one place. An entry belongs to the section opened last,
 * which makes the order of calls part of the result. The functions below chain these setters into
 * whole descriptions: the host builders return a new text, and the node and LUN builders append to
 * the one they are given.
 */
#include "tests/support/fc_state.h"

#include <cstdio>

namespace tvk::test {

namespace {

// Negative numbers stay decimal, since %llX would print their two's complement: 255 gives "0xFF",
// -1 gives "-1". The longest result, the lowest 64-bit number, takes 20 characters and the
// terminator.
std::string hex(std::int64_t n) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, n < 0 ? "%lld" : "0x%llX", static_cast<long long>(n));
  return buffer;
}

}  // namespace

state_text& state_text::section(std::string_view kind, std::string_view id) {
  text_ += '[';
  text_ += kind;
  if (!id.empty()) {
    text_ += ' ';
    text_ += id;
  }
  text_ += "]\n";
  return *this;
}

state_text& state_text::section(std::string_view kind, std::int64_t id) { return section(kind, hex(id)); }

state_text& state_text::set(std::string_view key, std::string_view value) {
  text_ += key;
  text_ += " = ";
  text_ += value;
  text_ += '\n';
  return *this;
}

state_text& state_text::number(std::string_view key, std::int64_t value) { return set(key, hex(value)); }

state_text& state_text::text(std::string_view key, std::string_view value) {
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return set(key, quoted);
}

// Two digits per byte with single blanks between, so 0x0A and 0xFF become "0A FF"; an empty span
// leaves the value blank.
state_text& state_text::bytes(std::string_view key, std::span<const std::uint8_t> value) {
  std::string out;
  for (std::uint8_t b : value) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X", b);
    if (!out.empty()) out += ' ';
    out += pair;
  }
  return set(key, out);
}

state_text& state_text::bytes(std::string_view key, std::initializer_list<std::uint8_t> value) {
  return bytes(key, std::span<const std::uint8_t>(value.begin(), value.size()));
}

state_text& state_text::list(std::string_view key, std::initializer_list<std::int64_t> values) {
  std::string out;
  for (std::int64_t v : values) {
    if (!out.empty()) out += ' ';
    out += hex(v);
  }
  return set(key, out);
}

bool state_text::write(const test_root& root, std::string_view system_path) const {
  return write_file(root / std::string(system_path), text_);
}

state_text vasa_host(std::uint32_t slot, std::uint32_t board_id, std::uint32_t nodes,
                     std::initializer_list<std::uint8_t> wwn) {
  state_text s;
  s.section("device").set("driver", "vasa");
  s.section("host").number("slot", slot).number("board-id", board_id).number("nodes", nodes).bytes("wwn", wwn);
  return s;
}

// Goes after the host's own entries, because it opens a new section. Without a system path the
// slot is left out too, as it only says which controller of that system answers.
state_text& vasa_node(state_text& host, std::uint32_t node, std::string_view system, int slot, int state) {
  host.section("node", node).number("state", state);
  if (!system.empty()) host.set("system", system).number("slot", slot);
  return host;
}

state_text vxis_host(std::uint32_t instance, std::uint32_t slot, std::uint32_t pci_id,
                     std::initializer_list<std::uint8_t> wwn, std::initializer_list<std::uint8_t> location) {
  state_text s;
  s.section("device").set("driver", "vxis");
  s.section("host").number("instance", instance).number("slot", slot).number("pci-id", pci_id);
  if (wwn.size() > 0) s.bytes("wwn", wwn);
  if (location.size() > 0) s.bytes("location", location);
  return s;
}

state_text& vxis_lun(state_text& host, std::uint8_t port, std::uint8_t target, std::string_view system,
                     int slot, std::string_view vendor, std::string_view product) {
  // The port shares its byte with the 0xC0 bits: port 2 and target 5 give "05 00 00 C2 00 00 00
  // 00".
  std::uint8_t address[8] = {target, 0, 0, static_cast<std::uint8_t>(0xC0 | port), 0, 0, 0, 0};
  host.section("lun", target).bytes("address", address).text("vendor", vendor).text("product", product);
  if (!system.empty()) host.set("system", system).number("slot", slot);
  return host;
}

state_text storage_system(std::string_view serial, std::initializer_list<std::uint8_t> wwn,
                          std::string_view controller0, std::string_view controller1) {
  state_text s;
  s.section("system").text("serial", serial).bytes("wwn", wwn);
  std::string_view controllers[] = {controller0, controller1};
  // The section keeps the slot's number even when the other slot is empty: with only the second
  // serial given, the file has just "[controller 0x1]".
  for (int slot = 0; slot < 2; ++slot)
    if (!controllers[slot].empty()) s.section("controller", slot).text("serial", controllers[slot]);
  return s;
}

}  // namespace tvk::test
