// The agent's own objects: "stdeq/misc" (MIB revision, overall condition, poll frequency
// and system facts that the collectors fill) and "stdeq/common.1" (its module row).
#pragma once

#include <cstdint>

#include "agentlib/registry.h"

// Attribute positions of "stdeq/misc".
enum misc_attribute : int {
  MISC_REV_MAJOR = 0,
  MISC_REV_MINOR,
  MISC_CONDITION,
  MISC_POLL_FREQ,  // read-write through misc_poll_freq_set
  MISC_SYS_ROM_VER,
  MISC_BASE_MEM,
  MISC_TOTAL_MEM,
  MISC_VIDEO_DESC,
  MISC_KEYBOARD_DESC,
  MISC_ISA_CMOS_RAW,
  MISC_REDUNDANT_ROM_VER,
  MISC_BIOS_ROM_DATA,
  MISC_SMBIOS_VER,
  MISC_ATTRIBUTES
};

inline constexpr int MISC_TEXT_SIZE = 256;
inline constexpr int ISA_CMOS_SIZE = 64;

// The misc object, NULL until misc_object created it.
extern OBJECT_T* misc;

// Defines "stdeq/misc" on its first call (-1 when that fails), then stores the current
// poll interval in tvkSeOsCommonPollFreq and writes the object. 0 or -1.
int misc_object();

// The module row "stdeq/common.1", written once. 0, or -1 when it cannot be defined.
int common_objects();

// The overall condition (1-4), written only when it differs from the last one stored.
// -1 without the misc object or for another value.
int set_misc_condition(int condition);

// Set handler of tvkSeOsCommonPollFreq: a signed poll interval of at least 1 second; the
// check phase accepts without a change, the apply phase stores it, hands it to the runtime
// (the alarm armed already keeps its time) and writes the object. -1 refuses.
int misc_poll_freq_set(int operation, OBJECT_T* object, ITEM_T* item, void* value);

// Setters of the collectors; each stores and writes the misc object at once. -1 when the
// object does not exist yet or a text is longer than 255 characters.
int set_rom_versions(const char* system, const char* redundant, const char* bios);
// A text naming an "unknown" adapter is stored as "VGA-compatible Adapter".
int set_video_desc(const char* text);
int set_keyboard_desc(const char* text);
int set_isa_cmos(const std::uint8_t (&bytes)[ISA_CMOS_SIZE]);
// The SMBIOS entry point's version "major.minor"; empty without an SMBIOS table.
int set_smbios_version();

// Forgets the misc object and the last condition (a new run in tests); the list owns it.
void forget_misc();
