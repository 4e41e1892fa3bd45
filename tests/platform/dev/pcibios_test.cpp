// The BIOS32 call thunk and the PCI BIOS simulator: the directory's service lookup, the
// present check, configuration reads, the routing options' two calls, malformed requests;
// the directory tvkfwimage writes for a [bios32] section, and the state made from sysfs.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dev/bios32.h"
#include "platform/dev/fwimage.h"
#include "platform/dev/image.h"
#include "platform/dev/le.h"
#include "platform/dev/pcisys.h"
#include "platform/dev/state.h"
#include "tests/support/test_root.h"

namespace tvk {
namespace {

using regs_t = std::uint8_t[BIOS_REGS_SIZE];

// The mark with nothing behind it is enough for bios32_call to answer as the PCI service, because
// the thunk goes by the bytes it is handed and runs none of them.
std::vector<std::uint8_t> pci_code() {
  return std::vector<std::uint8_t>(BIOS32_PCI_MARK.begin(), BIOS32_PCI_MARK.end());
}

// A PCI BIOS function (AH 0xB1); AH on return.
int pci_call(regs_t& r, std::uint8_t function, std::uint32_t ebx = 0, std::uint32_t edi = 0,
             std::span<const dev_buffer> buffers = {}) {
  // The shift binds tighter than the bar, so the id lands in AH and the function in AL: function
  // 0x0B makes EAX 0xB10B.
  le_put32(&r[BIOS_EAX], PCIBIOS_FUNCTION_ID << 8 | function);
  // EAX, EBX and EDI are set anew for the call, but ECX and EDX keep what the previous call left
  // in r. A test that checks one of those after reusing r has to clear it first.
  le_put32(&r[BIOS_EBX], ebx);
  le_put32(&r[BIOS_EDI], edi);
  return bios32_call(r, pci_code(), buffers);
}

// The first function gives six bytes, read as little-endian words 0x8086, 0x1229 and 0x0007; a
// read past them finds zeros. The second puts the last bus at 2, and its status makes reads fail
// with 0x87 although it has configuration bytes.
const char* const two_functions =
    "[function 0:3.0]\nconfig = 86 80 29 12 07 00\n"
    "[function 2:0x1f.7]\nconfig = 34 12 78 56\nstatus = 0x87\n";

// Builds a directory by hand, the mark followed by two 16-byte rows with the second left zero, and
// asks it for services the way a BIOS32 caller does.
TEST(bios32, directory_lookup) {
  std::vector<std::uint8_t> code(BIOS32_DIRECTORY_MARK.begin(), BIOS32_DIRECTORY_MARK.end());
  code.resize(code.size() + 2 * BIOS32_SERVICE_ROW, 0);
  // A row holds the service id, base address, length and entry offset. After a match the last
  // three come back in EBX, ECX and EDX, in that order.
  le_put32(&code[8], BIOS32_PCI_SERVICE);
  le_put32(&code[12], 0xFD040);
  le_put32(&code[16], 0x40);
  le_put32(&code[20], 0x10);
  struct row {
    std::uint32_t service, selector;
    std::uint8_t al;
  };
  // The cases are a listed service, an id that no row holds, and a listed service asked for with a
  // nonzero selector in EBX, which is refused before the row counts.
  for (const row& r : {row{BIOS32_PCI_SERVICE, 0, 0}, row{0x4D4D5324, 0, BIOS32_NO_SERVICE},
                       row{BIOS32_PCI_SERVICE, 1, PCIBIOS_NOT_SUPPORTED}}) {
    // Fresh registers for each case keep the base, length and entry of the first answer from
    // showing up in a later one.
    regs_t regs = {};
    le_put32(&regs[BIOS_EAX], r.service);
    le_put32(&regs[BIOS_EBX], r.selector);
    bios32_call(regs, code);
    // This indexes a byte, not a dword: the low byte of EAX, which is AL and carries the status.
    EXPECT_EQ(regs[BIOS_EAX], r.al);
    if (r.al == 0) {
      EXPECT_EQ(le_get32(&regs[BIOS_EBX]), 0xFD040u);
      EXPECT_EQ(le_get32(&regs[BIOS_ECX]), 0x40u);
      EXPECT_EQ(le_get32(&regs[BIOS_EDX]), 0x10u);
    }
  }
  // Bytes of no stand-in, and a copy too short for its mark.
  regs_t regs = {};
  const std::uint8_t other[16] = {0x55, 0x89, 0xE5};
  EXPECT_EQ(bios32_call(regs, other), PCIBIOS_NOT_SUPPORTED);
  EXPECT_EQ(bios32_call(regs, std::span<const std::uint8_t>(code.data(), 4)), PCIBIOS_NOT_SUPPORTED);
}

// The state file appears between two identical calls, and the answer changes from "not supported"
// to present. The thunk must therefore consult the device at the time of the call and keep no
// earlier verdict.
TEST(pcibios, present_check_and_configuration_reads) {
  test::test_root root;
  regs_t r = {};
  // No device: the service answers "not supported".
  EXPECT_EQ(pci_call(r, PCIBIOS_PRESENT), PCIBIOS_NOT_SUPPORTED);
  ASSERT_TRUE(test::write_file(root / "/dev/pcibios", two_functions));
  EXPECT_EQ(pci_call(r, PCIBIOS_PRESENT), 0);
  EXPECT_EQ(le_get32(&r[BIOS_EDX]), 0x20494350u);
  EXPECT_EQ(r[BIOS_ECX], 2);  // the last bus

  struct row {
    const char* what;
    std::uint8_t function;
    int bus, devfn, reg;
    int ah;
    std::uint32_t value;
  };
  // devfn is the device number times 8 plus the function, so 3 << 3 is 0x18 and 0x1F << 3 | 7 is
  // 0xFF. A missing function still succeeds and reads as all ones, as an empty slot does on a real
  // bus. The value column is compared just for rows whose ah is 0.
  const row rows[] = {
      {"vendor word", PCIBIOS_READ_WORD, 0, 3 << 3, 0, 0, 0x8086},
      {"command dword", PCIBIOS_READ_DWORD, 0, 3 << 3, 4, 0, 0x0007},
      {"beyond the bytes given", PCIBIOS_READ_DWORD, 0, 3 << 3, 0x3C, 0, 0},
      {"a function without a section", PCIBIOS_READ_WORD, 0, 4 << 3, 0, 0, 0xFFFF},
      {"a misaligned dword", PCIBIOS_READ_DWORD, 0, 3 << 3, 2, PCIBIOS_BAD_REGISTER, 0},
      {"beyond the space", PCIBIOS_READ_WORD, 0, 3 << 3, 256, PCIBIOS_BAD_REGISTER, 0},
      {"a function whose reads fail", PCIBIOS_READ_WORD, 2, 0x1F << 3 | 7, 0, 0x87, 0},
      {"a function the BIOS lacks", 0x0B, 0, 3 << 3, 0, PCIBIOS_NOT_SUPPORTED, 0},
  };
  for (const auto& c : rows) {
    SCOPED_TRACE(c.what);
    // pci_call leaves ECX alone, so without this a value read for an earlier row could pass for
    // the answer to this one.
    le_put32(&r[BIOS_ECX], 0);
    // EBX takes the bus in BH and devfn in BL: 0:3.0 is 0x0018 and 2:1f.7 is 0x02FF. The register
    // goes in EDI.
    EXPECT_EQ(pci_call(r, c.function, static_cast<std::uint32_t>(c.bus << 8 | c.devfn),
                       static_cast<std::uint32_t>(c.reg)),
              c.ah);
    if (c.ah == 0) {
      // All 32 bits are compared, so a word read must not bring along its neighbour: the vendor
      // word is 0x8086, not 0x12298086.
      EXPECT_EQ(le_get32(&r[BIOS_ECX]), c.value);
    }
  }
}

// The caller asks twice with the same descriptor. It starts at zero, so the first call fails but
// stores the size needed, and that stored size lets the second call succeed. The order of the two
// calls matters.
TEST(pcibios, routing_options) {
  test::test_root root;
  // An entry is 16 bytes, here 2 + 12 zeros + 2, so the two take 32. Byte 14 of an entry is the
  // slot number.
  ASSERT_TRUE(test::write_file(root / "/dev/pcibios",
                               "[routing]\nentry = 00 18 00*12 01 00\nentry = 01 00 00*12 02 00\n"
                               "exclusive = 0x0800\n"));
  regs_t r = {};
  std::uint8_t descriptor[PCIBIOS_DESCRIPTOR_SIZE] = {};
  // The 0xAA fill shows that the refused first call writes nothing into the table, even though the
  // buffer itself would have had room.
  std::vector<std::uint8_t> table(32, 0xAA);
  dev_buffer beside[] = {{.slot = PCIBIOS_DESCRIPTOR_KEY, .data = descriptor, .size = sizeof descriptor},
                         {.slot = PCIBIOS_TABLE_KEY, .data = table.data(), .size = table.size()}};
  EXPECT_EQ(pci_call(r, PCIBIOS_ROUTING_OPTIONS, 0, 0, beside), PCIBIOS_BUFFER_TOO_SMALL);
  EXPECT_EQ(le_get16(descriptor), 32);
  EXPECT_EQ(table[0], 0xAA);
  EXPECT_EQ(pci_call(r, PCIBIOS_ROUTING_OPTIONS, 0, 0, beside), 0);
  EXPECT_EQ(table[1], 0x18);
  // Byte 30 is 16 + 14, the slot number of the second entry, so both entries were copied and in
  // file order.
  EXPECT_EQ(table[30], 2);
  EXPECT_EQ(le_get16(&r[BIOS_EBX]), 0x0800);
  // A descriptor that says more room than the buffer beside it has.
  dev_buffer short_buffer[] = {beside[0], {.slot = PCIBIOS_TABLE_KEY, .data = table.data(), .size = 16}};
  EXPECT_EQ(pci_call(r, PCIBIOS_ROUTING_OPTIONS, 0, 0, short_buffer), PCIBIOS_NOT_SUPPORTED);
  // No descriptor at all, and a damaged entry.
  EXPECT_EQ(pci_call(r, PCIBIOS_ROUTING_OPTIONS), PCIBIOS_NOT_SUPPORTED);
  // The entry has two bytes in place of 16. The full-size buffers are passed again so that the
  // refusal can come from the entry alone.
  ASSERT_TRUE(test::write_file(root / "/dev/pcibios", "[routing]\nentry = 00 18\n"));
  EXPECT_EQ(pci_call(r, PCIBIOS_ROUTING_OPTIONS, 0, 0, beside), PCIBIOS_NOT_SUPPORTED);
}

// These requests bypass pci_call, which hands over a whole register block and so cannot produce a
// wrong size or request number.
TEST(pcibios, malformed_requests) {
  test::test_root root;
  ASSERT_TRUE(test::write_file(root / "/dev/pcibios", two_functions));
  int fd = dev_open("/dev/pcibios", O_RDWR);
  ASSERT_GE(fd, 0);
  std::uint8_t block[BIOS_REGS_SIZE + 1] = {};
  EXPECT_EQ(dev_ioctl(fd, PCIBIOS_CALL, block, BIOS_REGS_SIZE - 1), -1);
  EXPECT_EQ(errno, EINVAL);
  // The size is right this time, which leaves the request number as the one thing to refuse.
  EXPECT_EQ(dev_ioctl(fd, PCIBIOS_CALL + 1, block, BIOS_REGS_SIZE), -1);
  EXPECT_EQ(errno, ENOTTY);
  dev_close(fd);
}

// The image of a fixture with [bios32]: the header found where the scan looks, the
// directory's code and the service where the header and the code say.
TEST(fwimage, bios32_directory) {
  std::vector<std::uint8_t> image;
  std::string reason;
  ASSERT_EQ(fw_build("[bios32]\n", &image, &reason), 0) << reason;
  std::uint8_t header[16];
  ASSERT_EQ(image_read(image, FW_BIOS32_DEFAULT, header, sizeof header), 0);
  EXPECT_EQ(std::memcmp(header, "_32_", 4), 0);
  // The header's 16 bytes must add up to zero modulo 256. The cast drops the carry at each step,
  // so the sum stays within one byte.
  std::uint8_t sum = 0;
  for (std::uint8_t b : header) sum = static_cast<std::uint8_t>(sum + b);
  EXPECT_EQ(sum, 0);
  // The whole scanned area reads, and so do the 8192 bytes the caller copies.
  std::vector<std::uint8_t> area(0x20000);
  // 0xE0000 + 0x20000 is 0x100000, so the read runs to the end of the first megabyte and fails if
  // the image leaves a hole there.
  EXPECT_EQ(image_read(image, 0xE0000, area.data(), area.size()), 0);
  // Offset 4 of the header holds the physical address of the directory's code. The copy starts
  // exactly there, since the thunk looks for the mark at the beginning of the bytes.
  std::uint32_t entry = le_get32(header + 4);
  std::vector<std::uint8_t> code(8192);
  ASSERT_EQ(image_read(image, entry, code.data(), code.size()), 0);
  // Zeroing the block also sets EBX to 0, the selector the directory lookup insists on.
  regs_t r = {};
  le_put32(&r[BIOS_EAX], BIOS32_PCI_SERVICE);
  bios32_call(r, code);
  // This has to stop the test on failure: the lines below take a buffer size, an address and an
  // index from the registers, which mean nothing unless the lookup succeeded.
  ASSERT_EQ(r[BIOS_EAX], 0);
  std::vector<std::uint8_t> service(le_get32(&r[BIOS_ECX]));
  ASSERT_EQ(image_read(image, le_get32(&r[BIOS_EBX]), service.data(), service.size()), 0);
  // EDX is an offset from the service's base, so it indexes the copy directly.
  std::uint32_t at = le_get32(&r[BIOS_EDX]);
  EXPECT_EQ(std::memcmp(&service[at], BIOS32_PCI_MARK.data(), BIOS32_MARK_SIZE), 0);

  ASSERT_EQ(fw_build("[bios32]\naddress = 0xE8000\n", &image, &reason), 0) << reason;
  ASSERT_EQ(image_read(image, 0xE8000, header, sizeof header), 0);
  EXPECT_EQ(std::memcmp(header, "_32_", 4), 0);
  // The first address is off the 16-byte step on which the header is searched for, the second lies
  // below 0xE0000 where the search begins, and the last fixture has the section twice.
  for (const char* bad : {"[bios32]\naddress = 0xE8008\n", "[bios32]\naddress = 0xD0000\n",
                          "[bios32]\n[bios32]\n"})
    EXPECT_EQ(fw_build(bad, &image, &reason), -1) << bad;
}

TEST(pcisys, state_of_the_machine) {
  test::test_root root;
  namespace fs = std::filesystem;
  fs::path sys = root / "/sys/bus/pci";
  // The ASSERT_TRUE in here returns from the lambda, not from the test, so a failed write is
  // reported and the test carries on.
  auto device = [&](const std::string& name, const std::string& config) {
    fs::create_directories(sys / "devices" / name);
    ASSERT_TRUE(test::write_file(sys / "devices" / name / "config", config));
  };
  // The file is 256 bytes but the state keeps the first 64. Byte 63 is marked because it is the
  // last one to survive the cut.
  std::string host(256, '\0');
  host[0] = static_cast<char>(0x86);
  host[1] = static_cast<char>(0x80);
  host[63] = 0x11;
  device("0000:00:00.0", host);
  // Four bytes, the vendor and device ids, are enough for a function to get its section.
  device("0000:00:03.1", std::string("\xf4\x1a\x41\x10", 4));
  device("0001:00:00.0", host);  // another domain: no PCI BIOS reaches it
  // The explicit length is needed: without it the string would end at its own zero byte and the
  // file would be empty.
  device("0000:02:00.0", std::string("\x00", 1));  // too short to be a device
  fs::create_directories(sys / "slots/4");
  // A slot's address names a device without a function, so the routing entry carries device 3 as 3
  // << 3.
  ASSERT_TRUE(test::write_file(sys / "slots/4/address", "0000:00:03\n"));
  fs::create_directories(sys / "slots/hotplug-a");
  ASSERT_TRUE(test::write_file(sys / "slots/hotplug-a/address", "0000:00:00\n"));

  std::string text, reason;
  // The text is parsed back instead of being compared as a string, which checks that the
  // simulator's own reader accepts it and leaves its layout free.
  ASSERT_EQ(pci_state_from_sys(sys.string(), &text, &reason), 0) << reason;
  dev_state state;
  state_error error;
  ASSERT_EQ(state_parse(text, &state, &error), 0) << error.reason;
  int host_section = state_section(state, "function", "0:0.0");
  ASSERT_GE(host_section, 0);
  std::vector<std::uint8_t> bytes;
  const char* why = "";
  ASSERT_EQ(state_bytes(state_get(state, host_section, "config"), &bytes, &why), 0);
  EXPECT_EQ(bytes.size(), 64u);
  EXPECT_EQ(bytes[63], 0x11);
  EXPECT_GE(state_section(state, "function", "0:3.1"), 0);
  EXPECT_LT(state_section(state, "function", "2:0.0"), 0);
  int routing = state_section(state, "routing", "");
  ASSERT_GE(routing, 0);
  std::vector<std::vector<std::uint8_t>> entries;
  // The search starts at the front when given no entry and resumes after e when given one; a
  // negative result ends the loop.
  for (int e = state_next_entry(state, routing, "entry"); e >= 0; e = state_next_entry(state, routing, "entry", e)) {
    entries.emplace_back();
    ASSERT_EQ(state_bytes(state_entry_value(state, e), &entries.back(), &why), 0);
  }
  ASSERT_EQ(entries.size(), 2u);
  // Device 0 is expected first although its slot directory was made last.
  EXPECT_EQ(entries[0][14], 0);  // the unnumbered slot names no slot number
  EXPECT_EQ(entries[1][1], 3 << 3);
  EXPECT_EQ(entries[1][14], 4);

  EXPECT_EQ(pci_state_from_sys(root / "/nowhere", &text, &reason), -1);
}

}  // namespace
}  // namespace tvk
