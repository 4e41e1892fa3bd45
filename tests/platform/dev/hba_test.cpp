// Host adapter nodes: the driver a node's state file names picks its simulator, at every
// request; a node naming no known driver is no device the seam can serve.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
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

constexpr dev_hba_driver test_drivers[] = {
    {.name = "alpha", .ioctl = test::alpha_ioctl},
    {.name = "beta", .ioctl = test::beta_ioctl},
};

class hba : public testing::Test {
 protected:
  void SetUp() override { dev_add_hba_drivers(test_drivers); }

  // One request on the node; the ioctl's result, or -errno.
  int request(int fd) {
    std::uint8_t block[4] = {};
    int rc = dev_ioctl(fd, 0x53444904, block, sizeof block);
    return rc < 0 ? -errno : rc;
  }

  test::test_root root_;
};

TEST_F(hba, the_state_names_the_driver) {
  struct row {
    const char* node;
    const char* text;
    int open_error;   // 0: opens
    int answer;       // the request's result, or -errno
    const char* by;   // the simulator that answered
  } rows[] = {
      {"/dev/hba/hba0", "[device]\ndriver = alpha\n", 0, 1, "alpha"},
      {"/dev/hba/hba0", "[device]\ndriver = beta\n", 0, 1, "beta"},
      {"/dev/hba/c0b0t7", "[device]\ndriver = beta\n", 0, 1, "beta"},
      // A node's own section comes before the file's.
      {"/dev/hba/hba1", "[device]\ndriver = alpha\n[device hba/hba1]\ndriver = beta\n", 0, 1, "beta"},
      {"/dev/hba/hba2", "[device]\ndriver = alpha\n[device hba/hba1]\ndriver = beta\n", 0, 1, "alpha"},
      {"/dev/hba/hba0", "[device]\nfail = 16\ndriver = alpha\n", 0, -EBUSY, ""},
      {"/dev/hba/hba0", "", ENXIO, 0, ""},
      {"/dev/hba/hba0", "[device]\ndriver = gamma\n", ENXIO, 0, ""},
      {"/dev/hba/hba0", "[hba]\ndriver = alpha\n", ENXIO, 0, ""},
      {"/dev/hba/hba0", "[device]\ndriver = alpha\nabsent = yes\n", ENOENT, 0, ""},
      // Unreadable: opens, and every request fails until the file is mended.
      {"/dev/hba/hba0", "[device]\ndriver = alpha\nbroken\n", 0, -EIO, "(unreadable)"},
  };
  for (const auto& r : rows) {
    std::string file = root_ / r.node;
    ASSERT_TRUE(write_file(file, r.text));
    errno = 0;
    int fd = dev_open(r.node, O_RDWR);
    if (r.open_error != 0) {
      EXPECT_EQ(fd, -1) << r.text;
      EXPECT_EQ(errno, r.open_error) << r.text;
      continue;
    }
    ASSERT_GE(fd, 0) << r.text << " " << errno;
    EXPECT_EQ(request(fd), r.answer) << r.text;
    EXPECT_EQ(seen(read_file(file), "by"), r.by) << r.text;
    if (r.answer > 0) {
      EXPECT_EQ(seen(read_file(file), "device"), std::string(r.node + 5));
    }
    dev_close(fd);
    std::remove(file.c_str());
  }
}

TEST_F(hba, a_changed_driver_is_seen_by_the_next_request) {
  ASSERT_TRUE(write_file(root_ / "/dev/hba/hba0", "[device]\ndriver = alpha\n"));
  int fd = dev_open("/dev/hba/hba0", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(request(fd), 1);
  ASSERT_TRUE(write_file(root_ / "/dev/hba/hba0", "[device]\ndriver = beta\n"));
  EXPECT_EQ(request(fd), 1);
  EXPECT_EQ(seen(read_file(root_ / "/dev/hba/hba0"), "by"), "beta");
  ASSERT_TRUE(write_file(root_ / "/dev/hba/hba0", "[device]\ndriver = gamma\n"));
  EXPECT_EQ(request(fd), -ENXIO);
  ASSERT_TRUE(write_file(root_ / "/dev/hba/hba0", "[device]\ndriver = alpha\nabsent = yes\n"));
  EXPECT_EQ(request(fd), -ENXIO);  // gone, as a removed node
  dev_close(fd);
}

TEST_F(hba, a_missing_node_or_a_real_one) {
  errno = 0;
  EXPECT_EQ(dev_open("/dev/hba/hba3", O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
  // A real device node is the real driver's.
  ASSERT_TRUE(write_file(root_ / "/dev/hba/.keep", ""));
  std::filesystem::create_symlink("/dev/null", root_ / "/dev/hba/hba4");
  int fd = dev_open("/dev/hba/hba4", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(request(fd), -ENOTTY);
  dev_close(fd);
}

}  // namespace
}  // namespace tvk
