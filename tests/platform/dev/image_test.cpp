// Firmware images: reads inside, across and outside regions; damaged images.
#include "platform/dev/image.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tvk {
namespace {

// Builds small images with image_build and reads them by address with image_read, which must tell
// two failures apart. EFAULT means that a sound image does not hold every byte asked for; EIO
// means that the image itself is damaged. The sample has two regions that touch and one that
// stands alone, and the damaged cases are made from it or from region lists beyond the limits.
std::vector<std::uint8_t> sample() {
  std::vector<image_region> regions = {
      {.base = 0x1000, .bytes = {1, 2, 3, 4}},
      {.base = 0x1004, .bytes = {5, 6}},  // adjoins the first
      {.base = 0x2000, .bytes = {9}},
  };
  return image_build(regions);
}

TEST(image, reads_inside_and_across_adjoining_regions) {
  auto image = sample();
  struct row {
    std::uint64_t address;
    std::size_t n;
    int result;
    std::vector<std::uint8_t> bytes;
  } rows[] = {
      {0x1000, 4, 0, {1, 2, 3, 4}},
      {0x1002, 4, 0, {3, 4, 5, 6}},
      {0x2000, 1, 0, {9}},
      {0x1005, 0, 0, {}},
      {0x1005, 2, EFAULT, {}},  // runs off the end
      {0x0FFF, 2, EFAULT, {}},
      {0x3000, 1, EFAULT, {}},
      {0xFFFFFFFF, 1, EFAULT, {}},
  };
  for (const auto& r : rows) {
    std::vector<std::uint8_t> out(r.n, 0xEE);
    EXPECT_EQ(image_read(image, r.address, out.data(), r.n), r.result) << std::hex << r.address;
    // The buffer is compared only after a successful read; its contents after a failure are left
    // open.
    if (r.result == 0) {
      EXPECT_EQ(out, r.bytes) << std::hex << r.address;
    }
  }
}

TEST(image, a_damaged_image_fails_every_read) {
  auto good = sample();
  std::vector<std::vector<std::uint8_t>> damaged;
  damaged.push_back({});
  // Cuts inside the first region's header, 7 bytes after the 8-byte magic.
  damaged.push_back(std::vector<std::uint8_t>(good.begin(), good.begin() + 8 + 7));  // cut header
  damaged.push_back(std::vector<std::uint8_t>(good.begin(), good.end() - 1));  // cut bytes
  auto magic = good;
  magic[7] = '2';
  damaged.push_back(magic);
  // Two bytes from 0xFFFFFFFF would end beyond 4 GB.
  std::vector<image_region> high = {{.base = 0xFFFFFFFF, .bytes = {1, 2}}};
  damaged.push_back(image_build(high));
  std::vector<image_region> many(IMAGE_MAX_REGIONS + 1);
  damaged.push_back(image_build(many));
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    std::uint8_t b = 0;
    // The intact sample holds this address, so EIO comes from the damage and not from the choice
    // of address.
    EXPECT_EQ(image_read(damaged[i], 0x1000, &b, 1), EIO) << i;
  }
}

}  // namespace
}  // namespace tvk
