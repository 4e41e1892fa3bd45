// Devices without a state file of their own: drivers that share one file, and drivers that
// answer their defaults with no file at all. A file at the device's own path comes first.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/dev/dev.h"
#include "tests/platform/dev/helpers.h"
#include "tests/platform/dev/sims.h"
#include "tests/support/test_root.h"

namespace tvk {
namespace {

using test::read_file;
using test::seen;
using test::write_file;

constexpr dev_driver test_drivers[] = {
    {.name = "tshx", .kind = dev_kind::state, .simulated_only = false,
     .ioctl = test::alpha_ioctl, .select = nullptr, .fallback = dev_fallback::shared,
     .shared = "/dev/tshbase"},
    {.name = "tshy", .kind = dev_kind::state, .simulated_only = false,
     .ioctl = test::beta_ioctl, .select = nullptr, .fallback = dev_fallback::shared,
     .shared = "/dev/tshbase"},
    {.name = "tdef", .kind = dev_kind::state, .simulated_only = false,
     .ioctl = test::alpha_ioctl, .select = nullptr, .fallback = dev_fallback::defaults,
     .shared = {}},
};

class fallback : public testing::Test {
 protected:
  void SetUp() override { dev_add_drivers(test_drivers); }

  // Opens the device and makes one request: its result, or -errno of the open or request.
  int open_and_request(const char* path) {
    int fd = dev_open(path, O_RDWR);
    if (fd < 0) return -errno;
    std::uint8_t block[4] = {};
    int rc = dev_ioctl(fd, 1, block, sizeof block);
    int err = errno;
    dev_close(fd);
    return rc < 0 ? -err : rc;
  }

  test::test_root root_;
};

TEST_F(fallback, devices_sharing_a_state_file) {
  EXPECT_EQ(open_and_request("/dev/tshx"), -ENOENT);  // neither file
  struct row {
    const char* base;  // the shared file
    int x, y;          // /dev/tshx and /dev/tshy: 1 answered, or -errno
  } rows[] = {
      {"", 1, 1},
      {"[device tshy]\nabsent = yes\n", 1, -ENOENT},
      {"[device tshx]\nfail = 16\n", -EBUSY, 1},
      {"[device]\nfail = yes\n", -EIO, -EIO},
      {"[device]\nabsent = yes\n[device tshx]\nabsent = no\n", 1, -ENOENT},
  };
  for (const auto& r : rows) {
    ASSERT_TRUE(write_file(root_ / "/dev/tshbase", r.base));
    EXPECT_EQ(std::min(open_and_request("/dev/tshx"), 1), r.x) << r.base;
    EXPECT_EQ(std::min(open_and_request("/dev/tshy"), 1), r.y) << r.base;
  }
  // Both answer from, and write to, the one file; each is told which device it serves.
  ASSERT_TRUE(write_file(root_ / "/dev/tshbase", "# health drivers\n"));
  EXPECT_EQ(open_and_request("/dev/tshx"), 1);
  EXPECT_EQ(seen(read_file(root_ / "/dev/tshbase"), "device"), "tshx");
  EXPECT_EQ(open_and_request("/dev/tshy0"), 2);
  EXPECT_EQ(seen(read_file(root_ / "/dev/tshbase"), "device"), "tshy0");
  EXPECT_EQ(seen(read_file(root_ / "/dev/tshbase"), "by"), "beta");
  // A file of its own wins.
  ASSERT_TRUE(write_file(root_ / "/dev/tshx", ""));
  EXPECT_EQ(open_and_request("/dev/tshx"), 1);
  EXPECT_EQ(seen(read_file(root_ / "/dev/tshx"), "by"), "alpha");
  EXPECT_EQ(seen(read_file(root_ / "/dev/tshbase"), "count"), "2");
}

TEST_F(fallback, a_device_answering_its_defaults) {
  // No file anywhere: the device is there, and what a request changes is not kept.
  int fd = dev_open("/dev/tdef", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::uint8_t block[4] = {};
  EXPECT_EQ(dev_ioctl(fd, 1, block, sizeof block), 1);
  EXPECT_EQ(dev_ioctl(fd, 1, block, sizeof block), 1);
  EXPECT_EQ(dev_pread(fd, block, 1, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  dev_close(fd);
  EXPECT_FALSE(std::filesystem::exists(root_ / "/dev/tdef"));
  // A file of its own is its state, and can also take the device away.
  ASSERT_TRUE(write_file(root_ / "/dev/tdef", "[seen]\ncount = 41\n"));
  EXPECT_EQ(open_and_request("/dev/tdef"), 42);
  ASSERT_TRUE(write_file(root_ / "/dev/tdef", "[device]\nabsent = yes\n"));
  EXPECT_EQ(open_and_request("/dev/tdef"), -ENOENT);
}

}  // namespace
}  // namespace tvk
