// Firmware image reader and writer.
#include "platform/dev/image.h"

#include <cerrno>
#include <cstring>

#include "platform/dev/le.h"

namespace tvk {

namespace {

// Parses and writes the region format, holding no state between calls. A read goes through a
// caller-supplied reader, so the same walk serves an image held in memory or elsewhere. It first
// indexes the region headers as file offsets, then copies the requested bytes piece by piece from
// whichever region holds the current address.
struct region_ref {
  std::uint64_t base;
  std::uint64_t size;
  std::uint64_t offset;  // of the region's bytes in the file
};

void put_u32(std::vector<std::uint8_t>* out, std::uint32_t v) {
  std::uint8_t bytes[4];
  le_put32(bytes, v);
  out->insert(out->end(), bytes, bytes + 4);
}

// context points to the span itself. Testing offset first keeps the subtraction from wrapping.
int memory_reader(const void* context, std::uint64_t offset, void* out, std::size_t n) {
  const auto* image = static_cast<const std::span<const std::uint8_t>*>(context);
  if (offset > image->size() || n > image->size() - offset) return -1;
  std::memcpy(out, image->data() + offset, n);
  return 0;
}

}  // namespace

int image_read(image_reader reader, const void* context, std::uint64_t file_size,
               std::uint64_t address, void* out, std::size_t n) {
  std::uint8_t head[8];
  if (file_size < sizeof head || reader(context, 0, head, sizeof head) != 0 ||
      std::memcmp(head, IMAGE_MAGIC, sizeof head) != 0)
    return EIO;
  // The whole region list is checked on every read, so a damaged image fails every read.
  region_ref regions[IMAGE_MAX_REGIONS];
  std::size_t count = 0;
  for (std::uint64_t at = sizeof head; at < file_size;) {
    if (count == IMAGE_MAX_REGIONS || file_size - at < 8 || reader(context, at, head, 8) != 0)
      return EIO;
    std::uint64_t base = le_get32(head);
    std::uint64_t size = le_get32(head + 4);
    // The sum is 64-bit, so a region may end exactly at 4 GB: base 0xFFFFFFF0 with size 16 passes,
    // size 17 is EIO.
    if (size > file_size - at - 8 || base + size > (std::uint64_t{1} << 32)) return EIO;
    regions[count++] = {.base = base, .size = size, .offset = at + 8};
    at += 8 + size;
  }
  auto* dst = static_cast<std::uint8_t*>(out);
  while (n > 0) {
    const region_ref* hit = nullptr;
    // Where regions overlap, the earliest in the file wins; an empty region never matches.
    for (std::size_t i = 0; i < count && hit == nullptr; ++i)
      if (address >= regions[i].base && address - regions[i].base < regions[i].size)
        hit = &regions[i];
    // Pieces copied before the gap stay in out.
    if (hit == nullptr) return EFAULT;
    // At least 1 after a hit, so the loop advances: base 0x1000, size 0x100, address 0x10F0 leaves
    // 16 bytes, and the rest needs another lookup.
    std::uint64_t in_region = hit->base + hit->size - address;
    std::size_t chunk = n < in_region ? n : static_cast<std::size_t>(in_region);
    if (reader(context, hit->offset + (address - hit->base), dst, chunk) != 0) return EIO;
    dst += chunk;
    address += chunk;
    n -= chunk;
  }
  return 0;
}

int image_read(std::span<const std::uint8_t> image, std::uint64_t address, void* out,
               std::size_t n) {
  return image_read(memory_reader, &image, image.size(), address, out, n);
}

// Checks no limits: image_read answers EIO if there are over IMAGE_MAX_REGIONS regions or one
// passes 4 GB.
std::vector<std::uint8_t> image_build(std::span<const image_region> regions) {
  std::vector<std::uint8_t> out(IMAGE_MAGIC, IMAGE_MAGIC + sizeof IMAGE_MAGIC);
  for (const auto& r : regions) {
    put_u32(&out, r.base);
    put_u32(&out, static_cast<std::uint32_t>(r.bytes.size()));
    out.insert(out.end(), r.bytes.begin(), r.bytes.end());
  }
  return out;
}

}  // namespace tvk
