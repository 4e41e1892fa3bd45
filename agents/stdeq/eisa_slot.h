// The EISA slot and function information that the ROM keeps per slot (ROM calls 0xD880 and
// 0xD881) and the map from logical slot numbers to ROM slots.
#pragma once

#include <array>
#include <cstdint>

#include "agentlib/hw/rom.h"

inline constexpr int EISA_SLOTS = 16;
inline constexpr int EISA_SLOT_RECORD_SIZE = 12;
inline constexpr int EISA_FUNCTION_RECORD_SIZE = 320;

// Slot types of the map.
inline constexpr std::uint32_t EISA_SLOT_PROCESSOR_MEMORY = 6;  // also the system board
inline constexpr std::uint32_t EISA_NO_SLOT = 255;

// ROM statuses of a slot read.
inline constexpr std::uint8_t EISA_STATUS_EMPTY = 0x83;
inline constexpr std::uint8_t EISA_STATUS_ABSENT = 0xEE;

// ReadSlotInfo results.
inline constexpr int EISA_SLOT_READ = 0;
inline constexpr int EISA_SLOT_FAILED = -1;
inline constexpr int EISA_SLOT_EMPTY = -2;
inline constexpr int EISA_SLOT_NONE = -3;

struct eisa_slot_entry {
  std::uint32_t rom_slot;
  std::uint32_t type;
};

// Indexed by logical slot. Defaults: slot 0 = {0, 6}, slots 1-15 = {n, 255}.
using eisa_slot_table = std::array<eisa_slot_entry, EISA_SLOTS>;
constexpr eisa_slot_table default_eisa_slot_map() {
  eisa_slot_table map{};
  map[0] = {.rom_slot = 0, .type = EISA_SLOT_PROCESSOR_MEMORY};
  for (std::uint32_t n = 1; n < EISA_SLOTS; ++n) map[n] = {.rom_slot = n, .type = EISA_NO_SLOT};
  return map;
}
extern eisa_slot_table eisa_slot_map;

// Written by the PCI reader: while the flag is set, a processor/memory slot whose entry is
// 1 counts as absent.
extern int pci_claim_flag;
extern std::uint8_t pci_claimed_slots[EISA_SLOTS + 1];

// A compressed EISA board identifier (4 bytes): three letters of five bits each and the two
// product bytes, as bytes, or as the text "%c%c%c%02X%02X" (NUL-terminated).
void eisa_decode_id(const std::uint8_t* raw, std::uint8_t (&id)[5]);
inline constexpr int EISA_ID_TEXT_SIZE = 8;
void eisa_id_text(const std::uint8_t* raw, char (&text)[EISA_ID_TEXT_SIZE]);

// ROM call 0xD880 on an open ROM device for the ROM slot (ECX byte 0); the request holds
// the registers afterwards. -1 at once while eisa_unavailable is set, or when the ioctl
// fails; else 0 (the ROM's status is in AH).
int eisa_read_slot_rom(int fd, int rom_slot, rom_request* request);

// The 12-byte slot record of a logical slot (0-15): status, slot flags, revision (16 bits,
// little-endian, major in the high byte), checksum (16 bits), function count, function
// information, the 4-byte compressed board identifier; *type = the map's slot type.
// EISA_SLOT_READ; EISA_SLOT_FAILED (device or call failed, or another non-zero status);
// EISA_SLOT_EMPTY (status 0x83); EISA_SLOT_NONE (no slot in the map, a slot the PCI reader
// claims, status 0xEE). Messages on standard error.
int ReadSlotInfo(int slot, std::uint8_t (&record)[EISA_SLOT_RECORD_SIZE], std::uint8_t* type);

// ROM call 0xD881 on an open ROM device: the record of the function (ECX byte 1) of the ROM
// slot (ECX byte 0) into the 320-byte buffer EDI maps. -1 at once while eisa_unavailable is
// set, or when the ioctl fails; else 0 (the ROM's status is in AH).
int eisa_read_function_rom(int fd, int rom_slot, int function, std::uint8_t* record,
                           rom_request* request);

// The 320-byte function record of a function of a logical slot; a slot number of 16 or more
// is the ROM slot itself. EISA_SLOT_READ, EISA_SLOT_NONE (no such slot, as ReadSlotInfo),
// or EISA_SLOT_FAILED (device, call or a non-zero status; messages on standard error).
int ReadFunctionInfo(int slot, int function, std::uint8_t (&record)[EISA_FUNCTION_RECORD_SIZE]);
