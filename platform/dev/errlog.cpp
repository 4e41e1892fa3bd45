// Simulator of the ROM's error logs and of the edits the ECC driver makes to them.
#include "platform/dev/errlog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/dev/fields.h"
#include "platform/dev/state_file.h"
#include "platform/dev/vrom.h"
#include "platform/root.h"

namespace tvk {

namespace {

// The pointer goes into the request block itself, so a write through it is the register value the
// caller gets back.
std::uint8_t* slot(dev_call& call, int s) { return call.block.data() + rom_slot_offset(s); }

// The status goes into the second byte of the EAX slot and the carry flag follows it: set for a
// nonzero status, cleared for 0. The result is 0 even then, so a ROM failure travels in the block,
// while the callers' plain errno returns fail the call itself.
int finish(dev_call& call, std::uint8_t status) {
  slot(call, ROM_EAX)[1] = status;
  std::uint32_t flags = rom_get_u32(slot(call, ROM_FLAGS)) & ~ROM_CARRY;
  rom_put_u32(slot(call, ROM_FLAGS), status != 0 ? flags | ROM_CARRY : flags);
  return 0;
}

const char* log_name(std::uint8_t selector) {
  if (selector == ROM_LOG_CORRECTABLE) return "correctable";
  if (selector == ROM_LOG_CRITICAL) return "critical";
  return nullptr;
}

// The log's entries; EIO when they do not read.
int entries_of(const dev_state& state, int section, std::vector<std::uint8_t>* out) {
  // The size limit keeps the whole log readable in one call, whose length is cut to 16 bits.
  if (state_bytes(state_get(state, section, "entries"), out, nullptr) != 0 || out->size() > 0xFFFF)
    return EIO;
  return 0;
}

}  // namespace

// The information call (length 0): ECX the log's size in bytes, DH the size of one entry.
// The read call (length = the buffer's size, EDI the buffer): the entries, DL the newest
// entry's index.
int vrom_error_log(dev_call& call) {
  const char* name = log_name(slot(call, ROM_EBX)[0]);
  int section = name != nullptr ? state_section(call.state, "error-log", name) : -1;
  if (section < 0) return finish(call, ROM_STATUS_UNSUPPORTED);
  // Tested before the entries are parsed, so a log set to fail answers its status even when its
  // entries do not read.
  std::int64_t status = dev_number(call.state, section, "status", 0);
  if (status != 0) return finish(call, static_cast<std::uint8_t>(status));
  std::vector<std::uint8_t> entries;
  if (int err = entries_of(call.state, section, &entries); err != 0) return err;
  std::uint32_t length = rom_get_u32(slot(call, ROM_ECX)) & 0xFFFF;
  // The upper half of EDX is kept and the lower half rebuilt: an entry size of 8 gives 0x0800, a
  // newest index of 5 gives 0x0005.
  std::uint32_t edx = rom_get_u32(slot(call, ROM_EDX)) & 0xFFFF0000u;
  if (length == 0) {
    auto entry_size = static_cast<std::uint32_t>(dev_number(call.state, section, "entry-size", 8));
    rom_put_u32(slot(call, ROM_ECX), static_cast<std::uint32_t>(entries.size()));
    rom_put_u32(slot(call, ROM_EDX), edx | (entry_size & 0xFF) << 8);
    return finish(call, 0);
  }
  // Refuses the read call alone; the information call has already returned.
  if (state_get(call.state, section, "read") == "fail") return finish(call, ROM_STATUS_REFUSED);
  std::span<std::uint8_t> buffer;
  if (slot(call, ROM_EDI)[ROM_SLOT_MAP] == 1)
    buffer = dev_mapped(call, static_cast<std::uint32_t>(rom_slot_offset(ROM_EDI)),
                        rom_get_u32(slot(call, ROM_EDI) + ROM_SLOT_LENGTH));
  if (buffer.empty()) return EFAULT;
  // A request for 64 bytes of a 40-byte log copies 40.
  std::size_t n = std::min<std::size_t>({buffer.size(), length, entries.size()});
  if (n > 0) std::memcpy(buffer.data(), entries.data(), n);
  auto newest = static_cast<std::uint32_t>(dev_number(call.state, section, "newest", 0));
  rom_put_u32(slot(call, ROM_EDX), edx | (newest & 0xFF));
  return finish(call, 0);
}

int edit_rom_log(log_edit edit, std::uint32_t index) {
  state_file file;
  int err = state_file_begin(rooted("/dev/vrom"), &file);
  // Only ENXIO leads to the second name; another error is returned as it is.
  if (err == ENXIO) err = state_file_begin(rooted("/dev/vrom0"), &file);
  if (err == ENXIO) return ENOENT;
  if (err != 0) return err;
  const char* name = edit == log_edit::clear_count ? "correctable" : "critical";
  int section = state_section(file.state, "error-log", name);
  std::vector<std::uint8_t> entries;
  if (section < 0) {
    err = ENOENT;
  } else if ((err = entries_of(file.state, section, &entries)) == 0) {
    // Entries are taken as 8 bytes long: index 3 edits byte 24 and needs 32 bytes of log.
    std::size_t at = static_cast<std::size_t>(index) * 8;
    if (index > 0xFFFF || at + 8 > entries.size()) {
      err = EINVAL;
    } else {
      if (edit == log_edit::clear_count)
        entries[at] = 0;
      else
        entries[at] |= 0x80;
      state_set(&file.state, section, "entries", state_format_bytes(entries));
    }
  }
  return state_file_end(&file, err);
}

}  // namespace tvk
