// Simulator of the ROM driver: the environment variables of the nonvolatile store, one
// "[variable NAME]" section each, with switches that make a read or a write fail; the
// system serial number ("[serial]"), the ISA system identification ("[isa-system-id]") and
// the EISA slot information ("[eisa-slot N]", ROM slot N) and function records
// ("[eisa-function N.F]"); the remote console ("[remote-console]") and the EISA-supported
// word ("[eisa-supported]"); the processor table's length ("[processor-table]"); the error
// logs ("[error-log correctable]", "[error-log critical]", platform/dev/errlog.cpp).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/dev/errlog.h"
#include "platform/dev/sim.h"
#include "platform/dev/vrom.h"

namespace tvk {

namespace {

inline constexpr std::size_t ROM_NAME_MAX = 31;

std::uint8_t* slot(dev_call& call, int s) { return call.block.data() + rom_slot_offset(s); }

std::uint32_t value_of(dev_call& call, int s) { return rom_get_u32(slot(call, s) + ROM_SLOT_VALUE); }

// Status in AH, carry when the call failed; the ioctl itself succeeds.
int finish(dev_call& call, std::uint8_t status) {
  slot(call, ROM_EAX)[1] = status;
  std::uint32_t flags = value_of(call, ROM_FLAGS) & ~ROM_CARRY;
  rom_put_u32(slot(call, ROM_FLAGS) + ROM_SLOT_VALUE, status != 0 ? flags | ROM_CARRY : flags);
  return 0;
}

// The buffer a slot maps, as long as its map length; 0, or EFAULT when the slot maps a
// length that no buffer beside the block covers. An unmapped slot gives an empty span.
int mapped(dev_call& call, int s, std::span<std::uint8_t>* out) {
  *out = {};
  if (slot(call, s)[ROM_SLOT_MAP] != 1) return 0;
  std::uint32_t length = rom_get_u32(slot(call, s) + ROM_SLOT_LENGTH);
  if (length == 0) return 0;
  *out = dev_mapped(call, static_cast<std::uint32_t>(rom_slot_offset(s)), length);
  return out->empty() ? EFAULT : 0;
}

// The variable's name from EDI: mapped with its terminating NUL as the last byte.
int name_of(dev_call& call, std::string_view* name) {
  std::span<std::uint8_t> text;
  if (int err = mapped(call, ROM_EDI, &text); err != 0) return err;
  if (text.size() < 2 || text.size() > ROM_NAME_MAX + 1 || text.back() != 0) return EINVAL;
  *name = std::string_view(reinterpret_cast<const char*>(text.data()), text.size() - 1);
  if (name->find('\0') != std::string_view::npos) return EINVAL;
  for (char c : *name)
    if (c <= ' ' || c == ']' || c == 0x7F) return EINVAL;
  return 0;
}

std::uint8_t refusal(const dev_state& state, int section) {
  std::int64_t status = ROM_STATUS_REFUSED;
  if (state_int(state_get(state, section, "status"), &status) != 0 || status < 1 || status > 255)
    status = ROM_STATUS_REFUSED;
  return static_cast<std::uint8_t>(status);
}

int read_variable(dev_call& call) {
  std::string_view name;
  std::span<std::uint8_t> buffer;
  if (int err = name_of(call, &name); err != 0) return err;
  if (int err = mapped(call, ROM_ESI, &buffer); err != 0) return err;
  std::uint32_t ecx = value_of(call, ROM_ECX);
  int section = state_section(call.state, "variable", name);
  if (section < 0) {
    rom_put_u32(slot(call, ROM_ECX), ecx & 0xFFFF0000u);
    return finish(call, ROM_STATUS_NOT_FOUND);
  }
  if (state_get(call.state, section, "read") == "fail") return finish(call, refusal(call.state, section));
  std::vector<std::uint8_t> value;
  if (state_bytes(state_get(call.state, section, "value"), &value, nullptr) != 0 ||
      value.size() > 0xFFFF)
    return EIO;
  // A buffer shorter than the variable receives the variable's first bytes; the length
  // returned is the variable's own.
  std::size_t room = std::min<std::size_t>(buffer.size(), ecx & 0xFFFF);
  std::size_t n = std::min(room, value.size());
  if (n > 0) std::memcpy(buffer.data(), value.data(), n);
  rom_put_u32(slot(call, ROM_ECX), (ecx & 0xFFFF0000u) | static_cast<std::uint32_t>(value.size()));
  return finish(call, 0);
}

int write_variable(dev_call& call) {
  std::string_view name;
  std::span<std::uint8_t> data;
  if (int err = name_of(call, &name); err != 0) return err;
  if (int err = mapped(call, ROM_ESI, &data); err != 0) return err;
  std::size_t n = value_of(call, ROM_ECX) & 0xFFFF;
  if (n > data.size()) return EFAULT;
  int section = state_section(call.state, "variable", name);
  if (section >= 0 && state_get(call.state, section, "write") == "fail")
    return finish(call, refusal(call.state, section));
  if (section < 0) section = state_add_section(&call.state, "variable", name);
  state_set(&call.state, section, "value", state_format_bytes(data.first(n)));
  return finish(call, 0);
}

void set_value(dev_call& call, int s, std::uint32_t value) {
  rom_put_u32(slot(call, s) + ROM_SLOT_VALUE, value);
}

// An integer entry of a section (fallback when absent); false when it is no integer.
bool number(const dev_state& state, int section, std::string_view key, std::uint32_t fallback,
            std::uint32_t* out) {
  std::string_view text = state_get(state, section, key);
  std::int64_t v = fallback;
  if (!text.empty() && state_int(text, &v) != 0) return false;
  *out = static_cast<std::uint32_t>(v);
  return true;
}

// The serial number's text into EDI's buffer: its length byte, then the characters.
int serial_number(dev_call& call) {
  int section = state_section(call.state, "serial", "");
  if (section < 0) return finish(call, ROM_STATUS_UNSUPPORTED);
  std::span<std::uint8_t> buffer;
  if (int err = mapped(call, ROM_EDI, &buffer); err != 0) return err;
  if (buffer.empty()) return EFAULT;
  std::vector<std::uint8_t> text;
  if (state_bytes(state_get(call.state, section, "text"), &text, nullptr) != 0) return EIO;
  std::size_t n = std::min({text.size(), buffer.size() - 1, std::size_t{255}});
  std::memset(buffer.data(), 0, buffer.size());
  buffer[0] = static_cast<std::uint8_t>(n);
  if (n > 0) std::memcpy(buffer.data() + 1, text.data(), n);
  return finish(call, 0);
}

int isa_system_id(dev_call& call) {
  int section = state_section(call.state, "isa-system-id", "");
  if (section < 0) return finish(call, ROM_STATUS_UNSUPPORTED);
  std::uint32_t ebx = 0, ecx = 0;
  if (!number(call.state, section, "ebx", 0, &ebx) || !number(call.state, section, "ecx", 0, &ecx))
    return EIO;
  set_value(call, ROM_EBX, ebx & 0xFFFF);
  set_value(call, ROM_ECX, ecx & 0xFFFF);
  return finish(call, 0);
}

// AL the slot flags, BX the configuration utility revision, CX the checksum, DH the
// function count, DL the function information, SI and DI the compressed identifier (bytes
// 0-1 and 2-3, low byte first).
int eisa_slot(dev_call& call) {
  std::uint32_t rom_slot = value_of(call, ROM_ECX) & 0xFF;
  int section = state_section(call.state, "eisa-slot", std::to_string(rom_slot));
  if (section < 0) return finish(call, ROM_STATUS_EMPTY_SLOT);
  std::uint32_t status = 0, flags = 0, revision = 0, checksum = 0, functions = 0, info = 0;
  std::vector<std::uint8_t> id;
  if (!number(call.state, section, "status", 0, &status) ||
      !number(call.state, section, "flags", 0, &flags) ||
      !number(call.state, section, "revision", 0, &revision) ||
      !number(call.state, section, "checksum", 0, &checksum) ||
      !number(call.state, section, "functions", 0, &functions) ||
      !number(call.state, section, "info", 0, &info) ||
      state_bytes(state_get(call.state, section, "id"), &id, nullptr) != 0 || id.size() > 4)
    return EIO;
  id.resize(4, 0);
  set_value(call, ROM_EAX, flags & 0xFF);
  set_value(call, ROM_EBX, revision & 0xFFFF);
  set_value(call, ROM_ECX, checksum & 0xFFFF);
  set_value(call, ROM_EDX, (functions & 0xFF) << 8 | (info & 0xFF));
  set_value(call, ROM_ESI, static_cast<std::uint32_t>(id[0] | id[1] << 8));
  set_value(call, ROM_EDI, static_cast<std::uint32_t>(id[2] | id[3] << 8));
  return finish(call, static_cast<std::uint8_t>(status));
}

// The remote console check: AH status, EBX the signature, ECX bit 0 when it is enabled.
int remote_console(dev_call& call) {
  if (slot(call, ROM_EAX)[1] != ROM_CONSOLE_FUNCTION) return finish(call, ROM_STATUS_UNSUPPORTED);
  int section = state_section(call.state, "remote-console", "");
  if (section < 0) return finish(call, ROM_STATUS_UNSUPPORTED);
  std::uint32_t status = 0, signature = 0;
  if (!number(call.state, section, "status", 0, &status) ||
      !number(call.state, section, "signature", ROM_CONSOLE_SIGNATURE, &signature))
    return EIO;
  set_value(call, ROM_EBX, signature);
  set_value(call, ROM_ECX, state_flag(call.state, section, "enabled") ? 1u : 0u);
  return finish(call, static_cast<std::uint8_t>(status));
}

// The EISA-supported word; a ROM without "[eisa-supported]" fails the request.
int eisa_supported(dev_call& call) {
  if (call.block.size() != 4) return EINVAL;
  int section = state_section(call.state, "eisa-supported", "");
  std::uint32_t value = 0;
  if (section < 0 || !number(call.state, section, "value", 0, &value)) return EIO;
  rom_put_u32(call.block.data(), value);
  return 0;
}

// The processor table: its length word from "[processor-table]" ("length"); a ROM without
// the section fails the request. The buffer keeps what the caller put there.
int processor_table(dev_call& call) {
  if (call.block.size() != 8) return EINVAL;
  int section = state_section(call.state, "processor-table", "");
  std::uint32_t length = 0;
  if (section < 0 || !number(call.state, section, "length", 0, &length)) return EIO;
  rom_put_u32(call.block.data() + 4, length);
  return 0;
}

// The function record of ECX's slot (byte 0) and function (byte 1) into EDI's buffer: the
// section's record, zero-filled to 320 bytes.
int eisa_function(dev_call& call) {
  std::uint32_t ecx = value_of(call, ROM_ECX);
  std::string id = std::to_string(ecx & 0xFF) + "." + std::to_string((ecx >> 8) & 0xFF);
  int section = state_section(call.state, "eisa-function", id);
  if (section < 0) return finish(call, ROM_STATUS_NO_FUNCTION);
  std::span<std::uint8_t> buffer;
  if (int err = mapped(call, ROM_EDI, &buffer); err != 0) return err;
  if (buffer.empty()) return EFAULT;
  std::uint32_t status = 0;
  std::vector<std::uint8_t> record;
  if (!number(call.state, section, "status", 0, &status) ||
      state_bytes(state_get(call.state, section, "record"), &record, nullptr) != 0 ||
      record.size() > ROM_EISA_FUNCTION_SIZE)
    return EIO;
  record.resize(ROM_EISA_FUNCTION_SIZE, 0);
  std::memcpy(buffer.data(), record.data(), std::min(buffer.size(), record.size()));
  return finish(call, static_cast<std::uint8_t>(status));
}

}  // namespace

int vrom_ioctl(dev_call& call) {
  if (call.request == VROM_EISA_SUPPORTED) return eisa_supported(call);
  if (call.request == VROM_PROCESSOR_TABLE) return processor_table(call);
  if (call.request != VROM_CALL && call.request != VROM_CONSOLE_CALL) return ENOTTY;
  if (call.block.size() != ROM_REQUEST_SIZE) return EINVAL;
  if (call.request == VROM_CONSOLE_CALL) return remote_console(call);
  switch (value_of(call, ROM_EAX) & 0xFFFF) {
    case ROM_READ_VARIABLE:
      return read_variable(call);
    case ROM_WRITE_VARIABLE:
      return write_variable(call);
    case ROM_SERIAL_NUMBER:
      return serial_number(call);
    case ROM_ISA_SYSTEM_ID:
      return isa_system_id(call);
    case ROM_EISA_SLOT:
      return eisa_slot(call);
    case ROM_EISA_FUNCTION:
      return eisa_function(call);
    case ROM_ERROR_LOG:
      return vrom_error_log(call);
    default:
      return finish(call, ROM_STATUS_UNSUPPORTED);
  }
}

}  // namespace tvk
