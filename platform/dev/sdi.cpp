// Simulator of the SDI driver "/dev/sdi": the equipped-device table, one "[entry]" section
// per entry in table order, and the device number that sysi86 SI86SDIDEV reports (a u32
// at the address given).
#include "platform/dev/sdi.h"

#include <cerrno>
#include <cstring>

#include "platform/dev/dev.h"
#include "platform/dev/fields.h"
#include "platform/dev/le.h"
#include "platform/dev/sim.h"
#include "platform/dev/state_file.h"
#include "platform/root.h"

namespace tvk {

namespace {

// Major 50: pass-through devices get major 49.
constexpr std::int64_t default_device = 50 << 18;

constexpr dev_field entry_fields[] = {
    {.key = "type", .offset = EDT_TYPE, .kind = field_kind::u8},
    {.key = "lun", .offset = EDT_LUN, .kind = field_kind::u8},
    {.key = "controller", .offset = EDT_CONTROLLER, .kind = field_kind::u16},
    {.key = "target", .offset = EDT_TARGET, .kind = field_kind::u16},
    {.key = "bus", .offset = EDT_BUS, .kind = field_kind::u8},
    // One byte stays for the terminator.
    {.key = "text", .offset = EDT_TEXT, .kind = field_kind::text, .size = EDT_TEXT_SIZE - 1},
};

int entry_count(const dev_state& state) {
  int n = 0;
  for (int s = state_next_section(state, "entry"); s >= 0; s = state_next_section(state, "entry", s))
    ++n;
  return n;
}

// The table into the block, as many whole entries as it holds.
int read_table(dev_call& call) {
  std::size_t room = call.block.size() / EDT_ENTRY_SIZE;
  if (room == 0) return EINVAL;
  std::memset(call.block.data(), 0, call.block.size());
  std::size_t at = 0;
  for (int s = state_next_section(call.state, "entry"); s >= 0 && at < room;
       s = state_next_section(call.state, "entry", s), ++at) {
    std::span<std::uint8_t> entry = call.block.subspan(at * EDT_ENTRY_SIZE, EDT_ENTRY_SIZE);
    if (dev_fill_reply(call.state, s, entry_fields, entry) != 0) return EIO;
  }
  return 0;
}

}  // namespace

int sdi_ioctl(dev_call& call) {
  switch (call.request) {
    case B_EDT_CNT:
      if (call.block.size() != 4) return EINVAL;
      le_put32(call.block.data(), static_cast<std::uint32_t>(entry_count(call.state)));
      return 0;
    case B_RXEDT:
      return read_table(call);
    default:
      return ENOTTY;
  }
}

int si86_sdidev(si86_call& call) {
  if (call.address == nullptr) return EINVAL;
  state_file file;
  if (state_file_begin(rooted(SDI_DEVICE), &file) != 0) return ENODEV;
  int section = state_section(file.state, "sdi", "");
  auto device = static_cast<std::uint32_t>(dev_number(file.state, section, "device", default_device));
  std::memcpy(call.address, &device, sizeof device);
  state_file_end(&file, 0);
  return 0;
}

}  // namespace tvk
