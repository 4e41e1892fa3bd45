// The remote console object of the health agent.
#include "agents/health/irc.h"

#include <cstdint>

#include "agentlib/hw/rom.h"
#include "agentlib/hw/sit.h"
#include "agents/health/devices.h"
#include "agents/health/health.h"

namespace {

// The console status is found in two steps: a system record says whether the ROM has a console at
// all, and only then is the ROM called to learn whether it is enabled. The result is stored in a
// one-item object and logged once.
constexpr int console_record = 15;
constexpr int console_flags_at = 8;  // bit 0: the ROM has a remote console

constexpr health_attribute irc_attributes[] = {
    {.name = "tvkHeIRCStatus", .type = SIGNED, .size = 4, .offset = 0},
};

// The ROM's answer about its remote console.
int ask_the_rom() {
  rom_request request;
  clear_rom_request(&request);
  // The shift puts the function number in AH, the second byte of EAX; the ROM's return code is
  // read from the same byte.
  rom_set_slot(&request, tvk::ROM_EAX, tvk::ROM_CONSOLE_FUNCTION << 8);
  void* const no_buffers[tvk::ROM_SLOTS] = {};
  if (rom_call(rom_fd, tvk::VROM_CONSOLE_CALL, &request, no_buffers) != 0) return IRC_OTHER;
  if (request.image[tvk::rom_slot_offset(tvk::ROM_EAX) + 1] != 0) return IRC_OTHER;  // AH
  // Without the signature in EBX the ECX flags mean nothing, so they are not looked at.
  if (rom_slot_value(&request, tvk::ROM_EBX) != tvk::ROM_CONSOLE_SIGNATURE) return IRC_NOT_AVAILABLE;
  return (rom_slot_value(&request, tvk::ROM_ECX) & 1u) != 0 ? IRC_ENABLED : IRC_DISABLED;
}

}  // namespace

int irc_status() {
  std::uint8_t record[32] = {};
  int length = sizeof record;
  if (find_sit_record(console_record, record, &length) != 0) return IRC_OTHER;
  // The flags byte is at offset 8, so a record of 8 bytes or fewer has none and counts as having
  // no console.
  if (length > console_flags_at && (record[console_flags_at] & 1u) != 0) return ask_the_rom();
  return IRC_NOT_AVAILABLE;
}

int create_irc() {
  OBJECT_T* irc = health_create("irc", 0, 4, irc_attributes);
  if (irc == nullptr) return -1;
  item_set_i32(object_items(irc), irc_status());
  log_data(irc);
  return 0;
}
