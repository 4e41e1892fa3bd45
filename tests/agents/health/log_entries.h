// Entries of the ROM's error logs and the state-file sections that hold them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace health_test {

struct log_entry {
  std::uint8_t low = 0;  // the count (correctable) or type and cleared bit (critical)
  int hour = 0, day = 0, month = 0, year = 0;
  std::uint32_t word1 = 0;  // syndrome | DDR << 16, or the critical entry's information
};

inline std::vector<std::uint8_t> entry_bytes(const log_entry& e) {
  std::uint32_t w0 = e.low | static_cast<std::uint32_t>(e.hour) << 8 |
                     static_cast<std::uint32_t>(e.day) << 13 |
                     static_cast<std::uint32_t>(e.month) << 18 | static_cast<std::uint32_t>(e.year) << 22;
  std::vector<std::uint8_t> b;
  for (std::uint32_t w : {w0, e.word1})
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  return b;
}

inline std::uint32_t syndrome_ddr(std::uint16_t syndrome, std::uint16_t ddr) {
  return syndrome | static_cast<std::uint32_t>(ddr) << 16;
}

// "[error-log NAME]" with the entries (index 0 first), the newest index and extra lines.
inline std::string log_section(const char* name, const std::vector<log_entry>& entries, int newest,
                               const std::string& extra = "") {
  std::string s = std::string("[error-log ") + name + "]\nnewest = " + std::to_string(newest) +
                  "\nentries =";
  for (const auto& e : entries)
    for (std::uint8_t b : entry_bytes(e)) {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02x", b);
      s += hex;
    }
  return s + "\n" + extra;
}

}  // namespace health_test
