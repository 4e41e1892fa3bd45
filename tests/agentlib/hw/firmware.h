// Test firmware: a fixture made into the root's "/dev/mem".
#pragma once

#include <string>
#include <vector>

#include "platform/dev/fwimage.h"
#include "tests/support/test_root.h"

namespace tvk::test {

inline bool install_firmware(const test_root& root, const std::string& fixture) {
  std::vector<std::uint8_t> image;
  std::string reason;
  if (fw_build(fixture, &image, &reason) != 0) return false;
  return write_file(root / "/dev/mem", std::string(image.begin(), image.end()));
}

}  // namespace tvk::test
