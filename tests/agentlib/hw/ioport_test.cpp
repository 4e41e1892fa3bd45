/*
 * Drives the port functions against a text file at the root's /dev/port, which holds the values to
 * read and records what was written. The work runs in a child that hands back 0 or the number of
 * the step that failed. The parent then reads the port file and the captured log to see what the
 * child left behind.
 */
#include "agentlib/hw/ioport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include "agentlib/log.h"
#include "tests/platform/dev/helpers.h"
#include "tests/support/test_root.h"

namespace {

using tvk::test::in_child;
using tvk::test::read_file;
using tvk::test::write_file;

// The privilege is process-wide: each case runs in a fresh child, its stderr in a file.
int with_stderr_to(const std::string& path, const std::function<int()>& fn) {
  return in_child([&] {
    // The file takes the place of descriptor 2, so log lines land where the parent can read them.
    // The code 100 is apart from the step numbers 1 to 5 that the cases return.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 2) < 0) return 100;
    set_log_prefix("tvghealthd");
    return fn();
  });
}

TEST(ioport, sets_bit_0_of_port_c64) {
  tvk::test::test_root root;
  ASSERT_TRUE(write_file(root / "/dev/port", "[port 0xC64]\nread = 04\n"));
  EXPECT_EQ(with_stderr_to(root / "/tmp/err", [] {
              std::uint8_t v = 0;
              if (set_port_c64_bit(&v) != 0) return 1;
              // The port holds 04, and setting bit 0 gives 05, which also comes back through v.
              return v == 0x05 ? 0 : 2;
            }),
            0);
  // The port file shows that 05 really went out to the port and was not just stored in v.
  EXPECT_EQ(read_file(root / "/dev/port"), "[port 0xC64]\nread = 04\nnext = 1\nwritten = 05\n");
  EXPECT_EQ(read_file(root / "/tmp/err"), "");
}

TEST(ioport, a_refused_privilege_is_asked_again_at_the_next_access) {
  tvk::test::test_root root;
  std::string port_file = root / "/dev/port";
  ASSERT_TRUE(write_file(port_file, "[privilege]\nfail = yes\n[port 0x80]\nread = 33\n"));
  EXPECT_EQ(with_stderr_to(root / "/tmp/err", [&] {
              std::uint8_t v = 0;
              // Two refused accesses, one read and one write, account for the two log lines
              // counted at the end.
              if (read_io_port(0x80, &v) != -1 || write_io_port(0x80, 1) != -1) return 1;
              if (!write_file(port_file, "[port 0x80]\nread = 33\n")) return 2;
              if (read_io_port(0x80, &v) != 0 || v != 0x33) return 3;
              // Held once granted.
              if (!write_file(port_file, "[privilege]\nfail = yes\n[port 0x80]\nread = 44\n")) return 4;
              // The file refuses the privilege again, yet the read succeeds and gives the new 44:
              // the grant is remembered but the port value is not.
              if (read_io_port(0x80, &v) != 0 || v != 0x44) return 5;
              return 0;
            }),
            0);
  std::string err = read_file(root / "/tmp/err");
  std::string line = "]: set_IO_privilege: sysi86 call failed 1\n";  // EPERM
  std::size_t first = err.find(line);
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_NE(err.find(line, first + 1), std::string::npos) << err;  // once per attempt
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}

}  // namespace
