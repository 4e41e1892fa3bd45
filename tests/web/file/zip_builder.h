// ZIP archives for tests: local file headers as the archive reader reads them, each entry's
// data after its name and extra field. Sizes can be given wrong on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace tvk::test {

struct zip_entry {
  std::string name;
  std::string data;
  uint16_t method = 0;                // 0 stored, 8 deflated
  int64_t size = -1;                  // the size field; -1: the data's size
  std::string extra;
};

inline zip_entry zip_stored(std::string name, std::string data, uint16_t method = 0, int64_t size = -1,
                            std::string extra = "") {
  return zip_entry{.name = std::move(name), .data = std::move(data), .method = method, .size = size, .extra = std::move(extra)};
}

inline std::string zip_le16(uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
inline std::string zip_le32(uint32_t v) { return zip_le16(v & 0xFFFF) + zip_le16(v >> 16); }

inline std::string zip_local_entry(const zip_entry& e) {
  auto size = static_cast<uint32_t>(e.size < 0 ? e.data.size() : static_cast<uint64_t>(e.size));
  return zip_le32(0x04034b50) + zip_le16(10) + zip_le16(0) + zip_le16(e.method) + zip_le16(0) + zip_le16(0) +
         zip_le32(0) + zip_le32(size) + zip_le32(size) + zip_le16(static_cast<uint32_t>(e.name.size())) +
         zip_le16(static_cast<uint32_t>(e.extra.size())) + e.name + e.extra + e.data;
}

// The entries, then the end of the central directory (which the reader never needs).
inline std::string zip_archive(std::initializer_list<zip_entry> entries) {
  std::string out;
  for (const auto& e : entries) out += zip_local_entry(e);
  return out + zip_le32(0x06054b50) + std::string(18, '\0');
}

}  // namespace tvk::test
