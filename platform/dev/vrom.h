// The ROM driver's interface: ioctl VROM_CALL with the register image of one ROM call,
// seven 9-byte slots {u32 value, u8 map flag, u32 map length} in the order EAX, EBX, ECX,
// EDX, ESI, EDI, flags (little-endian). A slot with map flag 1 names a caller buffer of
// map length bytes, which the device seam carries beside the block under the slot's
// offset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dev/le.h"

namespace tvk {

inline constexpr unsigned long VROM_CALL = 0x4507;
// Two more requests of the driver: the remote console check (the register image, AH the
// function 0x20 in and the status out, EBX the console's signature, ECX bit 0 enabled) and
// the EISA-supported word (a u32 argument).
inline constexpr unsigned long VROM_CONSOLE_CALL = 0x4502;
inline constexpr unsigned long VROM_EISA_SUPPORTED = 0x4503;
// The processor table: two u32 words {buffer (slot 0, 0 in the block), its length}; the
// driver fills the buffer and leaves the table's length in the second word.
inline constexpr unsigned long VROM_PROCESSOR_TABLE = 0x4501;
inline constexpr std::uint8_t ROM_CONSOLE_FUNCTION = 0x20;
inline constexpr std::uint32_t ROM_CONSOLE_SIGNATURE = 0x2643;  // EBX: a remote console is there
inline constexpr std::size_t ROM_REQUEST_SIZE = 63;
inline constexpr std::size_t ROM_SLOT_SIZE = 9;

enum rom_slot : int { ROM_EAX, ROM_EBX, ROM_ECX, ROM_EDX, ROM_ESI, ROM_EDI, ROM_FLAGS, ROM_SLOTS };

// Offsets within a slot.
inline constexpr std::size_t ROM_SLOT_VALUE = 0;
inline constexpr std::size_t ROM_SLOT_MAP = 4;
inline constexpr std::size_t ROM_SLOT_LENGTH = 5;

inline constexpr std::uint32_t ROM_CARRY = 0x1;  // flags bit 0: the ROM call failed

// ROM functions (EAX low 16 bits) of the environment variables.
inline constexpr std::uint16_t ROM_READ_VARIABLE = 0xD8A4;
inline constexpr std::uint16_t ROM_WRITE_VARIABLE = 0xD8A5;

// ROM functions of the system identification and the EISA slot information.
inline constexpr std::uint16_t ROM_SERIAL_NUMBER = 0xD8A0;  // EDI: 17-byte buffer, length first
inline constexpr std::uint16_t ROM_ISA_SYSTEM_ID = 0xE800;  // EBX, ECX: two words
inline constexpr std::uint16_t ROM_EISA_SLOT = 0xD880;      // ECX byte 0: the ROM slot
inline constexpr std::uint16_t ROM_EISA_FUNCTION = 0xD881;  // ECX byte 1: the function; EDI 320 bytes
inline constexpr std::size_t ROM_EISA_FUNCTION_SIZE = 320;

// The ROM's error logs: function 0xD8A2 with the log selector in BL; ECX 0 asks for the
// log's size (ECX, bytes) and entry size (DH); ECX = the size of EDI's buffer reads the
// entries, the newest entry's index in DL.
inline constexpr std::uint16_t ROM_ERROR_LOG = 0xD8A2;
inline constexpr std::uint8_t ROM_LOG_CRITICAL = 0;
inline constexpr std::uint8_t ROM_LOG_CORRECTABLE = 1;

// Status codes (AH on return) of the simulated ROM.
inline constexpr std::uint8_t ROM_STATUS_UNSUPPORTED = 0x86;  // unknown function
inline constexpr std::uint8_t ROM_STATUS_NOT_FOUND = 0x88;    // no such variable
inline constexpr std::uint8_t ROM_STATUS_REFUSED = 0x89;      // read or write switched off
inline constexpr std::uint8_t ROM_STATUS_EMPTY_SLOT = 0x83;   // no board in the EISA slot
inline constexpr std::uint8_t ROM_STATUS_NO_FUNCTION = 0x81;  // no such EISA function

constexpr std::size_t rom_slot_offset(int slot) { return static_cast<std::size_t>(slot) * ROM_SLOT_SIZE; }

inline std::uint32_t rom_get_u32(const std::uint8_t* p) { return le_get32(p); }
inline void rom_put_u32(std::uint8_t* p, std::uint32_t v) { le_put32(p, v); }

}  // namespace tvk
