// Simulated ports: scripts, recorded writes and the privilege.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/dev/dev.h"
#include "tests/platform/dev/helpers.h"
#include "tests/support/test_root.h"

namespace tvk {
namespace {

using test::in_child;
using test::read_file;
using test::write_file;

// The privilege is process-wide, so each case runs in a fresh child.
TEST(port, no_access_without_the_privilege) {
  test::test_root root;
  // The child returns a different number for each failed check, so the value reported by the
  // parent tells which one it was.
  EXPECT_EQ(in_child([] {
              std::uint8_t v = 0;
              if (port_inb(0x80, &v) != -1 || errno != EPERM) return 1;
              if (sysi86(SI86IOPL, 3) != -1 || errno != EPERM) return 2;  // no port file
              return 0;
            }),
            0);
  ASSERT_TRUE(write_file(root / "/dev/port", "[privilege]\nfail = yes\n"));
  EXPECT_EQ(in_child([] { return sysi86(SI86IOPL, 3) == -1 && errno == EPERM ? 0 : 1; }), 0);
  // With the privilege now on offer, level 2 is still refused, and with EINVAL instead of EPERM.
  // The result of the level 3 call, 0 on success, becomes the child's own.
  ASSERT_TRUE(write_file(root / "/dev/port", "[privilege]\nfail = no\n"));
  EXPECT_EQ(in_child([] {
              if (sysi86(SI86IOPL, 2) != -1 || errno != EINVAL) return 1;
              return sysi86(SI86IOPL, 3);
            }),
            0);
}

// The link leads to a character device, not a plain file. The privilege is refused with the same
// EPERM as when there is no file.
TEST(port, a_real_port_device_is_never_opened) {
  test::test_root root;
  std::filesystem::create_symlink("/dev/null", root / "/dev/port");
  EXPECT_EQ(in_child([] { return sysi86(SI86IOPL, 3) == -1 && errno == EPERM ? 0 : 1; }), 0);
}

// The file is script and record at once, so what the child does reaches the parent through it.
TEST(port, reads_follow_the_script_and_writes_are_recorded) {
  test::test_root root;
  ASSERT_TRUE(write_file(root / "/dev/port",
                         "# board registers\n[port 0xC64]\nread = 04 05 06\n[port 0x70]\n"));
  EXPECT_EQ(in_child([] {
              if (sysi86(SI86IOPL, 3) != 0) return 1;
              std::uint8_t seen[5] = {};
              // Five reads of a three-value script: once it runs out, the last value, 6, repeats.
              for (auto& v : seen)
                if (port_inb(0xC64, &v) != 0) return 2;
              if (seen[0] != 4 || seen[1] != 5 || seen[2] != 6 || seen[3] != 6 || seen[4] != 6)
                return 3;
              // Unscripted: nothing there, then the register keeps what was written.
              std::uint8_t v = 0;
              if (port_inb(0x70, &v) != 0 || v != 0xFF) return 4;
              if (port_outb(0x70, 0x12) != 0 || port_outb(0x70, 0x34) != 0) return 5;
              if (port_inb(0x70, &v) != 0 || v != 0x34) return 6;
              if (port_outb(0x3F8, 0x41) != 0) return 7;
              return 0;
            }),
            0);
  // The comment line survives the rewriting. next stops at 3, the length of the script, despite
  // five reads; writes are listed in order, and the port without a section gains one at the end.
  EXPECT_EQ(read_file(root / "/dev/port"),
            "# board registers\n[port 0xC64]\nread = 04 05 06\nnext = 3\n[port 0x70]\n"
            "written = 12 34\n[port 0x3F8]\nwritten = 41\n");
}

}  // namespace
}  // namespace tvk
