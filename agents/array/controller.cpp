// The selected controller and the per-slot tables.
#include "agents/array/controller.h"

#include "platform/dev/le.h"

selected_controller current;
slot_tables array_slots[ARRAY_SLOTS];

uint16_t reply_u16(const uint8_t* reply, int offset) { return tvk::le_get16(reply + offset); }

uint32_t reply_u32(const uint8_t* reply, int offset) { return tvk::le_get32(reply + offset); }

uint64_t reply_u64(const uint8_t* reply, int offset) {
  return reply_u32(reply, offset) | static_cast<uint64_t>(reply_u32(reply, offset + 4)) << 32;
}

void reset_controllers() {
  current = selected_controller{};
  for (slot_tables& s : array_slots) s = slot_tables{};
}
