// Fields of an SMBIOS structure's formatted area; what lies beyond the structure's length
// reads as absent, and a string number 0 or beyond the string set as the empty text.
#pragma once

#include <cstdint>

#include "agentlib/hw/smbios.h"

inline std::uint8_t u8_at(const std::uint8_t* s, int offset, std::uint8_t absent = 0) {
  return offset < s[1] ? s[offset] : absent;
}
inline std::uint16_t u16_at(const std::uint8_t* s, int offset, std::uint16_t absent = 0) {
  return offset + 1 < s[1] ? static_cast<std::uint16_t>(s[offset] | s[offset + 1] << 8) : absent;
}
inline std::uint32_t u32_at(const std::uint8_t* s, int offset) {
  return offset + 3 < s[1] ? static_cast<std::uint32_t>(u16_at(s, offset)) |
                                 static_cast<std::uint32_t>(u16_at(s, offset + 2)) << 16
                           : 0;
}
inline const char* string_at(const std::uint8_t* s, int offset) {
  const char* text = get_smbios_string(s, u8_at(s, offset));
  return text != nullptr ? text : "";
}
