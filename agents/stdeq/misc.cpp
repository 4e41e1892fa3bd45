// The misc and common objects of the standard equipment agent.
#include "agents/stdeq/misc.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agentlib/hw/smbios.h"
#include "agentlib/os_common.h"
#include "agents/stdeq/memory.h"
#include "agents/stdeq/stdeq.h"

// Keeps the one "misc" object: it is created on demand with its fixed values, and the setters then
// overwrite single attributes and write the object out. misc_object has to succeed first, because
// the setters return -1 while the pointer is null. Attributes are reached by position, so the code
// relies on the table and the enum having the same order. The pointer and last_condition are
// shared state, and forget_misc resets them together.
OBJECT_T* misc = nullptr;

namespace {

constexpr int rev_major = 1;
constexpr int rev_minor = 19;
constexpr int initial_condition = 2;
// No caller passes it, so the first condition is always stored.
constexpr int no_condition = -9;
int last_condition = no_condition;

// The row order must follow misc_attribute. The array size rejects an extra row, but two swapped
// rows would still compile and send values to the wrong attribute.
constexpr std::array<stdeq_attribute, MISC_ATTRIBUTES> misc_table{{
    {.name = "tvkSeMibRevMajor", .size = 4, .type = SIGNED, .access = RD, .handler = nullptr},
    {.name = "tvkSeMibRevMinor", .size = 4, .type = SIGNED, .access = RD, .handler = nullptr},
    {.name = "tvkSeMibCondition", .size = 4, .type = SIGNED, .access = RD, .handler = nullptr},
    {.name = "tvkSeOsCommonPollFreq", .size = 4, .type = SIGNED, .access = RD_WR,
     .handler = misc_poll_freq_set},
    {.name = "tvkSeSysRomVer", .size = MISC_TEXT_SIZE, .type = STRING, .access = RD,
     .handler = nullptr},
    {.name = "tvkSeBaseMem", .size = 4, .type = UNSIGNED, .access = RD, .handler = nullptr},
    {.name = "tvkSeTotalMem", .size = 4, .type = UNSIGNED, .access = RD, .handler = nullptr},
    {.name = "tvkSeVideoDesc", .size = MISC_TEXT_SIZE, .type = STRING, .access = RD,
     .handler = nullptr},
    {.name = "tvkSeKeyboardDesc", .size = MISC_TEXT_SIZE, .type = STRING, .access = RD,
     .handler = nullptr},
    {.name = "tvkSeIsaCmosRaw", .size = ISA_CMOS_SIZE, .type = RAW, .access = RD,
     .handler = nullptr},
    {.name = "tvkSeRedundantSysRomVer", .size = MISC_TEXT_SIZE, .type = STRING, .access = RD,
     .handler = nullptr},
    {.name = "tvkSeBiosRomDataRaw", .size = MISC_TEXT_SIZE, .type = STRING, .access = RD,
     .handler = nullptr},
    {.name = "tvkSeSmbiosVer", .size = MISC_TEXT_SIZE, .type = STRING, .access = RD,
     .handler = nullptr},
}};

// Does no checking: misc must be non-null and the position below MISC_ATTRIBUTES.
ITEM_T* attribute(int position) { return &object_items(misc)[position]; }

// The strict comparison keeps a byte for the terminating zero: 255 characters fit, 256 do not.
bool fits(const char* text) { return std::strlen(text) < MISC_TEXT_SIZE; }

int store_text(int position, const char* text) {
  item_set_text(attribute(position), text);
  return 0;
}

// Assigns misc before anything else because attribute() reads it. The initial condition goes into
// the item without touching last_condition, so a first set_misc_condition(2) still stores and
// writes.
int create_misc() {
  misc = stdeq_create_object("misc", 0, misc_table);
  if (misc == nullptr) return -1;
  item_set_i32(attribute(MISC_REV_MAJOR), rev_major);
  item_set_i32(attribute(MISC_REV_MINOR), rev_minor);
  item_set_i32(attribute(MISC_CONDITION), initial_condition);
  item_set_u32(attribute(MISC_BASE_MEM), get_base_memory_kb());
  item_set_u32(attribute(MISC_TOTAL_MEM), get_total_memory_kb());
  for (int p : {MISC_SYS_ROM_VER, MISC_VIDEO_DESC, MISC_KEYBOARD_DESC, MISC_REDUNDANT_ROM_VER,
                MISC_BIOS_ROM_DATA, MISC_SMBIOS_VER})
    store_text(p, "");
  return 0;
}

}  // namespace

int misc_object() {
  // After a failed creation misc is still null, so the next call tries again.
  if (misc == nullptr && create_misc() != 0) return -1;
  item_set_i32(attribute(MISC_POLL_FREQ), poll_interval);
  write_object(misc);
  return 0;
}

int common_objects() { return do_common(&object_list, stdeq_dir, os_common_stdeq); }

int set_misc_condition(int condition) {
  if (misc == nullptr || condition < 1 || condition > 4) return -1;
  if (condition == last_condition) return 0;
  last_condition = condition;
  item_set_i32(attribute(MISC_CONDITION), condition);
  write_object(misc);
  return 0;
}

int misc_poll_freq_set(int operation, OBJECT_T* object, ITEM_T* item, void* value) {
  // Compares addresses, so the item has to be the poll attribute of this very object.
  if (item != &object_items(object)[MISC_POLL_FREQ]) return -1;
  // Read signed: a negative interval would stop the polls that carry out the reboot and
  // the processor hand-over.
  std::int32_t seconds = set_value_i32(value);
  if (seconds < 1) return -1;
  // The value is checked before this return, so the check and apply phases refuse the same values.
  if (operation == SET_GET) return 0;
  item_set_i32(item, seconds);
  set_poll_interval(seconds);
  write_object(object);
  return 0;
}

int set_rom_versions(const char* system, const char* redundant, const char* bios) {
  if (misc == nullptr || !fits(system)) return -1;
  store_text(MISC_SYS_ROM_VER, system);
  store_text(MISC_REDUNDANT_ROM_VER, redundant);
  store_text(MISC_BIOS_ROM_DATA, bios);
  return write_object(misc);
}

int set_video_desc(const char* text) {
  if (misc == nullptr || !fits(text)) return -1;
  // The search is case-sensitive and matches anywhere in the text: "unknown adapter" is replaced,
  // "Unknown adapter" is kept.
  store_text(MISC_VIDEO_DESC,
             std::strstr(text, "unknown") != nullptr ? "VGA-compatible Adapter" : text);
  return write_object(misc);
}

int set_keyboard_desc(const char* text) {
  if (misc == nullptr || !fits(text)) return -1;
  store_text(MISC_KEYBOARD_DESC, text);
  return write_object(misc);
}

int set_isa_cmos(const std::uint8_t (&bytes)[ISA_CMOS_SIZE]) {
  if (misc == nullptr) return -1;
  ITEM_T* item = attribute(MISC_ISA_CMOS_RAW);
  std::memcpy(item_value(item), bytes, ISA_CMOS_SIZE);
  // The raw bytes may contain zeros, so the length is set explicitly and not taken from a
  // terminator.
  item->len = ISA_CMOS_SIZE;
  return write_object(misc);
}

int set_smbios_version() {
  if (misc == nullptr) return -1;
  // Starts empty so that a missing entry point overwrites the attribute with an empty text.
  // Version bytes 2 and 4 give "2.4"; the longest result, "255.255", needs 8 of the 16 bytes.
  char text[16] = "";
  if (const std::uint8_t* entry = smbios_entry_point())
    std::snprintf(text, sizeof text, "%d.%d", entry[6], entry[7]);
  store_text(MISC_SMBIOS_VER, text);
  return write_object(misc);
}

void forget_misc() {
  misc = nullptr;
  // Has to go with the pointer: if 3 stayed here, a new object would start at 2 and
  // set_misc_condition(3) would return without storing anything.
  last_condition = no_condition;
}
