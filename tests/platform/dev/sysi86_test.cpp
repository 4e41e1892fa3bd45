// sysi86: the table of requests; the I/O privilege itself is in port_test.cpp.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/dev/dev.h"
#include "platform/dev/sdi.h"
#include "tests/platform/dev/helpers.h"
#include "tests/support/test_root.h"

namespace tvk {
namespace {

TEST(sysi86, requests_it_does_not_know_or_arguments_of_the_wrong_form) {
  test::test_root root;
  ASSERT_TRUE(test::write_file(root / "/dev/port", ""));
  int word = 3;
  struct row {
    int command;
    bool by_address;
  } rows[] = {
      {94, true},        // a request no agent has needed yet
      {0, false},
      {SI86IOPL, true},  // the privilege takes a number
      {SI86SDIDEV, false},  // the SDI device number an address
  };
  for (const auto& r : rows) {
    EXPECT_EQ(test::in_child([&] {
                errno = 0;
                int rc = r.by_address ? sysi86(r.command, &word) : sysi86(r.command, 3);
                if (rc != -1 || errno != EINVAL) return 1;
                std::uint8_t v = 0;
                return port_inb(0x80, &v) == -1 && errno == EPERM ? 0 : 2;  // nothing granted
              }),
              0)
        << r.command;
  }
}

}  // namespace
}  // namespace tvk
