// The BIOS32 service directory and the PCI BIOS behind it. BIOS code cannot run in a Linux
// process, so the firmware image carries stand-in code: a mark saying which interface the
// bytes are, and for the directory the table of the services it knows. bios32_call is the
// call thunk: it takes the register block and the copied code the caller calls into, and
// answers as that interface would. The PCI BIOS functions are answered by the simulated
// device "/dev/pcibios" (pcibios.cpp, docs/devices.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/dev/dev.h"

namespace tvk {

// The register block of a BIOS call: u32 EAX, EBX, ECX, EDX, EDI, ESI, then u16 ES.
inline constexpr std::size_t BIOS_REGS_SIZE = 26;
inline constexpr std::size_t BIOS_EAX = 0;
inline constexpr std::size_t BIOS_EBX = 4;
inline constexpr std::size_t BIOS_ECX = 8;
inline constexpr std::size_t BIOS_EDX = 12;
inline constexpr std::size_t BIOS_EDI = 16;
inline constexpr std::size_t BIOS_ESI = 20;
inline constexpr std::size_t BIOS_ES = 24;

// The first bytes of the stand-in code. The directory's code follows its mark with rows
// {u32 service id, u32 base, u32 length, u32 entry offset}, ended by an id of 0.
inline constexpr std::string_view BIOS32_DIRECTORY_MARK = "TVK-B32D";
inline constexpr std::string_view BIOS32_PCI_MARK = "TVK-PCIB";
inline constexpr std::size_t BIOS32_MARK_SIZE = 8;
inline constexpr std::size_t BIOS32_SERVICE_ROW = 16;
// "$PCI" as the little-endian service identifier.
inline constexpr std::uint32_t BIOS32_PCI_SERVICE = 0x49435024;

// The PCI BIOS device: one request with the register block; the routing options'
// descriptor {i16 size, u32 buffer (0), u16 segment} travels beside it under the key of the
// EDI slot, and the routing table's buffer under (EDI << 16) | 2.
inline constexpr unsigned long PCIBIOS_CALL = 0x50434942;
inline constexpr std::uint32_t PCIBIOS_DESCRIPTOR_KEY = BIOS_EDI;
inline constexpr std::uint32_t PCIBIOS_TABLE_KEY = (BIOS_EDI << 16) | 2;
inline constexpr std::size_t PCIBIOS_DESCRIPTOR_SIZE = 8;
inline constexpr std::size_t PCIBIOS_ROUTING_ENTRY = 16;

// PCI BIOS function codes (AH 0xB1, AL below) and status codes (AH on return).
inline constexpr std::uint8_t PCIBIOS_FUNCTION_ID = 0xB1;
inline constexpr std::uint8_t PCIBIOS_PRESENT = 0x01;
inline constexpr std::uint8_t PCIBIOS_READ_WORD = 0x09;
inline constexpr std::uint8_t PCIBIOS_READ_DWORD = 0x0A;
inline constexpr std::uint8_t PCIBIOS_ROUTING_OPTIONS = 0x0E;
inline constexpr std::uint8_t PCIBIOS_SUCCESSFUL = 0x00;
inline constexpr std::uint8_t PCIBIOS_NOT_SUPPORTED = 0x81;
inline constexpr std::uint8_t PCIBIOS_BAD_REGISTER = 0x87;
inline constexpr std::uint8_t PCIBIOS_BUFFER_TOO_SMALL = 0x89;
// AL of the directory call for a service it does not know.
inline constexpr std::uint8_t BIOS32_NO_SERVICE = 0x80;

// Calls the code (the bytes from the called address to the end of the caller's copy) with
// the registers of the block and stores them back: the directory's code answers the
// service lookup from its rows, the PCI BIOS code hands the call to "/dev/pcibios". Code
// of neither kind, or a PCI BIOS that cannot be reached, answers AH (and for the directory
// AL) 0x81. Returns AH.
int bios32_call(std::span<std::uint8_t, BIOS_REGS_SIZE> regs, std::span<const std::uint8_t> code,
                std::span<const dev_buffer> buffers = {});

}  // namespace tvk
