// Firmware images from fixtures and from a machine's exported SMBIOS tables.
#include "platform/dev/fwimage.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dev/image.h"
#include "tests/support/test_root.h"

namespace tvk {
namespace {

using bytes = std::vector<std::uint8_t>;

// Builds firmware images in memory, from fixture text with fw_build or from an exported entry
// point and table with fw_from_dmi, and reads them back by physical address with image_read. The
// checks go byte by byte over entry points, structure tables, the SIT table and raw regions, with
// helpers for checksums and little-endian fields. Refused input must return -1 with an exact
// reason. The last test runs the command-line tool and compares its output file with an image
// built in the process.
bytes build(const std::string& fixture) {
  bytes image;
  std::string reason;
  EXPECT_EQ(fw_build(fixture, &image, &reason), 0) << reason;
  return image;
}

// A failed read is reported with its address in hex and yields n zero bytes, so the caller's
// indexing stays in range and the test carries on.
bytes at(const bytes& image, std::uint64_t address, std::size_t n) {
  bytes out(n);
  EXPECT_EQ(image_read(image, address, out.data(), n), 0) << std::hex << address;
  return out;
}

// Adds modulo 256. An SMBIOS checksum byte is chosen so that the range it covers, itself included,
// adds up to 0.
std::uint8_t sum(const bytes& b, std::size_t from, std::size_t n) {
  std::uint8_t s = 0;
  for (std::size_t i = from; i < from + n; ++i) s = static_cast<std::uint8_t>(s + b[i]);
  return s;
}

// Low byte first: 00 90 gives 0x9000. There is no bounds check, so the vector must hold byte i +
// 1, or i + 3 for u32.
std::uint32_t u16(const bytes& b, std::size_t i) { return b[i] | b[i + 1] << 8; }
std::uint32_t u32(const bytes& b, std::size_t i) { return u16(b, i) | u16(b, i + 2) << 16; }

TEST(fwimage, builds_the_entry_point_and_its_table) {
  auto image = build(
      "[smbios]\nversion = 2.3\n"
      "[structure]\ntype = 0\ndata = 01 02\nstring = \"Torvek\"\nstring = \"P27\"\n"
      "[structure]\ntype = 127\nhandle = 0xFEFF\n");
  bytes e = at(image, FW_SEGMENT, 31);
  EXPECT_EQ(std::string(e.begin(), e.begin() + 4), "_SM_");
  EXPECT_EQ(e[5], 0x1F);
  // Two checksums overlap: this one covers all 31 bytes, and the one below covers the 15 bytes
  // from "_DMI_" at offset 16 to the end. The inner sum has to be settled first, because its
  // checksum byte is part of the outer range.
  EXPECT_EQ(sum(e, 0, 0x1F), 0);
  EXPECT_EQ(e[6], 2);
  EXPECT_EQ(e[7], 3);
  // The first structure takes 4 header bytes, 2 data bytes, 7 for "Torvek" and 4 for "P27" with
  // their NULs, and 1 closing NUL: 18. The second takes 4 and two NULs, 6, which makes the table
  // 24 bytes long.
  EXPECT_EQ(u16(e, 8), 18u);  // largest structure
  EXPECT_EQ(std::string(e.begin() + 16, e.begin() + 21), "_DMI_");
  EXPECT_EQ(sum(e, 16, 15), 0);
  EXPECT_EQ(u16(e, 22), 24u);
  EXPECT_EQ(u32(e, 24), FW_TABLE_BASE);
  EXPECT_EQ(u16(e, 28), 2u);
  EXPECT_EQ(e[30], 0x23);
  // The length byte 6 counts the header and data but not the strings. A structure without strings
  // still ends in two NULs, and the handle 0xFEFF is stored as FF FE.
  bytes expected = {0x00, 6, 0, 0, 1, 2, 'T', 'o', 'r', 'v', 'e', 'k', 0, 'P', '2', '7', 0, 0,
                    0x7F, 4, 0xFF, 0xFE, 0, 0};
  EXPECT_EQ(at(image, FW_TABLE_BASE, 24), expected);
  // The table region is exactly the table; the BIOS segment is there whole.
  std::uint8_t b = 0;
  EXPECT_EQ(image_read(image, FW_TABLE_BASE + 24, &b, 1), EFAULT);
  EXPECT_EQ(at(image, 0xFFFFF, 1), bytes{0});
}

TEST(fwimage, entry_point_options) {
  // Three entry points in one image: the first with a wrong checksum, the second with its fields
  // overridden, the third placed by explicit addresses.
  auto image = build(
      "[smbios]\nversion = 2.0\nchecksum = bad\n[structure]\ntype = 1\n"
      "[smbios]\nversion = 2.4\nchecksum = 0x5A\ntable-length = 3\nbcd = 0x99\n"
      "[structure]\ntype = 2\n"
      "[smbios]\naddress = 0xF0105\ntable = 0x100000\nlength = 16\n[structure]\ntype = 3\n");
  bytes first = at(image, FW_SEGMENT, 31);
  EXPECT_NE(sum(first, 0, 0x1F), 0);
  EXPECT_EQ(first[6], 2);
  EXPECT_EQ(first[7], 0);
  // The first entry point takes 31 bytes, and the next one starts at the following 16-byte
  // boundary, 32.
  bytes second = at(image, FW_SEGMENT + 32, 31);
  EXPECT_EQ(second[4], 0x5A);
  // The given length is written as it stands, although the table really has 6 bytes.
  EXPECT_EQ(u16(second, 22), 3u);
  EXPECT_EQ(u32(second, 24), FW_TABLE_BASE + 16);  // after the first table, aligned
  EXPECT_EQ(second[30], 0x99);
  bytes third = at(image, 0xF0105, 31);
  EXPECT_EQ(third[5], 16);
  // The length of 16 also sets the range of the checksum, so only the first 16 bytes add up to 0.
  EXPECT_EQ(sum(third, 0, 16), 0);
  EXPECT_EQ(at(image, 0x100000, 6), (bytes{3, 4, 0, 0, 0, 0}));
}

TEST(fwimage, builds_the_sit_table_and_raw_regions) {
  auto image = build(
      "[region]\nbase = 0x400\nsize = 0x100\nfill = 0xff\ndata = 00 11\n"
      "[region]\nbase = 0xFFFEA\ndata = \"TORVEK\"\n"
      "[sit]\naddress = 0xF9000\n"
      "[sit-record]\ntype = 6\ndata = 01 02 03\n"
      "[sit-record]\ntype = 15\ndata = 00*11\nlength = 20\n");
  // The pointer holds an offset within the BIOS segment: 0xF9000 less 0xF0000 is 0x9000, stored
  // low byte first.
  EXPECT_EQ(at(image, FW_SIT_POINTER, 2), (bytes{0x00, 0x90}));
  // Four signature bytes, a record of 2 + 3 bytes, a record of 2 + 11 and a two-byte end make 24.
  // The second record's length byte says 20 because the fixture overrides it; its data remains 11
  // bytes.
  EXPECT_EQ(at(image, 0xF9000, 4 + 5 + 13 + 2),
            (bytes{'!', 'S', 'I', 'T', 6, 3, 1, 2, 3, 15, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                   0, 0}));
  EXPECT_EQ(at(image, 0xFFFEA, 6), (bytes{'T', 'O', 'R', 'V', 'E', 'K'}));
  // The data comes first and the fill byte covers the rest of the region, 0x402 to 0x4FF. The
  // addresses on either side, 0x3FF and 0x500, belong to no region.
  EXPECT_EQ(at(image, 0x400, 3), (bytes{0x00, 0x11, 0xFF}));
  std::uint8_t b = 0;
  EXPECT_EQ(image_read(image, 0x500, &b, 1), EFAULT);
  EXPECT_EQ(image_read(image, 0x3FF, &b, 1), EFAULT);

  image = build("[sit]\nend = no\nsignature = \"!SIX\"\npointer = 0x10\n");
  // An explicit pointer is stored unchanged, even though the table itself goes to its default
  // place at offset 0x8100.
  EXPECT_EQ(at(image, FW_SIT_POINTER, 2), (bytes{0x10, 0x00}));
  EXPECT_EQ(at(image, FW_SEGMENT + 0x8100, 6), (bytes{'!', 'S', 'I', 'X', 0, 0}));
}

TEST(fwimage, refuses_bad_fixtures_naming_the_line) {
  struct row {
    const char* fixture;
    const char* reason;
  } rows[] = {
      {"[smbios]\n[structure]\ndata = 01\n", "line 2: type missing"},
      {"[structure]\ntype = 1\n", "line 1: [structure] before [smbios]"},
      {"[sit-record]\ntype = 1\n", "line 1: [sit-record] before [sit]"},
      {"[sit]\n[sit]\n", "line 2: a second [sit]"},
      {"[bios]\n", "line 1: unknown section [bios]"},
      {"[smbios]\nversion = 2\n", "line 2: version: expected MAJOR.MINOR"},
      {"[smbios]\nchecksum = maybe\n", "line 2: checksum: bad number"},
      {"[smbios]\n[structure]\ntype = 256\n", "line 3: type: bad number"},
      {"[smbios]\n[structure]\ntype = 1\ndata = 00*252\n",
       "line 2: data: formatted area above 255 bytes"},
      {"[smbios]\n[structure]\ntype = 1\nstring = \"\"\n", "line 4: string: empty or with a NUL"},
      {"[smbios]\n[structure]\ntype = 1\nstring = \"a\\0b\"\n", "line 4: string: empty or with a NUL"},
      {"[smbios]\n[structure]\ntype = 1\nstring = zz\n", "line 4: string: bad byte"},
      {"[region]\nbase = 0xFFFFFFFF\ndata = 01 02\n", "line 1: region beyond 4 GB"},
      {"[region]\ndata = 01\n", "line 1: base missing"},
      {"[region]\nbase = 0\ndata = 01 02\nsize = 1\n", "line 4: size: bad number"},
      {"[sit]\naddress = 0xE0000\n", "line 2: address: bad number"},
      {"[x\n", "line 1: unterminated section header"},
  };
  for (const auto& r : rows) {
    bytes image;
    std::string reason;
    EXPECT_EQ(fw_build(r.fixture, &image, &reason), -1) << r.fixture;
    EXPECT_EQ(reason, r.reason) << r.fixture;
  }
}

// Leaves the checksums and table fields zero. The import accepts that, so what these tests need
// from the entry point is its signature and version.
bytes legacy_entry(std::uint8_t major, std::uint8_t minor) {
  bytes e(31, 0);
  std::memcpy(e.data(), "_SM_", 4);
  e[5] = 0x1F;
  e[6] = major;
  e[7] = minor;
  return e;
}

TEST(fwimage, from_the_machine_tables_whole_structures_only) {
  bytes table = {1, 5, 0, 0, 9, 'a', 0, 0,  // type 1 with one string
                 4, 4, 1, 0, 0, 0,          // type 4, no strings
                 7, 30, 2, 0};              // cut short
  bytes image;
  std::string reason;
  // The third structure claims 30 bytes but has 4, so it is dropped. The first two, 8 and 6 bytes,
  // make the 14-byte table, and the import still succeeds.
  ASSERT_EQ(fw_from_dmi(legacy_entry(2, 7), table, &image, &reason), 0) << reason;
  bytes e = at(image, FW_SEGMENT, 31);
  EXPECT_EQ(sum(e, 0, 0x1F), 0);
  EXPECT_EQ(e[6], 2);
  EXPECT_EQ(e[7], 7);
  EXPECT_EQ(u16(e, 22), 14u);
  EXPECT_EQ(u16(e, 28), 2u);
  EXPECT_EQ(u16(e, 8), 8u);
  EXPECT_EQ(at(image, FW_TABLE_BASE, 14), bytes(table.begin(), table.begin() + 14));

  // A 64-bit entry point keeps its version; the end structure ends the table.
  bytes sm3(24, 0);
  std::memcpy(sm3.data(), "_SM3_", 5);
  sm3[7] = 3;
  sm3[8] = 2;
  // Type 127 ends the table after 6 bytes, so the type 1 structure behind it must not be copied.
  bytes with_end = {127, 4, 0, 0, 0, 0, 1, 4, 0, 0, 0, 0};
  ASSERT_EQ(fw_from_dmi(sm3, with_end, &image, &reason), 0) << reason;
  e = at(image, FW_SEGMENT, 31);
  EXPECT_EQ(e[6], 3);
  EXPECT_EQ(e[7], 2);
  EXPECT_EQ(u16(e, 22), 6u);

  EXPECT_EQ(fw_from_dmi(bytes(31, 0), table, &image, &reason), -1);
  EXPECT_EQ(reason, "no SMBIOS entry point");
  // A length of 3 is less than the 4-byte header, so no whole structure is found and the import
  // fails.
  EXPECT_EQ(fw_from_dmi(legacy_entry(2, 7), bytes{1, 3, 0, 0, 0, 0}, &image, &reason), -1);
  EXPECT_EQ(reason, "no whole SMBIOS structure");
}

TEST(fwimage, the_tool_writes_the_image_file) {
  test::test_root root;
  std::string tool = test::build_dir() + "/platform/dev/tvkfwimage";
  std::string fixture = "[smbios]\n[structure]\ntype = 127\n";
  ASSERT_TRUE(test::write_file(root / "/tmp/fw.txt", fixture));
  EXPECT_EQ(test::run_program({tool, root / "/tmp/fw.txt", root / "/dev/mem"}), 0);
  bytes want = build(fixture);
  EXPECT_EQ(test::read_file(root / "/dev/mem"), std::string(want.begin(), want.end()));

  ASSERT_TRUE(test::write_file(root / "/tmp/bad.txt", "[smbios]\n[structure]\n"));
  // The tool exits with 1 when its input is bad or cannot be read, and with 2 when arguments are
  // missing.
  EXPECT_EQ(test::run_program({tool, root / "/tmp/bad.txt", root / "/tmp/out"}), 1);
  EXPECT_EQ(test::run_program({tool, root / "/tmp/missing.txt", root / "/tmp/out"}), 1);
  EXPECT_EQ(test::run_program({tool}), 2);

  bytes entry = legacy_entry(2, 4);
  ASSERT_TRUE(test::write_file(root / "/tmp/dmi/smbios_entry_point", std::string(entry.begin(), entry.end())));
  // The explicit length keeps the NUL bytes, which would otherwise end the string after two
  // characters.
  ASSERT_TRUE(test::write_file(root / "/tmp/dmi/DMI", std::string("\x7f\x04\x00\x00\x00\x00", 6)));
  EXPECT_EQ(test::run_program({tool, "--dmi", root / "/tmp/dmi", root / "/tmp/dmi.img"}), 0);
  std::string img = test::read_file(root / "/tmp/dmi.img");
  bytes got(img.begin(), img.end());
  EXPECT_EQ(at(got, FW_TABLE_BASE, 6), (bytes{0x7F, 4, 0, 0, 0, 0}));
  EXPECT_EQ(test::run_program({tool, "--dmi", root / "/tmp/nodmi", root / "/tmp/x.img"}), 1);
}

}  // namespace
}  // namespace tvk
