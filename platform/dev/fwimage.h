// Firmware images for the simulated "/dev/mem": built from a text fixture describing the
// SMBIOS entry points and structures, the "!SIT" table, the BIOS32 service directory
// and raw memory regions, or from a
// machine's own SMBIOS tables as the kernel exports them (docs/devices.md).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvk {

inline constexpr std::uint32_t FW_SEGMENT = 0xF0000;      // the BIOS segment, 64 KB
inline constexpr std::uint32_t FW_SIT_POINTER = 0xF8026;  // 16-bit offset of "!SIT"
inline constexpr std::uint32_t FW_TABLE_BASE = 0xE0000;   // default SMBIOS table place
// Where a "_32_" service directory may lie, and its default place.
inline constexpr std::uint32_t FW_BIOS32_LOW = 0xE0000;
inline constexpr std::uint32_t FW_BIOS32_HIGH = 0xFFFF0;
inline constexpr std::uint32_t FW_BIOS32_DEFAULT = 0xFD000;
inline constexpr std::size_t FW_MAX_IMAGE = 64u << 20;    // bytes of all regions

// The image file of a fixture. 0, or -1 with a reason ("line N: ...").
int fw_build(std::string_view fixture, std::vector<std::uint8_t>* image, std::string* reason);

// The image of a machine's SMBIOS: its entry point ("_SM_" or "_SM3_") and structure
// table, given as a 32-bit "_SM_" entry point at 0xF0000 and the table at 0xE0000 (cut
// after the last whole structure within 64 KB). 0, or -1 with a reason.
int fw_from_dmi(std::span<const std::uint8_t> entry, std::span<const std::uint8_t> table,
                std::vector<std::uint8_t>* image, std::string* reason);

}  // namespace tvk
