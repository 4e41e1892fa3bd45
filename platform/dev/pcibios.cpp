// Simulator of the PCI BIOS "/dev/pcibios": the present check, configuration word and
// dword reads from "[function B:D.F]" (key "config", the first bytes of the configuration
// space; a function without a section reads all ones, so its vendor id is 0xFFFF) and the
// routing options from "[routing]" (one "entry" of 16 bytes per routing entry).
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/dev/bios32.h"
#include "platform/dev/le.h"
#include "platform/dev/sim.h"

namespace tvk {

namespace {

constexpr std::size_t config_space = 256;

struct function_address {
  std::int64_t bus = -1, device = -1, function = -1;
};

// "B:D.F", each number decimal or 0x hex.
bool parse_address(std::string_view id, function_address* a) {
  std::size_t colon = id.find(':');
  std::size_t dot = id.find('.', colon == std::string_view::npos ? 0 : colon);
  if (colon == std::string_view::npos || dot == std::string_view::npos) return false;
  return state_int(id.substr(0, colon), &a->bus) == 0 &&
         state_int(id.substr(colon + 1, dot - colon - 1), &a->device) == 0 &&
         state_int(id.substr(dot + 1), &a->function) == 0;
}

int function_section(const dev_state& state, int bus, int devfn) {
  for (int s = state_next_section(state, "function"); s >= 0;
       s = state_next_section(state, "function", s)) {
    function_address a;
    if (parse_address(state_section_id(state, s), &a) && a.bus == bus &&
        a.device == (devfn >> 3) && a.function == (devfn & 7))
      return s;
  }
  return -1;
}

int last_bus(const dev_state& state) {
  std::int64_t last = -1;
  int bios = state_section(state, "pcibios", "");
  if (bios >= 0 && state_int(state_get(state, bios, "last-bus"), &last) == 0)
    return static_cast<int>(last & 0xFF);
  last = 0;
  for (int s = state_next_section(state, "function"); s >= 0;
       s = state_next_section(state, "function", s)) {
    function_address a;
    if (parse_address(state_section_id(state, s), &a) && a.bus > last) last = a.bus;
  }
  return static_cast<int>(last & 0xFF);
}

// The function's configuration space as the BIOS reads it; 0, or EIO for a bad value.
// *status: the "status" the section asks its reads to fail with (0: none).
int config_bytes(const dev_state& state, int bus, int devfn, std::vector<std::uint8_t>* space,
                 std::int64_t* status) {
  *status = 0;
  space->assign(config_space, 0xFF);
  int s = function_section(state, bus, devfn);
  if (s < 0) return 0;
  if (state_int(state_get(state, s, "status", "0"), status) != 0) return EIO;
  std::vector<std::uint8_t> config;
  const char* why = "";
  if (state_bytes(state_get(state, s, "config"), &config, &why) != 0) return EIO;
  if (config.size() > config_space) config.resize(config_space);
  space->assign(config_space, 0);
  if (!config.empty()) std::memcpy(space->data(), config.data(), config.size());
  return 0;
}

int read_config(dev_call& call, std::size_t width) {
  std::uint8_t* r = call.block.data();
  int devfn = r[BIOS_EBX], bus = r[BIOS_EBX + 1];
  std::uint32_t reg = le_get16(&r[BIOS_EDI]);
  if (reg % width != 0 || reg + width > config_space) {
    r[BIOS_EAX + 1] = PCIBIOS_BAD_REGISTER;
    return 0;
  }
  std::vector<std::uint8_t> space;
  std::int64_t status = 0;
  if (int err = config_bytes(call.state, bus, devfn, &space, &status); err != 0) return err;
  if (status != 0) {
    r[BIOS_EAX + 1] = static_cast<std::uint8_t>(status);
    return 0;
  }
  std::uint32_t value = width == 2 ? le_get16(&space[reg]) : le_get32(&space[reg]);
  le_put32(&r[BIOS_ECX], value);
  r[BIOS_EAX + 1] = PCIBIOS_SUCCESSFUL;
  return 0;
}

// The two-call protocol: a descriptor smaller than the table learns the size the table
// needs; one large enough gets the table in the buffer beside it.
int routing_options(dev_call& call) {
  std::uint8_t* r = call.block.data();
  std::span<std::uint8_t> descriptor = dev_mapped(call, PCIBIOS_DESCRIPTOR_KEY, PCIBIOS_DESCRIPTOR_SIZE);
  if (descriptor.empty()) return EFAULT;
  int section = state_section(call.state, "routing", "");
  std::vector<std::uint8_t> table;
  std::int64_t exclusive = 0;
  if (section >= 0) {
    for (int e = state_next_entry(call.state, section, "entry"); e >= 0;
         e = state_next_entry(call.state, section, "entry", e)) {
      std::vector<std::uint8_t> entry;
      const char* why = "";
      if (state_bytes(state_entry_value(call.state, e), &entry, &why) != 0 ||
          entry.size() != PCIBIOS_ROUTING_ENTRY)
        return EIO;
      table.insert(table.end(), entry.begin(), entry.end());
    }
    if (state_int(state_get(call.state, section, "exclusive", "0"), &exclusive) != 0) return EIO;
  }
  auto size = static_cast<std::int16_t>(le_get16(descriptor.data()));
  le_put16(descriptor.data(), static_cast<std::uint32_t>(table.size()));
  if (size < 0 || static_cast<std::size_t>(size) < table.size()) {
    r[BIOS_EAX + 1] = PCIBIOS_BUFFER_TOO_SMALL;
    return 0;
  }
  if (!table.empty()) {
    std::span<std::uint8_t> buffer = dev_mapped(call, PCIBIOS_TABLE_KEY, table.size());
    if (buffer.empty()) return EFAULT;
    std::memcpy(buffer.data(), table.data(), table.size());
  }
  le_put16(&r[BIOS_EBX], static_cast<std::uint32_t>(exclusive));
  r[BIOS_EAX + 1] = PCIBIOS_SUCCESSFUL;
  return 0;
}

}  // namespace

int pcibios_ioctl(dev_call& call) {
  if (call.request != PCIBIOS_CALL) return ENOTTY;
  if (call.block.size() != BIOS_REGS_SIZE) return EINVAL;
  std::uint8_t* r = call.block.data();
  std::uint8_t function = r[BIOS_EAX];
  if (r[BIOS_EAX + 1] != PCIBIOS_FUNCTION_ID) {
    r[BIOS_EAX + 1] = PCIBIOS_NOT_SUPPORTED;
    return 0;
  }
  switch (function) {
    case PCIBIOS_PRESENT:
      le_put32(&r[BIOS_EDX], 0x20494350);  // "PCI "
      r[BIOS_EAX] = 0x01;                   // configuration mechanism 1
      le_put16(&r[BIOS_EBX], 0x0210);       // interface level 2.10
      r[BIOS_ECX] = static_cast<std::uint8_t>(last_bus(call.state));
      r[BIOS_EAX + 1] = PCIBIOS_SUCCESSFUL;
      return 0;
    case PCIBIOS_READ_WORD:
      return read_config(call, 2);
    case PCIBIOS_READ_DWORD:
      return read_config(call, 4);
    case PCIBIOS_ROUTING_OPTIONS:
      return routing_options(call);
    default:
      r[BIOS_EAX + 1] = PCIBIOS_NOT_SUPPORTED;
      return 0;
  }
}

}  // namespace tvk
