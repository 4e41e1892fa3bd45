// Firmware images: the simulated physical memory behind "/dev/mem". An image is the magic
// "TVKPHYS1" followed, to the end of the file, by regions {u32 base, u32 size, size bytes}
// (little-endian). Only addresses inside a region can be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tvk {

inline constexpr char IMAGE_MAGIC[8] = {'T', 'V', 'K', 'P', 'H', 'Y', 'S', '1'};
inline constexpr std::size_t IMAGE_MAX_REGIONS = 1024;

struct image_region {
  std::uint32_t base = 0;
  std::vector<std::uint8_t> bytes;
};

// Reads n bytes at offset of the image file into out; 0, or -1 when they cannot be read.
using image_reader = int (*)(const void* context, std::uint64_t offset, void* out,
                             std::size_t n);

// Copies n bytes of physical memory at address into out, across adjoining regions.
// 0; EFAULT when a byte lies outside every region; EIO when the image is damaged.
int image_read(image_reader reader, const void* context, std::uint64_t file_size,
               std::uint64_t address, void* out, std::size_t n);

// The same over an image held in memory.
int image_read(std::span<const std::uint8_t> image, std::uint64_t address, void* out,
               std::size_t n);

// The image file of the regions, in their order.
std::vector<std::uint8_t> image_build(std::span<const image_region> regions);

}  // namespace tvk
