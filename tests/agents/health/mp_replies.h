// Management-processor command sections for the state file of the tests: reply bytes laid
// down at their offsets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace health_test {

// "[command ID]" with a reply of size bytes: zeros but for the bytes given at their offsets.
inline std::string mp_command(const std::string& id, std::size_t size,
                              const std::map<std::size_t, std::vector<std::uint8_t>>& at = {}) {
  std::vector<std::uint8_t> b(size, 0);
  for (const auto& [offset, bytes] : at)
    for (std::size_t i = 0; i < bytes.size() && offset + i < size; ++i) b[offset + i] = bytes[i];
  std::string s = "[command " + id + "]\nreply =";
  for (std::uint8_t x : b) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02x", x);
    s += hex;
  }
  return s + "\n";
}

inline std::string mp_failing(const std::string& id) { return "[command " + id + "]\nfail = yes\n"; }

// Little-endian bytes of a value.
inline std::vector<std::uint8_t> le(std::uint32_t value, int size) {
  std::vector<std::uint8_t> b;
  for (int i = 0; i < size; ++i) b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return b;
}

inline std::vector<std::uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace health_test
