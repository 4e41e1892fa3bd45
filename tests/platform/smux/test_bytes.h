// Hex text and bytes for the codec tables.
#pragma once

#include <string>

namespace tvk::test {

// Reads each byte as unsigned char: 0xff in a signed char would index digits with a negative
// number.
inline std::string to_hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

inline std::string from_hex(const std::string& text) {
  std::string out;
  // Takes two digits at a time; an odd last digit is dropped, and empty text gives no bytes.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace tvk::test
