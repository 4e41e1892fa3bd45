// The selected controller and the per-slot tables.
#include "agents/array/controller.h"

#include "platform/dev/le.h"

// Holds the selected controller and the slot tables, which are made on first use, and reads
// little-endian numbers from replies.
selected_controller current;
slot_store array_slots;

slot_tables& slot_at(int slot) {
  auto& used = array_slots.used[static_cast<std::size_t>(slot)];
  // A new slot starts as a copy of untouched. The slot number is not checked.
  if (!used) used = std::make_unique<slot_tables>(array_slots.untouched);
  return *used;
}

uint16_t reply_u16(const uint8_t* reply, int offset) { return tvk::le_get16(reply + offset); }

uint32_t reply_u32(const uint8_t* reply, int offset) { return tvk::le_get32(reply + offset); }

uint64_t reply_u64(const uint8_t* reply, int offset) {
  return reply_u32(reply, offset) | static_cast<uint64_t>(reply_u32(reply, offset + 4)) << 32;
}

void reset_controllers() {
  current = selected_controller{};
  array_slots.untouched = slot_tables{};
  // References from slot_at are invalid after this.
  for (auto& s : array_slots.used) s.reset();
}
