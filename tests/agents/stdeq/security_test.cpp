// Security features, port and disk controls on scripted I/O ports, USB rows and the form
// factor.
#include "agents/stdeq/security.h"

#include <string>

#include "agentlib/agent/runtime.h"
#include "agentlib/files.h"
#include "agentlib/hw/smbios.h"
#include "agents/stdeq/misc.h"
#include "agents/stdeq/sinfo.h"
#include "agents/stdeq/stdeq.h"
#include "tests/agents/stdeq/stdeq_fixture.h"
#include "tests/support/stderr_capture.h"

namespace {

using stdeq_test::value_int;

// The region has a range and no data: 0x101 bytes from 0x400, so its last address is 0x500.
const std::string bios_area = "[region]\nbase = 0x400\nsize = 0x101\n";
// A ROM of 1998: two-digit years compare as they stand, so a later one counts as older.
const std::string rom_top =
    "[region]\nbase = 0xFFFE4\ndata = \"P\" 00 00 1b \"NV\" \"TORVEK\" 00*5 \"04/15/98\" 00 00\n";
// The four bytes end at 0xFFFDC, below the base of rom_top at 0xFFFE4, so both regions can stand
// in one firmware text without overlapping.
const std::string eisa = "[region]\nbase = 0xFFFD9\ndata = \"EISA\"\n";
const std::string cim_clear = "[variable TKHCIM]\nvalue = 10 00\n";

// CMOS with the machine id (0x24), the security byte (0x13), the diskette control (0x29)
// and the quick-blank byte (0x2C).
std::string cmos_of(int id, int security, int diskette = 0, int blank = 0) {
  // The repeat counts are decimal and place the bytes: 19 zeros fill 0x00 to 0x12, so the security
  // byte lands at 0x13; 16 more bring the id to 0x24, and so on up to 64 bytes in total. The
  // format therefore takes the security byte before the id, the reverse of the parameter order.
  char text[200];
  std::snprintf(text, sizeof text, "[cmos]\ndata = 00*19 %02x 00*16 %02x 00*4 %02x 00*2 %02x 00*19\n",
                security, id, diskette, blank);
  return text;
}

// A case first scripts its machine (firmware, ROM variables, CMOS, ports), then calls objects(),
// then runs the collector, which leaves its results in the live sinfo object. The last two steps
// cannot be swapped, because attribute() and the product id set by some tests need sinfo to exist.
class stdeq_security : public stdeq_test::stdeq_fixture {
 protected:
  // The search for the SMBIOS table has to follow both the new firmware and the release of the old
  // table, or a case would be judged on the structures of the one before it.
  void machine(const std::string& parts) {
    firmware(parts);
    free_smbios();
    find_smbios();
  }
  // The directory is named and made before the objects that keep their row files in it. A failed
  // ASSERT leaves just this helper, not the calling test.
  void objects() {
    stdeq_format_dir();
    make_dirs(stdeq_dir, 1);
    ASSERT_EQ(misc_object(), 0);
    ASSERT_NE(sinfo_object(ROW_CREATE), nullptr);
  }
  // The file that scripts the port reads also receives the "written =" lines, which is how a test
  // sees what was sent to a port.
  std::string port_file() const { return tvk::test::read_file(root_ / "/dev/port"); }
  int attribute(const char* name) { return value_int(sinfo, name); }
  // Several table rows share one TEST_F, so GoogleTest does not renew the fixture between them.
  // Running the pair by hand keeps the files and objects of one row out of the next.
  void fresh() {
    TearDown();
    SetUp();
  }
};

TEST_F(stdeq_security, feature_sources) {
  // The expected numbers read 1 for a feature the machine lacks, 2 for off and 3 for on. In the
  // first row 0x05 has bits 0 and 2 set, so password and quick lock are 3 and server mode (bit 1)
  // is 2. Diskette boot is inverted: bit 3 is clear and gives 3, while 0x08 in the second row
  // gives 2.
  struct row {
    const char* what;
    std::string firmware;
    std::string cmos;
    int password, server_mode, lock, boot, blank;
  } rows[] = {
      // Id 0x21: all five features; security byte bits 0 and 2, quick blank bit 5.
      {"models table", bios_area + rom_top, cmos_of(0x21, 0x05, 0, 0x20), 3, 2, 3, 3, 3},
      {"diskette boot inverted", bios_area + rom_top, cmos_of(0x21, 0x08), 2, 2, 2, 2, 2},
      {"id missing: every feature", bios_area + rom_top, cmos_of(0x40, 0x00), 2, 2, 2, 3, 2},
      {"two features", bios_area + rom_top, cmos_of(0x08, 0x03), 3, 3, 1, 1, 1},
      {"SIT record 5", bios_area + rom_top + "[sit]\n[sit-record]\ntype = 5\ndata = 02 00 00 00\n",
       cmos_of(0x21, 0x02), 1, 3, 1, 1, 1},
      // 0x13 before 08/03/92 keeps only the password.
      {"early ROM", bios_area + "[region]\nbase = 0xFFFE4\ndata = \"P\" 00 00 1b \"NV\" \"TORVEK\" "
       "00*5 \"07/01/92\" 00 00\n", cmos_of(0x13, 0x07), 3, 1, 1, 1, 1},
      {"ROM older than 05/15/90", bios_area + "[region]\nbase = 0xFFFE4\ndata = \"P\" 00 00 1b "
       "\"NV\" \"TORVEK\" 00*5 \"01/01/90\" 00 00\n", cmos_of(0x21, 0x07), 3, 3, 1, 1, 1},
      // 198: 0x08 is the quick blank, 0x10 the quick lock.
      {"SMBIOS 198", bios_area + rom_top + "[smbios]\nversion = 2.3\n[structure]\ntype = 198\n"
       "data = u16:0x0011\n", cmos_of(0x21, 0x07), 3, 1, 3, 1, 1},
  };
  // In "SIT record 5" the id 0x21 alone would give five features, but the record's mask 02 leaves
  // server mode alone, so the other four are 1. In "SMBIOS 198" the word 0x0011 has the password
  // and quick lock bits, and the CMOS byte 0x07 then turns both on.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fresh();
    machine(r.firmware);
    cmos(r.cmos);
    objects();
    EXPECT_EQ(security_features(), 0);
    EXPECT_EQ(attribute("tvkSiPowerOnPassword"), r.password);
    EXPECT_EQ(attribute("tvkSiNetServerMode"), r.server_mode);
    EXPECT_EQ(attribute("tvkSiQuickLockPassword"), r.lock);
    EXPECT_EQ(attribute("tvkSiDisketteBootControl"), r.boot);
    EXPECT_EQ(attribute("tvkSiQuickBlank"), r.blank);
  }
}

TEST_F(stdeq_security, unreadable_cmos_keeps_the_initial_values) {
  machine(bios_area + rom_top);
  // Nineteen bytes end at offset 0x12, so the machine id at 0x24 cannot be read.
  cmos("[cmos]\ndata = 00*19\n");
  objects();
  // Capturing starts after objects(), so the text searched comes from security_features() alone.
  tvk::test::stderr_capture err;
  EXPECT_EQ(security_features(), -1);
  EXPECT_NE(err.text().find("Machine ID From Configuration Memory\n"), std::string::npos);
  EXPECT_EQ(attribute("tvkSiPowerOnPassword"), 1);
  EXPECT_EQ(attribute("tvkSiSerialPortAControl"), 1);
}

TEST_F(stdeq_security, controller_kinds_on_scripted_ports) {
  // The text starts at byte 35 of the function record. Kind 5 uses this slot and expects the fixed
  // disk at 3; kind 6 has "MSD,OTHER" at the same place and expects 2.
  const std::string slot0 =
      "[eisa-slot 0]\nfunctions = 1\nid = 52 CB 12 34\n[eisa-function 0.0]\nrecord = 00*35 \"MSD,DSKCTL;CTL\"\n";
  struct row {
    const char* what;
    int product;
    std::string ports;
    std::string rom;
    int serial_a, serial_b, parallel, diskette, fixed;
    std::vector<std::string> written;  // "[port P]" and its written bytes, in file order
  } rows[] = {
      {"kind 1", 0x0011,
       "[port 0xC94]\nread = a5\n[port 0xC9B]\nread = 01 00\n[port 0xDC94]\nread = 37\n"
       "[port 0xDC9B]\nread = 00\n[port 0xC9A]\nread = 00\n[port 0xC98]\nread = 01\n"
       "[port 0xC99]\nread = 00\n", "", 3, 2, 2, 3, 2,
       {"[port 0xC94]", "written = a1 a2 a3", "[port 0xDC94]", "written = 31"}},
      {"kind 2, no second unit", 0x0021,
       "[port 0xC94]\nread = a5\n[port 0xC9B]\nread = 00 01\n[port 0xDC94]\nread = ff\n"
       "[port 0xC9A]\nread = 01\n[port 0xC99]\nread = 01\n", "", 2, 1, 3, 1, 3,
       {"[port 0xC94]", "written = a0 a2 a3"}},
      {"kind 5", 0x0041, "[port 0x398]\nread = 80 ff 00\n[port 0x399]\nread = 02 04 00\n", slot0,
       3, 3, 2, 3, 3, {"[port 0x398]", "written = 80 80 00"}},
      {"kind 6", 0x0061, "[port 0x15D]\nread = 01 00 01\n",
       "[eisa-slot 0]\nfunctions = 1\n[eisa-function 0.0]\nrecord = 00*35 \"MSD,OTHER\"\n", 3, 2, 3,
       3, 2, {"[port 0x15D]", "written = 06 05 04", "[port 0x15C]", "written = 07 30 07 30 07 30"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fresh();
    rom(cim_clear + r.rom);
    machine(bios_area + rom_top + eisa);
    cmos(cmos_of(0x21, 0x00, 0x10));
    ports(r.ports);
    objects();
    // The product id selects the controller kind, so it must be stored after objects() has created
    // sinfo and before the collector reads it.
    item_set_i32(&object_items(sinfo)[SINFO_SYSTEM_ID], r.product);
    EXPECT_EQ(security_features(), 0);
    EXPECT_EQ(attribute("tvkSiSerialPortAControl"), r.serial_a);
    EXPECT_EQ(attribute("tvkSiSerialPortBControl"), r.serial_b);
    EXPECT_EQ(attribute("tvkSiParallelPortControl"), r.parallel);
    EXPECT_EQ(attribute("tvkSiFloppyDiskControl"), r.diskette);
    EXPECT_EQ(attribute("tvkSiFixedDiskControl"), r.fixed);
    std::string file = port_file();
    // The search position carries over from one text to the next, so a "written" line has to
    // follow the port header listed before it. Once a text is missing, the position is npos and
    // the later ones fail too.
    std::size_t at = 0;
    for (const auto& text : r.written) {
      at = file.find(text, at);
      EXPECT_NE(at, std::string::npos) << text << "\n" << file;
    }
  }
}

// The byte 0x15 is 10101 in binary, and the five controls come out as 3, 2, 3, 2, 3. The ports are
// scripted as well, so the test shows that the structure takes precedence over the controller.
TEST_F(stdeq_security, port_controls_of_smbios_194_win) {
  rom(cim_clear);
  machine(bios_area + rom_top + eisa + "[smbios]\nversion = 2.3\n[structure]\ntype = 194\ndata = 15\n");
  cmos(cmos_of(0x21, 0x00));
  ports("[port 0xC94]\nread = a5\n[port 0xC9B]\nread = 00\n[port 0xDC94]\nread = 30\n"
        "[port 0xC9A]\nread = 00\n");
  objects();
  item_set_i32(&object_items(sinfo)[SINFO_SYSTEM_ID], 0x0011);
  EXPECT_EQ(security_features(), 0);
  EXPECT_EQ(attribute("tvkSiSerialPortAControl"), 3);
  EXPECT_EQ(attribute("tvkSiSerialPortBControl"), 2);
  EXPECT_EQ(attribute("tvkSiParallelPortControl"), 3);
  EXPECT_EQ(attribute("tvkSiFloppyDiskControl"), 2);
  EXPECT_EQ(attribute("tvkSiFixedDiskControl"), 3);
}

TEST_F(stdeq_security, io_chip_probe) {
  struct row {
    const char* what;
    std::string ports;
    int kind;
  } rows[] = {{"table", "", 6},  // product 0x0061 needs no port
              {"no controller", "[port 0xC94]\nread = ff\n", 0},
              {"signature BC", "[port 0xC94]\nread = bc\n", 0},
              {"kind 4", "[port 0xC94]\nread = 51 54\n", 4},
              {"kind 3", "[port 0xC94]\nread = 51 53\n", 3}};
  // An empty script doubles as the mark for the product the table knows, 0x0061; the others pass
  // 0x7777 and are told apart by port 0xC94. There a first byte of 51 is not enough: the second
  // decides between kind 4 (54) and kind 3 (53).
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ports(r.ports);
    EXPECT_EQ(io_chip_kind(r.ports.empty() ? 0x0061 : 0x7777), r.kind);
  }
}

TEST_F(stdeq_security, usb_rows_with_legacy_support) {
  // The last byte is the port type, where 0x10 means USB. Two of the three connectors match, hence
  // usb.1 and usb.2 but no usb.3.
  const std::string connectors =
      "[structure]\ntype = 8\ndata = 00 00 00 00 10\n[structure]\ntype = 8\ndata = 00 00 00 00 09\n"
      "[structure]\ntype = 8\ndata = 00 00 00 00 10\n";
  for (int legacy : {0, 1}) {
    SCOPED_TRACE(legacy);
    fresh();
    // The final byte of the type 0 data is the one under test: 02 sets the USB legacy bit, 01 sets
    // a different bit and must produce no rows.
    machine(bios_area + rom_top + "[smbios]\nversion = 2.3\n[structure]\ntype = 0\n"
            "data = 01 02 u16:0xE000 03 0f u32:0 u32:0 " + (legacy ? "02" : "01") + "\n" + connectors);
    cmos(cmos_of(0x21, 0x00));
    objects();
    EXPECT_EQ(security_features(), 0);
    EXPECT_EQ(stdeq_file_exists("usb.1"), legacy == 1);
    EXPECT_EQ(stdeq_file_exists("usb.2"), legacy == 1);
    EXPECT_FALSE(stdeq_file_exists("usb.3"));
    if (legacy == 1) {
      EXPECT_EQ(value_int(stdeq_test::file_row("usb.2"), "tvkSeUSBPortType"), 2);
    }
  }
}

TEST_F(stdeq_security, form_factor_sources) {
  // The rows fix the precedence: the enclosure, then bit 0 of TKHCIM, then SIT record 7, then 1.
  // "Enclosure tower" shows the first step, giving 5 although 11 00 has bit 0 set. For the lock
  // bit, 0x97 without its top bit is 0x17, or 23, which gives 7.
  struct row {
    const char* what;
    std::string firmware;
    std::string cim;
    int form_factor;
  } rows[] = {
      {"enclosure with its lock bit", "[smbios]\nversion = 2.3\n[structure]\ntype = 3\n"
       "data = 01 97\n", "11 00", 7},
      {"enclosure tower", "[smbios]\nversion = 2.3\n[structure]\ntype = 3\ndata = 01 07\n", "11 00", 5},
      {"TKHCIM bit 0", "[sit]\n[sit-record]\ntype = 7\ndata = 00 00 04\n", "11 00", 7},
      {"SIT record 7", "[sit]\n[sit-record]\ntype = 7\ndata = 00 00 04\n", "10 00", 4},
      {"SIT code out of range", "[sit]\n[sit-record]\ntype = 7\ndata = 00 00 09\n", "10 00", 1},
      {"nothing", "", "10 00", 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fresh();
    rom("[variable TKHCIM]\nvalue = " + r.cim + "\n");
    machine(bios_area + rom_top + r.firmware);
    objects();
    EXPECT_EQ(collect_form_factor(), 0);
    EXPECT_EQ(attribute("tvkSiFormFactor"), r.form_factor);
  }
}

}  // namespace
