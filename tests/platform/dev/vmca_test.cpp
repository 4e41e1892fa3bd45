// The machine-check simulator: its capability word, the requests that fail first, and the
// malformed requests.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/dev/dev.h"
#include "platform/dev/le.h"
#include "platform/dev/vmca.h"
#include "tests/support/test_root.h"

namespace tvk {
namespace {

struct reply {
  int error;
  std::uint32_t word;
};

reply request(std::size_t size = 4, unsigned long code = VMCA_CAPABILITIES) {
  int fd = dev_open("/dev/vmca", O_RDONLY);
  if (fd < 0) return {errno, 0};
  std::uint8_t word[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  int r = dev_ioctl(fd, code, word, size);
  int error = r < 0 ? errno : 0;
  dev_close(fd);
  return {error, le_get32(word)};
}

TEST(vmca, capability_word_after_the_failures) {
  test::test_root root;
  ASSERT_TRUE(test::write_file(root / "/dev/vmca", "[machine-check]\nword = 0x0F0F\nfail = 2\n"));
  // The count of failures is kept in the state file, across opens.
  const reply expected[] = {{EIO, 0xEEEEEEEE}, {EIO, 0xEEEEEEEE}, {0, 0x0F0F}, {0, 0x0F0F}};
  for (const auto& e : expected) {
    reply r = request();
    EXPECT_EQ(r.error, e.error);
    EXPECT_EQ(r.word, e.word);
  }
}

TEST(vmca, refused_requests) {
  test::test_root root;
  EXPECT_EQ(request().error, ENOENT);  // no file, no device
  ASSERT_TRUE(test::write_file(root / "/dev/vmca", "[machine-check]\nword = 1\n"));
  EXPECT_EQ(request(2).error, EINVAL);
  EXPECT_EQ(request(4, 4).error, ENOTTY);
  ASSERT_TRUE(test::write_file(root / "/dev/vmca", "# no section\n"));
  EXPECT_EQ(request().error, EIO);
  ASSERT_TRUE(test::write_file(root / "/dev/vmca", "[machine-check]\nword = yes\n"));
  EXPECT_EQ(request().error, EIO);
}

}  // namespace
}  // namespace tvk
