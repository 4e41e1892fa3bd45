// The ROM simulator's answers to well-formed and malformed variable calls.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <span>
#include <string>
#include <vector>

#include "platform/dev/vrom.h"
#include "tests/platform/dev/helpers.h"
#include "tests/support/test_root.h"

namespace tvk {
namespace {

using test::read_file;
using test::rom_variable;
using test::write_file;

// The three variables differ in how they fail: TKHSTS works, TKHUV fails both ways with a status
// of its own, and TKHDIS fails only on writes and names no status, so the default one applies.
constexpr const char* ROM_STATE =
    "[variable TKHSTS]\nvalue = 01 02 03 04\n"
    "[variable TKHUV]\nvalue = \"up\"\nread = fail\nwrite = fail\nstatus = 0x8c\n"
    "[variable TKHDIS]\nvalue = 07\nwrite = fail\n";

// The fixture opens the device once for each test. state() reads the file again each time, so a
// test can compare what the ROM stored with the exact text it started from.
class vrom : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(write_file(root_ / "/dev/vrom", ROM_STATE));
    fd_ = dev_open("/dev/vrom", O_RDWR);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { dev_close(fd_); }
  std::string state() const { return read_file(root_ / "/dev/vrom"); }

  test::test_root root_;
  int fd_ = -1;
};

// The ROM returns its status in AH, which is bits 8 to 15 of EAX.
std::uint8_t status_of(const test::rom_reply& r) { return static_cast<std::uint8_t>(r.eax >> 8); }

TEST_F(vrom, reads_a_variable_with_its_length) {
  std::uint8_t buf[8] = {};
  auto r = rom_variable(fd_, ROM_READ_VARIABLE, "TKHSTS", buf, sizeof buf);
  ASSERT_EQ(r.ioctl, 0);
  EXPECT_EQ(r.flags & ROM_CARRY, 0u);
  EXPECT_EQ(status_of(r), 0);
  EXPECT_EQ(r.ecx & 0xFFFF, 4u);
  // The fifth byte shows that nothing was written behind the value. The length is given because
  // the expected text contains a NUL.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), std::string("\x01\x02\x03\x04\0", 5));
}

TEST_F(vrom, a_short_buffer_gets_the_first_bytes_and_the_whole_length) {
  std::uint8_t buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  // The buffer is declared as 2 bytes for a value of 4. The call still succeeds and ECX reports 4,
  // so a caller sees the cut by comparing ECX with its own length.
  auto r = rom_variable(fd_, ROM_READ_VARIABLE, "TKHSTS", buf, 2, 0, 2);
  ASSERT_EQ(r.ioctl, 0);
  EXPECT_EQ(r.flags & ROM_CARRY, 0u);
  EXPECT_EQ(r.ecx & 0xFFFF, 4u);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[1], 2);
  EXPECT_EQ(buf[2], 0xEE);
}

TEST_F(vrom, failures_reported_by_the_rom) {
  struct row {
    std::uint16_t function;
    const char* name;
    std::uint8_t status;
  } rows[] = {
      {ROM_READ_VARIABLE, "NOSUCH", ROM_STATUS_NOT_FOUND},
      {ROM_READ_VARIABLE, "TKHUV", 0x8C},
      {ROM_WRITE_VARIABLE, "TKHUV", 0x8C},
      {ROM_WRITE_VARIABLE, "TKHDIS", ROM_STATUS_REFUSED},
      {0xD8A0, "TKHSTS", ROM_STATUS_UNSUPPORTED},
  };
  for (const auto& r : rows) {
    std::uint8_t buf[4] = {9};
    auto reply = rom_variable(fd_, r.function, r.name, buf, sizeof buf);
    // The ioctl itself succeeds here, and the failure shows only in the carry flag and in AH. A
    // caller that checks the ioctl's result alone would miss it.
    EXPECT_EQ(reply.ioctl, 0) << r.name;
    EXPECT_EQ(reply.flags & ROM_CARRY, ROM_CARRY) << r.name;
    EXPECT_EQ(status_of(reply), r.status) << r.name;
  }
  // The file must match to the byte, so a refused write may not even change its layout.
  EXPECT_EQ(state(), ROM_STATE);
}

TEST_F(vrom, a_write_replaces_or_adds_the_variable) {
  std::uint8_t data[] = {0xAB, 0x00, 0x00, 0x00, 0x00, 0x00};
  auto r = rom_variable(fd_, ROM_WRITE_VARIABLE, "TKHSTS", data, 2);
  ASSERT_EQ(r.ioctl, 0);
  EXPECT_EQ(r.flags & ROM_CARRY, 0u);
  r = rom_variable(fd_, ROM_WRITE_VARIABLE, "TKHNEW", data, sizeof data);
  ASSERT_EQ(r.ioctl, 0);
  // The existing variable is changed where it stands, and the new one goes to the end of the file.
  // Bytes are written in lower-case hex, and a run is shortened: the five zeros after ab become
  // "00*5".
  std::string expected = ROM_STATE;
  expected.replace(expected.find("01 02 03 04"), 11, "ab 00");
  expected += "[variable TKHNEW]\nvalue = ab 00*5\n";
  EXPECT_EQ(state(), expected);
}

TEST_F(vrom, malformed_requests_fail_the_ioctl) {
  std::uint8_t buf[8] = {};
  // "TKHSTS" has six characters, so its NUL is the seventh byte. A name map of 6 misses the NUL
  // and one of 8 goes past it; both are EINVAL. In the last row 8 bytes are mapped over a data
  // buffer of 4, which is EFAULT.
  struct row {
    const char* what;
    std::uint32_t name_map;
    std::uint32_t length;
    std::size_t data_size;
    int error;
  } rows[] = {
      {"name without its NUL", 6, 4, 4, EINVAL},
      {"name map past the NUL", 8, 4, 4, EINVAL},
      {"data map beyond the buffer", 0, 8, 4, EFAULT},
  };
  for (const auto& r : rows) {
    // The array is longer than the name, so the map of 8 bytes still lies inside it.
    char name[16] = "TKHSTS";
    auto reply = rom_variable(fd_, ROM_READ_VARIABLE, name, buf, r.length, r.name_map, r.data_size);
    EXPECT_EQ(reply.ioctl, -1) << r.what;
    EXPECT_EQ(reply.error, r.error) << r.what;
  }
  std::uint8_t block[ROM_REQUEST_SIZE] = {};
  errno = 0;
  EXPECT_EQ(dev_ioctl(fd_, 0x4509, block, sizeof block), -1);
  EXPECT_EQ(errno, ENOTTY);
  // The request code is right this time and the block is one byte short, so the answer is EINVAL
  // and not ENOTTY.
  EXPECT_EQ(dev_ioctl(fd_, VROM_CALL, block, sizeof block - 1), -1);
  EXPECT_EQ(errno, EINVAL);
}

// The registers of one ROM call without variables: EAX's function, ECX's value, and the
// buffer EDI maps (none when edi_buffer is empty).
struct register_reply {
  int ioctl = 0;
  int error = 0;
  std::uint32_t regs[ROM_SLOTS] = {};
};

// Every register has a slot in one request block, filled before the call and read back from the
// same place. Slots that are not set stay zero. The registers are read back after a failed ioctl
// too, so check ioctl or error before relying on them.
register_reply rom_registers(int fd, std::uint16_t function, std::uint32_t ecx,
                             std::span<std::uint8_t> edi_buffer = {},
                             unsigned long request = VROM_CALL) {
  std::uint8_t block[ROM_REQUEST_SIZE] = {};
  auto slot = [&](int s) { return block + rom_slot_offset(s); };
  rom_put_u32(slot(ROM_EAX), function);
  rom_put_u32(slot(ROM_ECX), ecx);
  std::vector<dev_buffer> buffers;
  if (!edi_buffer.empty()) {
    // A buffer needs three things that agree: the map flag in the EDI slot, the length in that
    // slot, and an entry in buffers under the slot's offset in the block.
    slot(ROM_EDI)[ROM_SLOT_MAP] = 1;
    rom_put_u32(slot(ROM_EDI) + ROM_SLOT_LENGTH, static_cast<std::uint32_t>(edi_buffer.size()));
    buffers.push_back({.slot = static_cast<std::uint32_t>(rom_slot_offset(ROM_EDI)),
                       .data = edi_buffer.data(),
                       .size = edi_buffer.size()});
  }
  register_reply r;
  r.ioctl = dev_ioctl(fd, request, block, sizeof block, buffers);
  r.error = r.ioctl < 0 ? errno : 0;
  for (int s = 0; s < ROM_SLOTS; ++s) r.regs[s] = rom_get_u32(slot(s));
  return r;
}

class vrom_calls : public ::testing::Test {
 protected:
  // The old descriptor is closed first, then the file is replaced and opened again, so each state
  // starts with a fresh open. The descriptor is returned so that callers can stop the test with
  // ASSERT_GE when the open fails.
  int open_with(const std::string& state) {
    if (fd_ >= 0) dev_close(fd_);
    EXPECT_TRUE(write_file(root_ / "/dev/vrom", state));
    fd_ = dev_open("/dev/vrom", O_RDWR);
    return fd_;
  }
  void TearDown() override {
    if (fd_ >= 0) dev_close(fd_);
  }
  test::test_root root_;
  int fd_ = -1;
};

TEST_F(vrom_calls, serial_number_with_its_length_first) {
  // The first byte is the count of characters that follow, and the unused part of the buffer is
  // zeroed: 12 characters in 17 bytes leave four zeros. A buffer of 5 takes the count 4 and
  // "ABCD", so the count is that of the cut text. Without a serial number the buffer is not
  // touched.
  struct row {
    const char* what;
    std::string state;
    std::size_t buffer;
    std::uint8_t status;
    std::string bytes;  // the buffer afterwards
  } rows[] = {
      {"text", "[serial]\ntext = \"TVK3112A0042\"\n", 17, 0, std::string("\x0cTVK3112A0042\0\0\0\0", 17)},
      {"empty", "[serial]\ntext =\n", 4, 0, std::string("\0\0\0\0", 4)},
      {"cut to the buffer", "[serial]\ntext = \"ABCDEFGH\"\n", 5, 0, "\x04""ABCD"},
      {"no serial number", "", 4, ROM_STATUS_UNSUPPORTED, std::string("\xee\xee\xee\xee", 4)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_GE(open_with(r.state), 0);
    std::vector<std::uint8_t> buffer(r.buffer, 0xEE);
    auto reply = rom_registers(fd_, ROM_SERIAL_NUMBER, 0, buffer);
    ASSERT_EQ(reply.ioctl, 0);
    EXPECT_EQ(static_cast<std::uint8_t>(reply.regs[ROM_EAX] >> 8), r.status);
    // The carry flag goes with the status: set when AH is not zero, clear when it is.
    EXPECT_EQ(reply.regs[ROM_FLAGS] & ROM_CARRY, r.status ? ROM_CARRY : 0u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), r.bytes);
  }
  ASSERT_GE(open_with("[serial]\ntext = \"X\"\n"), 0);
  EXPECT_EQ(rom_registers(fd_, ROM_SERIAL_NUMBER, 0).error, EFAULT);  // no buffer
}

TEST_F(vrom_calls, isa_system_id_in_ebx_and_ecx) {
  ASSERT_GE(open_with("[isa-system-id]\nebx = 0x1234\necx = 0x10056\n"), 0);
  auto reply = rom_registers(fd_, ROM_ISA_SYSTEM_ID, 0);
  ASSERT_EQ(reply.ioctl, 0);
  EXPECT_EQ(reply.regs[ROM_FLAGS] & ROM_CARRY, 0u);
  EXPECT_EQ(reply.regs[ROM_EBX], 0x1234u);
  // Only the low 16 bits reach the register, so 0x10056 comes back as 0x0056.
  EXPECT_EQ(reply.regs[ROM_ECX], 0x0056u);
  ASSERT_GE(open_with(""), 0);
  reply = rom_registers(fd_, ROM_ISA_SYSTEM_ID, 0);
  // A missing section is an answer from the ROM, with carry set, while a value that is not a
  // number makes the ioctl itself fail with EIO.
  EXPECT_EQ(reply.regs[ROM_FLAGS] & ROM_CARRY, ROM_CARRY);
  ASSERT_GE(open_with("[isa-system-id]\nebx = twelve\n"), 0);
  EXPECT_EQ(rom_registers(fd_, ROM_ISA_SYSTEM_ID, 0).error, EIO);
}

TEST_F(vrom_calls, eisa_slot_registers) {
  ASSERT_GE(open_with("[eisa-slot 0]\nflags = 0x10\nrevision = 0x0132\nchecksum = 0xBEEF\n"
                      "functions = 3\ninfo = 0x41\nid = 51 6B 12 34\n"
                      "[eisa-slot 2]\nstatus = 0xEE\n"
                      "[eisa-slot 3]\nid = 01 02 03 04 05\n"),
            0);
  auto reply = rom_registers(fd_, ROM_EISA_SLOT, 0);
  ASSERT_EQ(reply.ioctl, 0);
  EXPECT_EQ(reply.regs[ROM_EAX] & 0xFFFF, 0x0010u);  // AH status 0, AL flags
  EXPECT_EQ(reply.regs[ROM_FLAGS] & ROM_CARRY, 0u);
  EXPECT_EQ(reply.regs[ROM_EBX], 0x0132u);
  EXPECT_EQ(reply.regs[ROM_ECX], 0xBEEFu);
  // EDX holds two values: the number of functions, 3, in the high byte and the info byte, 0x41, in
  // the low one.
  EXPECT_EQ(reply.regs[ROM_EDX], 0x0341u);
  // The four identifier bytes are split over two registers, low byte first: 51 6B becomes 0x6B51
  // in ESI, and 12 34 becomes 0x3412 in EDI.
  EXPECT_EQ(reply.regs[ROM_ESI], 0x6B51u);
  EXPECT_EQ(reply.regs[ROM_EDI], 0x3412u);
  // Slot 1 has no section and counts as empty, slot 2 returns the status from its section, and
  // 0x100 has a low byte of 0, so it reads slot 0 and succeeds.
  struct row {
    std::uint32_t slot;
    std::uint8_t status;
  } rows[] = {{1, ROM_STATUS_EMPTY_SLOT}, {2, 0xEE}, {0x100, 0}};  // ECX byte 0 only
  for (const auto& r : rows) {
    reply = rom_registers(fd_, ROM_EISA_SLOT, r.slot);
    ASSERT_EQ(reply.ioctl, 0) << r.slot;
    EXPECT_EQ(static_cast<std::uint8_t>(reply.regs[ROM_EAX] >> 8), r.status) << r.slot;
    EXPECT_EQ(reply.regs[ROM_FLAGS] & ROM_CARRY, r.status ? ROM_CARRY : 0u) << r.slot;
  }
  EXPECT_EQ(rom_registers(fd_, ROM_EISA_SLOT, 3).error, EIO);  // five identifier bytes
}

// The remote console check of ioctl 0x4502: function 0x20 in AH, the status out in AH, the
// console's signature in EBX and its enabled bit in ECX.
TEST_F(vrom_calls, remote_console_check) {
  // The function number goes in AH, so it is shifted up by 8 bits before it is put into EAX.
  constexpr std::uint16_t function = ROM_CONSOLE_FUNCTION << 8;
  struct row {
    const char* what;
    std::string state;
    std::uint16_t eax;
    std::uint8_t status;
    std::uint32_t ebx, ecx;
  } rows[] = {
      {"enabled", "[remote-console]\nenabled = yes\n", function, 0, ROM_CONSOLE_SIGNATURE, 1},
      {"disabled", "[remote-console]\n", function, 0, ROM_CONSOLE_SIGNATURE, 0},
      {"another signature", "[remote-console]\nsignature = 0x1234\n", function, 0, 0x1234, 0},
      {"an error status", "[remote-console]\nstatus = 0x86\n", function, 0x86, 0, 0},
      {"no console", "", function, ROM_STATUS_UNSUPPORTED, 0, 0},
      {"another function", "[remote-console]\nenabled = yes\n", 0x2100, ROM_STATUS_UNSUPPORTED, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_GE(open_with(r.state), 0);
    // The register block is the same as for the other ROM calls; only the ioctl code differs.
    auto reply = rom_registers(fd_, r.eax, 0, {}, VROM_CONSOLE_CALL);
    ASSERT_EQ(reply.ioctl, 0);
    EXPECT_EQ(static_cast<std::uint8_t>(reply.regs[ROM_EAX] >> 8), r.status);
    EXPECT_EQ(reply.regs[ROM_FLAGS] & ROM_CARRY, r.status ? ROM_CARRY : 0u);
    // EBX and ECX are compared only after a good status; the zeros in the failing rows are just
    // fillers.
    if (r.status == 0) {
      EXPECT_EQ(reply.regs[ROM_EBX], r.ebx);
      EXPECT_EQ(reply.regs[ROM_ECX], r.ecx);
    }
  }
  ASSERT_GE(open_with("[remote-console]\nsignature = many\n"), 0);
  EXPECT_EQ(rom_registers(fd_, function, 0, {}, VROM_CONSOLE_CALL).error, EIO);
}

TEST_F(vrom_calls, eisa_supported_word) {
  // A section without a value means 0, but a missing section is EIO. In each failing row the word
  // keeps its 0xEE bytes, so a caller's variable is not changed by a failed request.
  struct row {
    const char* what;
    std::string state;
    std::size_t size;
    int error;
    std::uint32_t word;
  } rows[] = {
      {"given", "[eisa-supported]\nvalue = 1\n", 4, 0, 1},
      {"zero", "[eisa-supported]\n", 4, 0, 0},
      {"not given", "", 4, EIO, 0xEEEEEEEE},
      {"not a number", "[eisa-supported]\nvalue = yes\n", 4, EIO, 0xEEEEEEEE},
      {"argument of another size", "[eisa-supported]\nvalue = 1\n", 2, EINVAL, 0xEEEEEEEE},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_GE(open_with(r.state), 0);
    std::uint8_t word[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    int result = dev_ioctl(fd_, VROM_EISA_SUPPORTED, word, r.size);
    EXPECT_EQ(result < 0 ? errno : 0, r.error);
    EXPECT_EQ(rom_get_u32(word), r.word);
  }
}

TEST_F(vrom_calls, processor_table_length) {
  // The second word of the block works both ways: it goes in as the size of the caller's buffer,
  // 65536, and comes back as the length of the table. After a failure it still holds 65536.
  struct row {
    const char* what;
    std::string state;
    std::size_t size;
    int error;
    std::uint32_t length;  // the second word afterwards
  } rows[] = {
      {"given", "[processor-table]\nlength = 28\n", 8, 0, 28},
      {"no length", "[processor-table]\n", 8, 0, 0},
      {"not given", "", 8, EIO, 65536},
      {"a block of another size", "[processor-table]\nlength = 28\n", 4, EINVAL, 65536},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_GE(open_with(r.state), 0);
    std::vector<std::uint8_t> table(65536, 0);
    // A marker in the table's first byte shows whether the call wrote into the buffer; it asks for
    // the length only.
    table[0] = 0x20;
    std::uint8_t block[8] = {};
    rom_put_u32(block + 4, 65536);
    const dev_buffer buffers[] = {{.slot = 0, .data = table.data(), .size = table.size()}};
    int result = dev_ioctl(fd_, VROM_PROCESSOR_TABLE, block, r.size, buffers);
    EXPECT_EQ(result < 0 ? errno : 0, r.error);
    EXPECT_EQ(rom_get_u32(block + 4), r.length);
    EXPECT_EQ(table[0], 0x20);  // the caller's buffer stays as it was
  }
}

TEST_F(vrom_calls, eisa_function_records) {
  // Sections are named slot.function in decimal, while ECX has the slot in byte 0 and the function
  // in byte 1. So 0x0100 finds "0.1", 0x0003 finds "3.0", and 0x0210 finds "16.2".
  ASSERT_GE(open_with("[eisa-function 0.1]\nrecord = 52 CB 07 10 00*30 41\n"
                      "[eisa-function 3.0]\nstatus = 0x84\n"
                      "[eisa-function 16.2]\nrecord = 00*321\n"),
            0);
  struct row {
    const char* what;
    std::uint32_t ecx;  // byte 0 the ROM slot, byte 1 the function
    std::uint8_t status;
    std::vector<std::uint8_t> head;  // the record's first bytes afterwards
  } rows[] = {
      {"record zero-filled", 0x0100, 0, {0x52, 0xCB, 0x07, 0x10, 0x00}},
      {"status of the section", 0x0003, 0x84, {0x00, 0x00}},
      {"no such function", 0x0200, ROM_STATUS_NO_FUNCTION, {0xEE, 0xEE}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<std::uint8_t> record(ROM_EISA_FUNCTION_SIZE, 0xEE);
    auto reply = rom_registers(fd_, ROM_EISA_FUNCTION, r.ecx, record);
    ASSERT_EQ(reply.ioctl, 0);
    EXPECT_EQ(static_cast<std::uint8_t>(reply.regs[ROM_EAX] >> 8), r.status);
    EXPECT_EQ(reply.regs[ROM_FLAGS] & ROM_CARRY, r.status ? ROM_CARRY : 0u);
    // The two failures treat the buffer differently. A section with an error status leaves zeros
    // in it, while a function that does not exist leaves the 0xEE fill.
    EXPECT_EQ(std::vector<std::uint8_t>(record.begin(), record.begin() + static_cast<long>(r.head.size())), r.head);
    if (r.status == 0) {
      // Four bytes and then thirty zeros put 0x41 at index 34. The file gives no more than that,
      // so the record is zero from there to byte 319.
      EXPECT_EQ(record[34], 0x41);
      EXPECT_EQ(record[319], 0x00);
    }
  }
  EXPECT_EQ(rom_registers(fd_, ROM_EISA_FUNCTION, 0x0100).error, EFAULT);  // no buffer
  std::vector<std::uint8_t> record(ROM_EISA_FUNCTION_SIZE);
  EXPECT_EQ(rom_registers(fd_, ROM_EISA_FUNCTION, 0x0210, record).error, EIO);  // 321 bytes
}

}  // namespace
}  // namespace tvk
