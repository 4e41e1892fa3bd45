// The seam: which paths are simulated, real or refused, and how state files are shared.
#include "platform/dev/dev.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dev/state.h"
#include "platform/dev/vrom.h"
#include "tests/platform/dev/helpers.h"
#include "tests/support/test_root.h"

namespace tvk {
namespace {

using test::in_child;
using test::read_file;
using test::rom_variable;
using test::write_file;

// Runs the dev_* calls against device files under a test_root, where a text file in /dev is the
// state that requests read and change. Most tests write such a file, open the device by its plain
// path, then change or damage the file while the descriptor stays open, from this process or from
// a forked one. The port test goes through sysi86 and port_outb instead and checks what they
// recorded. read_byte folds both ways a ROM read can fail, a failed ioctl and a set carry flag,
// into 0xEE, so no test stores that value.
std::uint8_t read_byte(int fd, const char* name) {
  std::uint8_t b = 0;
  auto r = rom_variable(fd, ROM_READ_VARIABLE, name, &b, 1);
  return r.ioctl == 0 && (r.flags & ROM_CARRY) == 0 ? b : 0xEE;
}

TEST(dev, opens_only_what_it_can_serve) {
  test::test_root root;
  // Opening /dev/null succeeds for any user, so the EACCES expected for this path has to come from
  // dev_open itself and not from the system.
  std::filesystem::create_symlink("/dev/null", root / "/dev/mem");
  ASSERT_TRUE(write_file(root / "/dev/nosuch", "[x]\n"));
  struct row {
    const char* path;
    int error;
  } rows[] = {
      {"/dev/vrom", ENOENT},   // no device at all
      {"/dev/nosuch", ENXIO},  // a state file without a simulator
      {"/dev/mem", EACCES},    // a real memory device is never opened
  };
  for (const auto& r : rows) {
    // Cleared for each row, so an error left by the row before cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(dev_open(r.path, O_RDONLY), -1) << r.path;
    EXPECT_EQ(errno, r.error) << r.path;
  }
}

TEST(dev, real_devices_and_plain_files_are_used_as_is) {
  test::test_root root;
  std::filesystem::create_symlink("/dev/null", root / "/dev/vrom");
  int fd = dev_open("/dev/vrom", O_RDWR);
  ASSERT_GE(fd, 0);
  std::uint8_t block[ROM_REQUEST_SIZE] = {};
  errno = 0;
  EXPECT_EQ(dev_ioctl(fd, VROM_CALL, block, sizeof block), -1);
  EXPECT_EQ(errno, ENOTTY);  // the real driver's answer, here /dev/null's
  dev_close(fd);

  ASSERT_TRUE(write_file(root / "/tmp/plain", "abcdef"));
  fd = dev_open("/tmp/plain", O_RDONLY);
  ASSERT_GE(fd, 0);
  char out[3] = {};
  // Three bytes from offset 2 of "abcdef", counted from zero, are "cde"; out has no terminating
  // zero, hence the explicit length below.
  EXPECT_EQ(dev_pread(fd, out, 3, 2), 3);
  EXPECT_EQ(std::string(out, 3), "cde");
  dev_close(fd);
}

TEST(dev, a_rewritten_state_file_is_seen_by_the_next_call) {
  test::test_root root;
  ASSERT_TRUE(write_file(root / "/dev/vrom", "[variable A]\nvalue = 01\n"));
  int fd = dev_open("/dev/vrom", O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_byte(fd, "A"), 0x01);
  ASSERT_TRUE(write_file(root / "/dev/vrom", "[variable A]\nvalue = 02\n"));
  EXPECT_EQ(read_byte(fd, "A"), 0x02);
  // Replaced by a new file, as editors and fixtures do.
  ASSERT_TRUE(write_file(root / "/dev/vrom.new", "[variable A]\nvalue = 03\n"));
  // After the rename the path leads to a different file, so a request still tied to the one found
  // at open would answer 02.
  std::filesystem::rename(root / "/dev/vrom.new", root / "/dev/vrom");
  EXPECT_EQ(read_byte(fd, "A"), 0x03);
  dev_close(fd);
}

TEST(dev, a_change_by_another_process_is_seen_by_the_next_call) {
  test::test_root root;
  ASSERT_TRUE(write_file(root / "/dev/vrom", "# kept\n[variable A]\nvalue = 01\n"));
  int fd = dev_open("/dev/vrom", O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_byte(fd, "A"), 0x01);
  // A child with the inherited descriptor, and an unrelated opener of its own.
  EXPECT_EQ(in_child([&] {
              std::uint8_t v = 0x22;
              // The descriptor was opened O_RDONLY, yet the write request succeeds: the open mode
              // does not limit what an ioctl may change.
              auto r = rom_variable(fd, ROM_WRITE_VARIABLE, "A", &v, 1);
              return r.ioctl == 0 && (r.flags & ROM_CARRY) == 0 ? 0 : 1;
            }),
            0);
  // Fork gave the child its own copy of memory, so 0x22 can reach this process only through the
  // state file.
  EXPECT_EQ(read_byte(fd, "A"), 0x22);
  EXPECT_EQ(in_child([&] {
              int own = dev_open("/dev/vrom", O_RDWR);
              std::uint8_t v = 0x33;
              auto r = rom_variable(own, ROM_WRITE_VARIABLE, "B", &v, 1);
              return own >= 0 && r.ioctl == 0 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(read_byte(fd, "B"), 0x33);
  // Variable A is changed in place, the unknown variable B gets a new section at the end, and the
  // comment line survives both writes.
  EXPECT_EQ(read_file(root / "/dev/vrom"), "# kept\n[variable A]\nvalue = 22\n[variable B]\nvalue = 33\n");
  dev_close(fd);
}

TEST(dev, concurrent_requests_of_several_processes_lose_nothing) {
  test::test_root root;
  ASSERT_TRUE(write_file(root / "/dev/port", "[port 0x80]\n"));
  constexpr int writes = 150;
  auto writer = [&](std::uint8_t value) {
    // Captures by value because the returned lambda outlives the parameter it uses. Its results 1
    // and 2 tell a refused privilege request from a failed port write.
    return [=] {
      if (sysi86(SI86IOPL, 3) != 0) return 1;
      for (int i = 0; i < writes; ++i)
        if (port_outb(0x80, value) != 0) return 2;
      return 0;
    };
  };
  pid_t a = fork();
  // _exit ends the child here, so it neither runs the rest of the test nor destroys its copy of
  // root, which the parent still needs.
  if (a == 0) _exit(writer(0xAA)());
  int b = in_child(writer(0xBB));
  int status = 0;
  ASSERT_EQ(waitpid(a, &status, 0), a);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(b, 0);
  dev_state s;
  ASSERT_EQ(state_parse(read_file(root / "/dev/port"), &s, nullptr), 0);
  std::vector<std::uint8_t> written;
  ASSERT_EQ(state_bytes(state_get(s, 0, "written"), &written, nullptr), 0);
  // Two writers of 150 bytes must leave 300; an update that overwrote the other process's would
  // leave fewer.
  EXPECT_EQ(written.size(), 2u * writes);
  EXPECT_EQ(std::count(written.begin(), written.end(), 0xAA), writes);
}

TEST(dev, device_switch_and_damage_fail_every_request) {
  test::test_root root;
  struct row {
    const char* text;
    int error;
  } rows[] = {
      {"[device]\nfail = yes\n[variable A]\nvalue = 01\n", EIO},
      {"[device]\nfail = 16\n[variable A]\nvalue = 01\n", EBUSY},
      {"[variable A]\nvalue = 01\nbroken\n", EIO},
      {"[variable A]\nvalue = zz\n", EIO},
  };
  for (const auto& r : rows) {
    ASSERT_TRUE(write_file(root / "/dev/vrom", r.text));
    int fd = dev_open("/dev/vrom", O_RDONLY);
    // Even a damaged state file can be opened; the error shows up at the request.
    ASSERT_GE(fd, 0);
    std::uint8_t b = 0;
    auto reply = rom_variable(fd, ROM_READ_VARIABLE, "A", &b, 1);
    EXPECT_EQ(reply.ioctl, -1) << r.text;
    EXPECT_EQ(reply.error, r.error) << r.text;
    dev_close(fd);
  }
  // A device removed after it was opened is gone.
  ASSERT_TRUE(write_file(root / "/dev/vrom", "[variable A]\nvalue = 01\n"));
  int fd = dev_open("/dev/vrom", O_RDONLY);
  std::filesystem::remove(root / "/dev/vrom");
  std::uint8_t b = 0;
  EXPECT_EQ(rom_variable(fd, ROM_READ_VARIABLE, "A", &b, 1).error, ENXIO);
  dev_close(fd);
}

// The descriptor is closed without dev_close, so its number comes back for an unrelated file. A
// simulator that went by the number alone would answer for /dev/vrom here.
TEST(dev, a_descriptor_closed_behind_the_seam_is_forgotten) {
  test::test_root root;
  ASSERT_TRUE(write_file(root / "/dev/vrom", "[variable A]\nvalue = 01\n"));
  ASSERT_TRUE(write_file(root / "/tmp/other", "x"));
  int fd = dev_open("/dev/vrom", O_RDONLY);
  ASSERT_GE(fd, 0);
  ::close(fd);
  int other = ::open((root / "/tmp/other").c_str(), O_RDONLY);
  ASSERT_EQ(other, fd);  // the lowest free number again
  std::uint8_t b = 0;
  // Now a plain file: the real ioctl refuses it rather than the simulator answering.
  EXPECT_EQ(rom_variable(other, ROM_READ_VARIABLE, "A", &b, 1).error, ENOTTY);
  ::close(other);
}

}  // namespace
}  // namespace tvk
