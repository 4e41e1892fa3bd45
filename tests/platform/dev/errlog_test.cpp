// The ROM's error logs: the information and read calls of both logs, their failures, and
// the ECC driver's requests that edit an entry in the ROM's own state file.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dev/csm.h"
#include "platform/dev/dev.h"
#include "platform/dev/vrom.h"
#include "tests/support/test_root.h"

namespace tvk {
namespace {

using test::read_file;
using test::write_file;

// Checks the ROM's two error logs from both sides: through ROM calls on /dev/vrom and through the
// /dev/tecc driver, which edits the same logs. log_call packs registers and an optional buffer
// into one request and unpacks the reply; ecc sends a single word and returns a result or a
// negative errno. The driver's own settings sit in the [tecc] section of /dev/tcsm, while its
// edits land in the file of /dev/vrom, so the last test needs both files. In the entries, 19*8
// stands for eight bytes of 0x19.
constexpr const char* logs =
    "[error-log correctable]\nnewest = 1\nentries = 05 01 02 03 04 05 06 07  09 00 00 00 00 00 00 00\n"
    "[error-log critical]\nentry-size = 8\nnewest = 2\nentries = 19*8 21*8 31*8\n";

// Two levels of failure are kept apart: result is what the ioctl returned, while carry is the ROM
// refusing the call, which can happen with result 0.
struct log_answer {
  int result;
  std::uint8_t status;
  bool carry;
  std::uint32_t ecx;
  std::uint8_t dl, dh;
  std::vector<std::uint8_t> buffer;
};

// A length of zero makes the information call, with no buffer attached; any other length makes a
// read call into a buffer of that size.
log_answer log_call(std::uint8_t selector, std::uint32_t length) {
  std::uint8_t block[ROM_REQUEST_SIZE] = {};
  rom_put_u32(block + rom_slot_offset(ROM_EAX), ROM_ERROR_LOG);
  block[rom_slot_offset(ROM_EBX)] = selector;
  rom_put_u32(block + rom_slot_offset(ROM_ECX), length);
  log_answer a{};
  // The 0xEE fill makes bytes that the call left alone stand out from log data.
  a.buffer.assign(length, 0xEE);
  std::uint8_t* edi = block + rom_slot_offset(ROM_EDI);
  dev_buffer buffer{.slot = static_cast<std::uint32_t>(rom_slot_offset(ROM_EDI)), .data = a.buffer.data(),
                    .size = length};
  if (length > 0) {
    edi[ROM_SLOT_MAP] = 1;
    rom_put_u32(edi + ROM_SLOT_LENGTH, length);
  }
  int fd = dev_open("/dev/vrom", O_RDWR);
  a.result = dev_ioctl(fd, VROM_CALL, block, sizeof block, {&buffer, length > 0 ? 1u : 0u});
  dev_close(fd);
  a.status = block[1];
  a.carry = (rom_get_u32(block + rom_slot_offset(ROM_FLAGS)) & ROM_CARRY) != 0;
  a.ecx = rom_get_u32(block + rom_slot_offset(ROM_ECX));
  a.dl = block[rom_slot_offset(ROM_EDX)];
  // The slot holds the register in little-endian order, so DL is its first byte and DH the next.
  a.dh = block[rom_slot_offset(ROM_EDX) + 1];
  return a;
}

int ecc(unsigned long request, std::uint32_t* word) {
  int fd = dev_open("/dev/tecc", O_RDONLY);
  if (fd < 0) return -errno;
  int r = dev_ioctl(fd, request, word, sizeof *word);
  // Saved before dev_close, which may change errno.
  int err = r < 0 ? errno : 0;
  dev_close(fd);
  return r < 0 ? -err : r;
}

TEST(errlog, information_and_read_calls_of_both_logs) {
  test::test_root root;
  ASSERT_TRUE(write_file(root / "/dev/vrom", logs));
  log_answer info = log_call(ROM_LOG_CORRECTABLE, 0);
  EXPECT_EQ(info.result, 0);
  EXPECT_FALSE(info.carry);
  // The 16 bytes in the state are two entries of 8; the section gives no entry-size, so the 8
  // expected in DH is the default.
  EXPECT_EQ(info.ecx & 0xFFFF, 16u);
  EXPECT_EQ(info.dh, 8);
  log_answer read = log_call(ROM_LOG_CORRECTABLE, 16);
  EXPECT_FALSE(read.carry);
  EXPECT_EQ(read.dl, 1);
  EXPECT_EQ(read.buffer[0], 5);
  EXPECT_EQ(read.buffer[8], 9);
  log_answer critical = log_call(ROM_LOG_CRITICAL, 24);
  EXPECT_EQ(critical.dl, 2);
  EXPECT_EQ(critical.buffer[16], 0x31);
  // A buffer shorter than the log gets its first entries.
  log_answer shorter = log_call(ROM_LOG_CRITICAL, 8);
  EXPECT_EQ(shorter.buffer, std::vector<std::uint8_t>(8, 0x19));
}

// The rows with length 0 make the information call, so "read = fail" shows there as no carry and
// with length 8 as carry. Unreadable entries fail the ioctl itself.
TEST(errlog, failures) {
  struct row {
    const char* what;
    std::string state;
    std::uint32_t length;
    bool carry;
    int error;
  } rows[] = {
      {"no such log", "[error-log critical]\nentries = 00*8\n", 0, true, 0},
      {"a status", "[error-log correctable]\nstatus = 0x87\nentries = 00*8\n", 0, true, 0},
      {"the read switched off", "[error-log correctable]\nread = fail\nentries = 00*8\n", 8, true, 0},
      {"the information call still answers", "[error-log correctable]\nread = fail\nentries = 00*8\n", 0,
       false, 0},
      {"entries that do not read", "[error-log correctable]\nentries = zz\n", 0, false, EIO},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    test::test_root root;
    ASSERT_TRUE(write_file(root / "/dev/vrom", r.state));
    log_answer a = log_call(ROM_LOG_CORRECTABLE, r.length);
    if (r.error != 0) {
      EXPECT_EQ(a.result, -1);
      continue;
    }
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.carry, r.carry);
  }
}

TEST(errlog, ecc_driver_reads_its_words_and_edits_the_rom_logs) {
  test::test_root root;
  ASSERT_TRUE(write_file(root / "/dev/vrom", logs));
  ASSERT_TRUE(write_file(root / "/dev/tcsm", "[tecc]\nsupported = 1\nenabled = 1\n"));
  // Starts at a value the driver should not give, so the 1 must come from its answer.
  std::uint32_t word = 7;
  EXPECT_EQ(ecc(ECC_LOG_SUPPORT, &word), 0);
  EXPECT_EQ(word, 1u);
  EXPECT_EQ(ecc(ECC_CORRECTION, &word), 0);
  EXPECT_EQ(word, 1u);
  word = 0;
  EXPECT_EQ(ecc(ECC_RESET_COUNT, &word), 0);
  word = 1;
  EXPECT_EQ(ecc(ECC_MARK_CLEARED, &word), 0);
  std::string rom = read_file(root / "/dev/vrom");
  // The word picks the entry, counted from zero: resetting entry 0 turns its first byte from 05 to
  // 00. The rewritten line also shortens the run of zeros to 00*7.
  EXPECT_NE(rom.find("entries = 00 01 02 03 04 05 06 07 09 00*7\n"), std::string::npos) << rom;
  // Marking entry 1 sets the top bit of its first byte, 0x21 | 0x80 = 0xa1, and the seven bytes
  // after it stay 0x21.
  EXPECT_NE(rom.find("entries = 19*8 a1 21*7 31*8\n"), std::string::npos) << rom;
  // Beyond the log, without the ROM's file, a failing request: refused, nothing changed.
  word = 2;
  // The correctable log has entries 0 and 1, so 2 is the first index out of range.
  EXPECT_EQ(ecc(ECC_RESET_COUNT, &word), -EINVAL);
  ASSERT_TRUE(write_file(root / "/dev/tcsm", "[tecc]\nfail = 37\n"));
  word = 0;
  EXPECT_EQ(ecc(ECC_MARK_CLEARED, &word), -EIO);
  EXPECT_EQ(read_file(root / "/dev/vrom"), rom);
  std::remove((root / "/dev/vrom").c_str());
  EXPECT_EQ(ecc(ECC_RESET_COUNT, &word), -ENOENT);
}

}  // namespace
}  // namespace tvk
