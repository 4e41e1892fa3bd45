// Fuzz target: firmware fixtures, exported SMBIOS tables, and reads of the images made.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dev/fwimage.h"
#include "platform/dev/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> image;
  std::string reason;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (tvk::fw_build(text, &image, &reason) == 0) {
    // Without a table the image may lack the segment, but what the builder wrote is never
    // a damaged image.
    std::uint8_t entry[31];
    if (tvk::image_read(image, tvk::FW_SEGMENT, entry, sizeof entry) == EIO) std::abort();
  }
  // The same bytes as an exported entry point and table, split at the first byte's value.
  std::size_t cut = size > 0 ? data[0] % (size + 1) : 0;
  std::span<const std::uint8_t> all(data, size);
  if (tvk::fw_from_dmi(all.first(cut), all.subspan(cut), &image, &reason) == 0) {
    std::uint8_t entry[31];
    if (tvk::image_read(image, tvk::FW_SEGMENT, entry, sizeof entry) != 0) std::abort();
  }
  // And as an image.
  std::uint8_t out[64];
  std::uint64_t address = size >= 4 ? (data[0] | data[1] << 8 | data[2] << 16 |
                                       static_cast<std::uint64_t>(data[3]) << 24)
                                    : 0;
  tvk::image_read(all, address, out, sizeof out);
  return 0;
}
