// The LED driver's enclosure simulator: a box's bays and status, for its own driver only.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/dev/dev.h"
#include "platform/dev/le.h"
#include "platform/dev/sdi.h"
#include "tests/support/test_root.h"

namespace tvk {
namespace {

// The reply keeps its 0xEE fill wherever the driver wrote nothing, so a field that reads as zero
// was really written.
struct box_reply {
  int rc;
  int error;
  std::vector<std::uint8_t> reply;
};

// The length goes into the request and also sizes the reply buffer, so the two agree. A length of
// 0 therefore offers no room for a reply at all.
box_reply ask(int fd, unsigned long request, const char* driver, std::size_t length) {
  std::uint8_t block[VLED_REQUEST_SIZE] = {};
  // The name is copied without its NUL. The zeroed block ends it, so the name must be shorter than
  // its field.
  std::memcpy(block + VLED_REQUEST_DRIVER, driver, std::strlen(driver));
  block[VLED_REQUEST_SLOT] = 1;
  le_put16(block + VLED_REQUEST_LENGTH, static_cast<std::uint32_t>(length));
  box_reply r{0, 0, std::vector<std::uint8_t>(length, 0xEE)};
  const dev_buffer buffers[] = {{.slot = VLED_REPLY_SLOT, .data = r.reply.data(), .size = length}};
  errno = 0;
  r.rc = dev_ioctl(fd, request, block, sizeof block, buffers);
  r.error = r.rc < 0 ? errno : 0;
  return r;
}

TEST(vled, answers_bays_and_status_of_the_box) {
  test::test_root root;
  ASSERT_TRUE(test::write_file(root / "/dev/vled/c0b0t6",
                               "[enclosure]\ndriver = tvksc\n"
                               "[bay 2]\nstate = 7\nflags = 0x0300\n"
                               "[bay 15]\nflags = 0x1200\n"
                               "[status]\nflags = 2\nvendor = \"TORVEK\"\n"
                               "model = \"QUARLENT 4UAI   \"\nfan = 2\npower = 3\n"));
  int fd = dev_open("/dev/vled/c0b0t6", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  box_reply info = ask(fd, VLED_INFORMATION, "tvksc", VLED_INFORMATION_SIZE);
  ASSERT_EQ(info.rc, 0);
  // Bay n starts at n * VLED_BAY_SIZE, with its state at byte 9 and its flags in bytes 10 and 11,
  // low byte first.
  EXPECT_EQ(info.reply[2 * VLED_BAY_SIZE + 9], 7);
  EXPECT_EQ(le_get16(info.reply.data() + 2 * VLED_BAY_SIZE + 10), 0x0300);
  EXPECT_EQ(le_get16(info.reply.data() + 15 * VLED_BAY_SIZE + 10), 0x1200);
  // Bay 3 has no section in the file, yet it reads as 0 and not as the 0xEE fill.
  EXPECT_EQ(le_get16(info.reply.data() + 3 * VLED_BAY_SIZE + 10), 0);

  box_reply status = ask(fd, VLED_STATUS, "tvksc", VLED_STATUS_SIZE);
  ASSERT_EQ(status.rc, 0);
  EXPECT_EQ(le_get32(status.reply.data() + 12), 2u);
  EXPECT_STREQ(reinterpret_cast<const char*>(status.reply.data() + 16), "TORVEK");
  // Only the 13 visible characters are compared; the blanks that pad the model are left out.
  EXPECT_EQ(std::memcmp(status.reply.data() + 25, "QUARLENT 4UAI", 13), 0);
  EXPECT_EQ(le_get16(status.reply.data() + 48), 2);
  EXPECT_EQ(le_get16(status.reply.data() + 58), 3);

  // The name must match the driver in the state file, or the box refuses the request with EINVAL.
  // The next two lines fail for a reply without room and for an unknown request code.
  EXPECT_EQ(ask(fd, VLED_STATUS, "adst70", VLED_STATUS_SIZE).error, EINVAL);
  EXPECT_EQ(ask(fd, VLED_STATUS, "tvksc", 0).error, EFAULT);
  EXPECT_EQ(ask(fd, 0x5344490C, "tvksc", VLED_STATUS_SIZE).error, ENOTTY);
  dev_close(fd);
  // A box that is not there cannot be opened.
  EXPECT_EQ(dev_open("/dev/vled/c1b0t6", O_RDONLY | O_NONBLOCK), -1);
}

}  // namespace
}  // namespace tvk
