// The identification, ROM, port and disk collectors on simulated servers.
#include "agents/stdeq/ident.h"

#include <cstring>
#include <filesystem>
#include <string>

#include "agentlib/agent/runtime.h"
#include "agentlib/files.h"
#include "agentlib/hw/smbios.h"
#include "agents/stdeq/misc.h"
#include "agents/stdeq/ports.h"
#include "agents/stdeq/reads.h"
#include "agents/stdeq/romdate.h"
#include "agents/stdeq/sinfo.h"
#include "agents/stdeq/stdeq.h"
#include "tests/agents/stdeq/stdeq_fixture.h"
#include "tests/support/stderr_capture.h"

namespace {

using stdeq_test::file_row;
using stdeq_test::hex;
using stdeq_test::row;
using stdeq_test::value_int;
using stdeq_test::value_raw;
using stdeq_test::value_text;

// The top of the ROM: family letter, number, type letters, the maker's signature, the date.
std::string rom_top(const std::string& date) {
  // The parts land at fixed addresses: "P" at 0xFFFE4, the number at 0xFFFE7, the type letters at
  // 0xFFFE8, "TORVEK" at 0xFFFEA and the date at 0xFFFF5. The number 0x1b is 27, which is why the
  // tests below expect "P27". A date longer than eight characters would push the closing zeros up.
  return "[region]\nbase = 0xFFFE4\ndata = \"P\" 00 00 1b \"NV\" \"TORVEK\" 00*5 \"" + date +
         "\" 00 00\n";
}
// The data area alone, with no top of the ROM: tests use it where the ROM date must be unreadable.
// The port collector fails when the area is one byte shorter.
const std::string bios_area = "[region]\nbase = 0x400\nsize = 0x101\n";

class stdeq_ident : public stdeq_test::stdeq_fixture {
 protected:
  // The collectors store into these rows, so tests call this before collecting. A failed ASSERT
  // leaves only this helper, and the test body goes on after it.
  void objects() {
    stdeq_format_dir();
    make_dirs(stdeq_dir, 1);
    ASSERT_EQ(misc_object(), 0);
    ASSERT_NE(sinfo_object(ROW_CREATE), nullptr);
  }
  // Firmware of the given parts; SMBIOS structures follow an "[smbios]" part.
  void machine(const std::string& parts) {
    // The order matters: the firmware text is replaced first, then the SMBIOS data is dropped and
    // searched for again, so that structures found in an earlier machine cannot answer for this
    // one.
    firmware(parts);
    free_smbios();
    find_smbios();
  }
  std::string sinfo_text(const char* name) { return value_text(sinfo, name); }
};

// The result is -1 when the text is earlier than the given date and 0 when it is equal or later. A
// two-digit year is compared as it stands, so 00 counts as earlier than 92, while a four-digit
// year is compared with 1900 + 92 = 1992.
TEST_F(stdeq_ident, rom_date_comparisons) {
  struct row {
    const char* text;
    int month, day, year;
    int result;
  } rows[] = {
      {"06/26/92", 6, 26, 92, 0},    // equal
      {"06/25/92", 6, 26, 92, -1},   // day smaller
      {"07/01/92", 6, 26, 92, 0},    // month larger
      {"12/31/91", 6, 26, 92, -1},   // year decides before month
      {"03/01/00", 6, 26, 92, -1},   // two-digit years as they stand
      {"06/26/1992", 6, 26, 92, 0},  // four digits against 1900 + year
      {"05/30/1992", 6, 26, 92, -1}, // the same year: month, then day
      {"06/27/1992", 6, 26, 92, 0},
      {"01/01/2000", 6, 26, 92, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(rom_date_before(r.text, r.month, r.day, r.year), r.result);
  }
}

// Here the sign tells the order: 1 for a ROM later than the given date, 0 for the same day, -1 for
// an earlier one. Two-digit years are again taken as they stand, so a ROM of 03/01/00 counts as
// older than 06/26/92.
TEST_F(stdeq_ident, rom_date_after_the_top_of_the_rom) {
  struct row {
    const char* date;
    int result;
  } rows[] = {{"06/27/92", 1}, {"06/26/92", 0}, {"05/30/93", 1}, {"03/01/00", -1}, {"12/31/91", -1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.date);
    machine(rom_top(r.date));
    EXPECT_EQ(rom_date_after(6, 26, 92), r.result);
  }
  // Without a readable date the result is -2, which keeps "unknown" apart from "earlier"; a caller
  // that only tests for a negative value would mix the two.
  machine(bios_area);
  EXPECT_EQ(rom_date_after(6, 26, 92), -2);
}

TEST_F(stdeq_ident, rom_date_text_prefers_the_sit_record) {
  // Eleven bytes hold the longest form, ten characters such as "11/02/2004" and the terminator.
  char text[11] = {};
  machine(rom_top("04/15/03"));
  ASSERT_EQ(rom_date_text(text), 0);
  EXPECT_STREQ(text, "04/15/03");
  // The record of type 128 holds month, day and a 16-bit year: 0b 02 2004 becomes "11/02/2004". It
  // wins although the ROM's own date is still readable, and its year has four digits where the
  // ROM's has two.
  machine(rom_top("04/15/03") + "[sit]\n[sit-record]\ntype = 128\ndata = 0b 02 u16:2004\n");
  ASSERT_EQ(rom_date_text(text), 0);
  EXPECT_STREQ(text, "11/02/2004");
  machine(bios_area);
  EXPECT_EQ(rom_date_text(text), -1);
}

// The stored date is seven bytes: the year with its high byte first, month, day and three zeros,
// so 07 D3 04 0F is 04/15/2003. In TKHCSM a first byte of 0 counts as no variable and leaves the
// date all zero. After a 1 come month, day and a signed year offset from 2000: 5c gives 2092 (08
// 2C) and ff, as -1, gives 1999 (07 CF). With those three bytes zero the ROM date is used instead.
// Flash support is 3 with a type 7 record or SMBIOS bit 11 (0x800).
TEST_F(stdeq_ident, radov_odiv_date_and_flash_rom) {
  struct row {
    const char* what;
    std::string rom;
    std::string firmware;
    std::vector<std::uint8_t> date;
    int flash;
  } rows[] = {
      {"no TKHCSM", "", rom_top("04/15/03"), {0, 0, 0, 0, 0, 0, 0}, 2},
      {"erased", "[variable TKHCSM]\nvalue = 00 FF FF FF\n", rom_top("04/15/03"), {0, 0, 0, 0, 0, 0, 0}, 2},
      {"ROM date, pivot 2000", "[variable TKHCSM]\nvalue = 01 00 00 00\n", rom_top("04/15/03"),
       {0x07, 0xD3, 4, 15, 0, 0, 0}, 1},
      {"ROM date, pivot 1900", "[variable TKHCSM]\nvalue = 01 00 00 00\n", rom_top("12/01/93"),
       {0x07, 0xC9, 12, 1, 0, 0, 0}, 1},
      {"ROM date of the SIT", "[variable TKHCSM]\nvalue = 01 00 00 00\n",
       rom_top("04/15/03") + "[sit]\n[sit-record]\ntype = 128\ndata = 02 03 u16:1999\n"
       "[sit-record]\ntype = 7\ndata = 04 00\n",
       {0x07, 0xCF, 2, 3, 0, 0, 0}, 3},
      {"the variable's bytes", "[variable TKHCSM]\nvalue = 01 05 1c 5c\n", rom_top("04/15/03"),
       {0x08, 0x2C, 5, 28, 0, 0, 0}, 1},  // 92 is not above the pivot
      {"signed year", "[variable TKHCSM]\nvalue = 01 05 1c ff\n", rom_top("04/15/03"),
       {0x07, 0xCF, 5, 28, 0, 0, 0}, 1},
      {"SMBIOS flash bit", "[variable TKHCSM]\nvalue = 01 05 1c 03\n",
       rom_top("04/15/03") + "[smbios]\nversion = 2.3\n[structure]\ntype = 0\n"
       "data = 01 02 u16:0xE000 03 0f u32:0x00000800 u32:0\n",
       {0x07, 0xD3, 5, 28, 0, 0, 0}, 3},
      {"SMBIOS without it", "",
       rom_top("04/15/03") + "[smbios]\nversion = 2.3\n[structure]\ntype = 0\n"
       "data = 01 02 u16:0xE000 03 0f u32:0x00000080 u32:0\n",
       {0, 0, 0, 0, 0, 0, 0}, 2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The fixture is restarted by hand, so no row or file of the previous case can satisfy this
    // one. TearDown comes first because the framework has already run SetUp, and the framework's
    // own TearDown then matches the last SetUp.
    TearDown();
    SetUp();
    rom("[variable TKHCIM]\nvalue = 10 00\n" + r.rom);
    machine(r.firmware);
    objects();
    EXPECT_EQ(collect_rom_date(), 0);
    EXPECT_EQ(value_raw(sinfo, "tvkSiRadovOdivRomDate"), r.date);
    EXPECT_EQ(value_int(sinfo, "tvkSiFlashRomSupport"), r.flash);
  }
}

TEST_F(stdeq_ident, system_rom_texts) {
  const std::string smbios =
      "[smbios]\nversion = 2.3\n[structure]\ntype = 0\ndata = 01 02 u16:0xE000 03 0f u32:0 u32:0\n"
      "string = \"Torvek\"\nstring = \"P27\"\nstring = \"04/15/2003\"\n"
      "[structure]\ntype = 193\ndata = 01 01\nstring = \"11/30/2002\"\n";
  // The second region writes over the start of the first, which supplies the rest of the 0x100
  // bytes. The zero after "data area" ends the stored text, so "after" must not show up.
  machine("[region]\nbase = 0x400\nsize = 0x100\n[region]\nbase = 0x400\ndata = \"data area\" 00 \"after\"\n" + rom_top("04/15/03") + smbios);
  objects();
  ASSERT_EQ(collect_system_rom(), 0);
  // The spacing is part of the expected text: two spaces stand before "Type" here, but one in the
  // redundant ROM's text, whose date comes from the type 193 structure.
  EXPECT_EQ(value_text(file_row("misc"), "tvkSeSysRomVer"), "P27, 04/15/2003,  Type NV");
  EXPECT_EQ(value_text(file_row("misc"), "tvkSeRedundantSysRomVer"), "P27, 11/30/2002, Type NV");
  EXPECT_EQ(value_text(file_row("misc"), "tvkSeBiosRomDataRaw"), "data area");

  // Without SMBIOS the ROM date; no redundant ROM.
  machine("[region]\nbase = 0x400\nsize = 0x100\n" + rom_top("04/15/03"));
  // The rows of the first run are still there, so the empty redundant text below shows that a new
  // run clears a value it no longer finds.
  ASSERT_EQ(collect_system_rom(), 0);
  EXPECT_EQ(value_text(file_row("misc"), "tvkSeSysRomVer"), "P27, 04/15/03,  Type NV");
  EXPECT_EQ(value_text(file_row("misc"), "tvkSeRedundantSysRomVer"), "");

  // An unreadable top of the ROM stores nothing.
  machine("[region]\nbase = 0x400\nsize = 0x100\n");
  // Failure comes before anything is stored: the version text of the previous run is still in the
  // row.
  EXPECT_EQ(collect_system_rom(), -1);
  EXPECT_EQ(value_text(file_row("misc"), "tvkSeSysRomVer"), "P27, 04/15/03,  Type NV");
}

// The product id is the low seven bits of CMOS byte 36: a1 gives 0x21. The name comes from SMBIOS
// when it has one, as product name, space and version, cut to 255 characters, so the 300 n's leave
// no room for the version. Otherwise the model table supplies it, with "Torvek Personal Computer"
// where the table has no name. For the board in slot 0, the last two id bytes 12 34 give the
// system id 0x1234, and an unreadable board leaves it 0.
TEST_F(stdeq_ident, product_name_sources) {
  const std::string system =
      "[smbios]\nversion = 2.3\n[structure]\ntype = 1\ndata = 01 02 03 04\nstring = \"Torvek\"\n"
      "string = \"" + std::string(300, 'n') + "\"\nstring = \"1.0-very-long\"\nstring = \"SER\"\n";
  struct row {
    const char* what;
    std::string cmos;
    std::string firmware;
    std::string rom;
    std::string name;
    int system_id;
    int product_id;
  } rows[] = {
      {"model table", "00*36 a1", bios_area, "", "Torvek ProServe DL580", 0, 0x21},
      {"empty model entry", "00*36 05", bios_area, "", "Torvek Personal Computer", 0, 5},
      {"SMBIOS name and version cut", "00*36 05", bios_area + system, "",
       std::string(255, 'n'), 0, 5},
      {"SMBIOS short", "00*36 00",
       bios_area + "[smbios]\nversion = 2.3\n[structure]\ntype = 1\ndata = 01 02 03 04\n"
       "string = \"Torvek\"\nstring = \"ProServe\"\nstring = \"2.0\"\n", "", "ProServe 2.0", 0, 0},
      {"board of the maker", "00*36 7f", bios_area, "[eisa-slot 0]\nid = 52 CB 12 34\n",
       "Torvek Personal Computer", 0x1234, 0x7F},
      {"board id unreadable", "00*36 7f", bios_area, "[eisa-slot 0]\nstatus = 0xEE\n",
       "Torvek Personal Computer", 0, 0x7F},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    TearDown();
    SetUp();
    cmos("[cmos]\ndata = " + r.cmos + "\n");
    rom("[variable TKHCIM]\nvalue = 10 00\n" + r.rom);
    machine(r.firmware);
    objects();
    EXPECT_EQ(collect_machine_id(), 0);
    EXPECT_EQ(sinfo_text("tvkSiProductName"), r.name);
    EXPECT_EQ(value_int(sinfo, "tvkSiSystemId"), r.system_id);
    EXPECT_EQ(value_int(sinfo, "tvkSiProductId"), r.product_id);
  }
  // Ten bytes of CMOS end before byte 36, so the collector fails. The capture must exist before
  // the call to catch its message.
  cmos("[cmos]\ndata = 00*10\n");
  tvk::test::stderr_capture err;
  EXPECT_EQ(collect_machine_id(), -1);
  EXPECT_NE(err.text().find("Machine ID From Configuration Memory\n"), std::string::npos);
}

// The ROM simulator offers "ROM42" in each case, so an empty result shows that the ROM call was
// not used. It needs both the "EISA" mark and a late enough ROM date, and the enclosure's serial
// number, string 2 of its structure, goes before it. Where one region holds mark and ROM top, the
// seven zeros after "EISA" put "P" at 0xFFFD9 + 4 + 7 = 0xFFFE4, as in rom_top.
TEST_F(stdeq_ident, serial_number_of_the_enclosure_or_the_rom) {
  const std::string eisa = "[region]\nbase = 0xFFFD9\ndata = \"EISA\"\n";
  struct row {
    const char* what;
    std::string firmware;
    std::string serial;
  } rows[] = {
      {"enclosure", bios_area + rom_top("04/15/03") + eisa +
           "[smbios]\nversion = 2.3\n[structure]\ntype = 3\ndata = 01 17 00 02 00\n"
           "string = \"Torvek\"\nstring = \"ENC1\"\n", "ENC1"},
      {"ROM call on a late ROM", bios_area + "[region]\nbase = 0xFFFD9\ndata = \"EISA\" 00*7 "
           "\"P\" 00 00 1b \"NV\" \"TORVEK\" 00*5 \"06/27/92\" 00 00\n", "ROM42"},
      {"ROM dated 00 is early", bios_area + "[region]\nbase = 0xFFFD9\ndata = \"EISA\" 00*7 "
           "\"P\" 00 00 1b \"NV\" \"TORVEK\" 00*5 \"03/01/00\" 00 00\n", ""},
      {"not EISA", bios_area + rom_top("06/27/99"), ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    TearDown();
    SetUp();
    cmos("[cmos]\ndata = 00*40\n");
    rom("[variable TKHCIM]\nvalue = 10 00\n[serial]\ntext = \"ROM42\"\n");
    machine(r.firmware);
    objects();
    // There is no separate serial number collector: the machine id collector stores it as well,
    // which is why CMOS must be readable here.
    EXPECT_EQ(collect_machine_id(), 0);
    EXPECT_EQ(sinfo_text("tvkSiSysSerialNum"), r.serial);
  }
}

TEST_F(stdeq_ident, service_number_keyboard_and_cmos) {
  rom("[variable TKHCIM]\nvalue = 10 00\n[variable TKHSRV]\nvalue = \"SVC-77\"\n");
  // The first region ends at 0x495, so the keyboard byte at 0x496 comes from the second one. Its
  // bit 0x10 decides: 10 means the enhanced keyboard, while ef, each bit but that one, means the
  // AT-compatible one.
  machine("[region]\nbase = 0x400\nsize = 0x96\n[region]\nbase = 0x496\ndata = 10\n");
  cmos("[cmos]\ndata = 01 02 03 00*35 aa bb\n");  // 40 bytes: 40-63 unreadable
  objects();
  EXPECT_EQ(collect_service_number(), 0);
  EXPECT_EQ(sinfo_text("tvkSiSysServiceNum"), "SVC-77");
  EXPECT_EQ(collect_keyboard(), 0);
  EXPECT_EQ(value_text(file_row("misc"), "tvkSeKeyboardDesc"), "101-Key Enhanced Keyboard");
  EXPECT_EQ(collect_isa_cmos(), 0);
  std::vector<std::uint8_t> bytes = value_raw(file_row("misc"), "tvkSeIsaCmosRaw");
  // The row holds 64 bytes even when fewer can be read, and the collector still returns 0. Of the
  // unreadable bytes, 40 to 54 are expected as 0 and 55 to 63 as 0xFF.
  ASSERT_EQ(bytes.size(), 64u);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[38], 0xAA);
  EXPECT_EQ(bytes[39], 0xBB);
  for (int i = 40; i < 55; ++i) EXPECT_EQ(bytes[i], 0) << i;
  for (int i = 55; i < 64; ++i) EXPECT_EQ(bytes[i], 0xFF) << i;

  machine("[region]\nbase = 0x496\ndata = ef\n");
  // The variable TKHSRV is gone now, so the service number stored above must be replaced by an
  // empty text.
  rom("[variable TKHCIM]\nvalue = 10 00\n");
  EXPECT_EQ(collect_keyboard(), 0);
  EXPECT_EQ(value_text(file_row("misc"), "tvkSeKeyboardDesc"), "AT-Compatible Keyboard");
  EXPECT_EQ(collect_service_number(), 0);
  EXPECT_EQ(sinfo_text("tvkSiSysServiceNum"), "");
  // This area ends at 0x40F, so the keyboard byte cannot be read: that is an error, not the
  // AT-compatible default.
  machine("[region]\nbase = 0x400\nsize = 0x10\n");
  EXPECT_EQ(collect_keyboard(), -1);
}

// Rows are numbered by the ports found, while the description keeps the port's own number: COM3 is
// serial.2 and LPT2 is parallel.1. An address of 0 means no port, except for COM1, which is listed
// even at 0. The seven words and 243 zeros make up the 0x101 bytes the collector needs.
TEST_F(stdeq_ident, serial_and_parallel_ports) {
  // COM1 0, COM2 missing, COM3 0x3E8; LPT1 0, LPT2 0x278.
  machine("[region]\nbase = 0x400\ndata = u16:0 u16:0 u16:0x3E8 u16:0 u16:0 u16:0x278 u16:0 00*243\n");
  objects();
  ASSERT_EQ(collect_ports(), 0);
  EXPECT_EQ(value_text(file_row("serial.1"), "tvkSeSerialPortDesc"), "COM1 (Address 0x0)");
  EXPECT_EQ(value_text(file_row("serial.2"), "tvkSeSerialPortDesc"), "COM3 (Address 0x3E8)");
  EXPECT_EQ(value_int(file_row("serial.2"), "tvkSeSerialPortIndex"), 2);
  EXPECT_EQ(value_int(file_row("serial.2"), "tvkSeSerialPortAddr"), 0x3E8);
  EXPECT_FALSE(stdeq_file_exists("serial.3"));
  EXPECT_EQ(value_text(file_row("parallel.1"), "tvkSeParallelPortDesc"), "LPT2 (Address 0x278)");
  EXPECT_FALSE(stdeq_file_exists("parallel.2"));
}

// The addresses themselves are readable here, yet the collector fails and creates no row, so a
// short area never leaves a partial list.
TEST_F(stdeq_ident, ports_need_the_whole_data_area) {
  machine("[region]\nbase = 0x400\nsize = 0x100\n");  // one byte short
  objects();
  EXPECT_EQ(collect_ports(), -1);
  EXPECT_FALSE(stdeq_file_exists("serial.1"));
}

// CMOS byte 16 holds the first drive in its high nibble and the second in its low one. The stored
// type is the nibble plus one, so 34 gives 4 and 5, and a 0 nibble is no drive. Rows are numbered
// without gaps: in 05 the second drive becomes row 0.
TEST_F(stdeq_ident, diskettes) {
  struct row {
    const char* byte;
    std::vector<int> types;  // of rows 0, 1
  } rows[] = {{"40", {5}}, {"34", {4, 5}}, {"05", {6}}, {"00", {}}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.byte);
    TearDown();
    SetUp();
    cmos(std::string("[cmos]\ndata = 00*16 ") + r.byte + "\n");
    objects();
    EXPECT_EQ(collect_diskettes(), 0);
    for (std::size_t n = 0; n < 2; ++n) {
      std::string file = "floppyDisk." + std::to_string(n);
      ASSERT_EQ(stdeq_file_exists(file), n < r.types.size());
      if (n < r.types.size()) {
        EXPECT_EQ(value_int(file_row(file), "tvkSeFloppyDiskIndex"), static_cast<int>(n));
        EXPECT_EQ(value_int(file_row(file), "tvkSeFloppyDiskType"), r.types[n]);
      }
    }
  }
}

// Each table entry takes 16 bytes, so type n starts at 0xFE401 + (n - 1) * 16, and the 704 zeros
// are the 44 entries from 3 to 46. The capacity is in whole megabytes of 512-byte sectors, rounded
// down: 615 * 4 * 17 = 41820 sectors, divided by 2048, gives 20.
TEST_F(stdeq_ident, fixed_disks_and_their_parameters) {
  // Entries 1, 2 and 47 of the ROM's table: cylinders, heads, sectors at 14.
  std::string table = "[region]\nbase = 0xFE401\ndata = u16:306 04 00*11 11 00 u16:615 04 00*11 11 00 "
                      "00*704 u16:1024 10 00*11 3f 00\n";
  machine(table);
  // Controller 1: disk 1 type 0xF (byte 0x19 = 47), disk 2 type 2; controller 2: disk 2 type 1.
  cmos("[cmos]\ndata = 00*18 f2 00*6 2f 00 00 01\n");
  objects();
  ASSERT_EQ(collect_fixed_disks(), 0);
  struct row {
    int number, type, cylinders, heads, sectors, capacity;
  } rows[] = {{0, 47, 1024, 16, 63, 504}, {1, 2, 615, 4, 17, 20}, {3, 1, 306, 4, 17, 10}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.number);
    OBJECT_T* disk = file_row("fixedDisk." + std::to_string(r.number));
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(value_int(disk, "tvkSeFixedDiskIndex"), r.number);
    EXPECT_EQ(value_int(disk, "tvkSeFixedDiskType"), r.type);
    EXPECT_EQ(value_int(disk, "tvkSeFixedDiskCyls"), r.cylinders);
    EXPECT_EQ(value_int(disk, "tvkSeFixedDiskHeads"), r.heads);
    EXPECT_EQ(value_int(disk, "tvkSeFixedDiskSectors"), r.sectors);
    EXPECT_EQ(value_int(disk, "tvkSeFixedDiskCapacity"), r.capacity);
  }
  // Unlike diskettes, disk numbers follow the position, two to a controller, so the missing first
  // disk of controller 2 leaves a gap at 2.
  EXPECT_FALSE(stdeq_file_exists("fixedDisk.2"));

  // A type the table lacks ends the collector; the rows before stay.
  TearDown();
  SetUp();
  machine(table);
  // Disk 0 has type 2, which is in the table. Byte 27 gives disk 2 the type 5, whose entry lies in
  // the zero-filled stretch.
  cmos("[cmos]\ndata = 00*18 20 00*8 05 00\n");
  objects();
  EXPECT_EQ(collect_fixed_disks(), -1);
  EXPECT_TRUE(stdeq_file_exists("fixedDisk.0"));
  EXPECT_FALSE(stdeq_file_exists("fixedDisk.2"));
}

// The ports come first, 12 and 3a giving "TVK123a", and ff there counts as no answer. Next is the
// type 195 string, where the five characters after "$0B7A" are used. The memory signature 24 0b 7a
// comes last, its next two bytes 34 12 printed in that order. A type 195 string without the mark
// still ends the search: that case also has the signature in memory, yet its id stays empty.
TEST_F(stdeq_ident, server_system_id_sources_in_order) {
  const std::string eisa = "[region]\nbase = 0xFFFD9\ndata = \"EISA\"\n";
  const std::string c82 = "[port 0xC82]\nread = 12\n[port 0xC83]\nread = 3a\n";
  const std::string server_id =
      "[smbios]\nversion = 2.3\n[structure]\ntype = 195\ndata = 01\nstring = \"$0B7A0123456789\"\n";
  const std::string vendor = "[region]\nbase = 0xC8000\nsize = 0x28000\ndata = 24 0b 7a 34 12\n";
  struct row {
    const char* what;
    std::string firmware;
    std::string port_file;  // empty: no port file
    std::string id;
  } rows[] = {
      {"ports", bios_area + server_id, c82, "TVK123a"},
      {"ports all ones fall to SMBIOS", bios_area + server_id, "[port 0xC82]\nread = ff\n", "TVK01234"},
      {"SMBIOS without the mark", bios_area + vendor +
           "[smbios]\nversion = 2.3\n[structure]\ntype = 195\ndata = 01\nstring = \"ABC\"\n", "", ""},
      {"vendor signature", bios_area + vendor, "", "TVK3412"},
      {"nothing", bios_area, "", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    TearDown();
    SetUp();
    // Removing the file makes the port reads fail altogether, which is a different case from ports
    // that answer ff.
    if (r.port_file.empty())
      std::filesystem::remove(root_ / "/dev/port");
    else
      ports(r.port_file);
    machine(r.firmware);
    objects();
    tvk::test::stderr_capture err;
    EXPECT_EQ(collect_server_system_id(), 0);
    EXPECT_EQ(sinfo_text("tvkSiServerSystemId"), r.id);
  }
}

// Strings without the "Product ID: " prefix are skipped, the prefix is not stored, and the first
// match wins, so "other" must not replace "123456-B21".
TEST_F(stdeq_ident, system_product_id_from_the_oem_strings) {
  machine(bios_area + "[smbios]\nversion = 2.3\n[structure]\ntype = 11\ndata = 03\n"
          "string = \"Board 7\"\nstring = \"Product ID: 123456-B21\"\nstring = \"Product ID: other\"\n");
  objects();
  EXPECT_EQ(collect_system_product_id(), 0);
  EXPECT_EQ(sinfo_text("tvkSiSysProductId"), "123456-B21");
}

}  // namespace
