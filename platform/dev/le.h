// Little-endian fields of request blocks, state values and firmware images, and the
// big-endian fields of SCSI replies.
#pragma once

#include <cstdint>

namespace tvk {

inline std::uint16_t le_get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t le_get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(le_get16(p)) | static_cast<std::uint32_t>(le_get16(p + 2)) << 16;
}

inline void le_put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void le_put32(std::uint8_t* p, std::uint32_t v) {
  le_put16(p, v);
  le_put16(p + 2, v >> 16);
}

inline std::uint16_t be_get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

inline std::uint32_t be_get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(be_get16(p)) << 16 | be_get16(p + 2);
}

}  // namespace tvk
