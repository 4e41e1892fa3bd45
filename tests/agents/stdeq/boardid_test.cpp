// Lookups in the board identification database: sections, keys as prefixes, the company
// fallback, machines, PCI classes and special devices, and a missing database.
#include "agents/stdeq/boardid.h"

#include <gtest/gtest.h>

#include <string>

#include "agentlib/agent/runtime.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_root.h"

namespace {

// The order of the lines is part of the data, since a lookup takes the first line that matches.
// TVK0710 stands before TVK07, so the shorter key still finds the system board, and the FF
// catch-all stands before class 03, so that class cannot reach its own line. Inserting or sorting
// lines changes results further down.
constexpr const char* database =
    "# a comment line begins with no section\n"
    "BOARD TVK0710 Torvek System Board\n"
    "BOARD TVK07 Short Key Board\n"
    "BOARDS TVK3011 Array Controller, of a section named longer\n"
    "BOARD  VXN1101,,  Spaced and punctuated\n"
    " BOARD TVK9999 not in the first column\n"
    "COMPANY TVK Torvek\n"
    "COMPANY VXN Vexon Systems\n"
    "MACHINE EISA TVK0710 TVK0601 Vistrel 6000 (2 processors)\n"
    "MACHINE EISA TVK0510 TVK???? Vistrel 4000\n"
    "PCICLASS 01 00 00 SCSI Bus Controller\n"
    "pciclass 01 ?? Mass Storage Controller\n"
    "PCICLASS 02 00 00 Ethernet Controller\n"
    "PCICLASS 0c 03 10 USB Controller (OHCI)\n"
    "PCICLASS FF ?? ?? Other Device\n"
    "PCICLASS 03 00 00 never reached: the catch-all comes first\n"
    "PCISPECIAL 0E11a0f7 PCI Hot Plug Controller\n"
    "BOARD TVK5000 last line without its newline, which loses its last character";

class boardid : public ::testing::Test {
 protected:
  // The message for a missing database begins with prog_name, so it has to be set here. The file
  // is written below root_, while set_boardid_file gets the path as the agent sees it, without the
  // root.
  void SetUp() override {
    prog_name = "tvgstdeqd";
    ASSERT_TRUE(tvk::test::write_file(root_ / "/etc/boards.txt", database));
    set_boardid_file("/etc/boards.txt");
  }
  tvk::test::test_root root_;
};

// A null result becomes a visible word, because building a std::string from a null pointer is
// undefined.
std::string text(const char* result) { return result ? result : "<none>"; }

TEST_F(boardid, lookups_by_section_and_keys) {
  struct row {
    const char* section;
    const char* key1;
    const char* key2;
    const char* key3;
    const char* result;
  } rows[] = {
      {"BOARD", "TVK0710", nullptr, nullptr, "Torvek System Board"},
      {"BOARD", "TVK07", nullptr, nullptr, "Torvek System Board"},  // a key prefix of a word
      {"BOARD", "TVK3011", nullptr, nullptr, "Array Controller, of a section named longer"},
      {"BOARD", "VXN1101", nullptr, nullptr, "Spaced and punctuated"},
      {"BOARD", "tvk0710", nullptr, nullptr, "<none>"},  // case-sensitive
      {"BOARD", "TVK9999", nullptr, nullptr, "<none>"},
      {"BOARD", "TVK5000", nullptr, nullptr,
       "last line without its newline, which loses its last characte"},
      {"COMPANY", "VXN", nullptr, nullptr, "Vexon Systems"},
      {"MACHINE", "EISA", "TVK0710", "TVK0601", "Vistrel 6000 (2 processors)"},
      {"MACHINE", "EISA", "TVK0710", "TVK0602", "<none>"},
      {"MACHINE", "EISA", "TVK0510", "QRA1234", "Vistrel 4000"},  // TVK???? matches any
      {"MACHINE", "EISA", "TVK0510", nullptr, "TVK???? Vistrel 4000"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.section) + " " + r.key1);
    EXPECT_EQ(text(boardid_lookup(r.section, r.key1, r.key2, r.key3)), r.result);
  }
}

TEST_F(boardid, board_names_and_the_company_fallback) {
  // found is 1 only for an entry of the board itself. Otherwise the first three letters select the
  // COMPANY line, so vxn2202 becomes "VXN2202 - Vexon Systems", and an id of an unlisted company
  // comes back alone.
  struct row {
    const char* id;
    const char* name;
    int found;
  } rows[] = {
      {"tvk0710", "Torvek System Board", 1},  // upper-cased first
      {"TVK0601", "TVK0601 - Torvek", 0},
      {"vxn2202", "VXN2202 - Vexon Systems", 0},
      {"QRA1234", "QRA1234", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    // Seven characters and the NUL fill the array exactly; a longer id in the table would be cut.
    char id[8];
    std::snprintf(id, sizeof id, "%s", r.id);
    // Starts at neither expected value, so a call that leaves it unset fails the check.
    int found = -1;
    EXPECT_EQ(text(board_name("BOARD", id, &found)), r.name);
    EXPECT_EQ(found, r.found);
  }
  // Both ids must match for a machine name. With TVK0999 no line fits, and the answer falls back
  // to the company of the first id.
  EXPECT_EQ(text(machine_name("TVK0710", "TVK0601")), "Vistrel 6000 (2 processors)");
  EXPECT_EQ(text(machine_name("TVK0710", "TVK0999")), "TVK0710 - Torvek");
  EXPECT_EQ(text(machine_name("QRA1234", "TVK0601")), "QRA1234");
}

TEST_F(boardid, pci_classes) {
  struct row {
    const char *klass, *subclass, *interface;
    int size;
    int result;
    const char* text;
  } rows[] = {
      {"01", "00", "00", 80, 0, "SCSI Bus Controller"},
      {"01", "04", "00", 80, 0, "Mass Storage Controller"},  // "??", any subclass
      {"02", "00", "00", 80, 0, "Ethernet Controller"},
      {"0c", "03", "10", 80, 0, "USB Controller (OHCI)"},    // both sides upper-cased
      {"02", "80", "00", 80, 0, "Other Device"},             // "FF" takes what is left
      {"03", "00", "00", 80, 0, "Other Device"},
      {"02", "00", "00", 9, 0, "Ethernet"},                  // cut to size - 1
      {"02", "00", "00", 0, 0, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.klass) + r.subclass + r.interface + " " + std::to_string(r.size));
    char klass[3], subclass[3], interface[3];
    std::snprintf(klass, sizeof klass, "%s", r.klass);
    std::snprintf(subclass, sizeof subclass, "%s", r.subclass);
    std::snprintf(interface, sizeof interface, "%s", r.interface);
    // Being empty beforehand, the buffer gives the size 0 row its expected text even if nothing is
    // written to it.
    char out[80] = "";
    EXPECT_EQ(pci_class_text(out, r.size, klass, subclass, interface), r.result);
    EXPECT_EQ(std::string(out), r.text);
  }
  // Without the catch-all a class that is not listed has no description.
  ASSERT_TRUE(tvk::test::write_file(root_ / "/etc/boards.txt", "PCICLASS 01 00 00 SCSI\n"));
  // Class 02 was found above and is gone after the rewrite, though the path was not set again: the
  // lookup sees the file's present content.
  char klass[] = "02", subclass[] = "00", interface[] = "00";
  char out[80] = "untouched";
  EXPECT_EQ(pci_class_text(out, sizeof out, klass, subclass, interface), -1);
  EXPECT_EQ(std::string(out), "untouched");
}

// The database spells the id 0E11a0f7 and the caller 0e11A0F7, so the letters' case must not count
// here, unlike in the BOARD section.
TEST_F(boardid, pci_special_devices) {
  char out[40] = "";
  EXPECT_EQ(pci_special_text("0e11A0F7", out, sizeof out), 0);
  EXPECT_EQ(std::string(out), "PCI Hot Plug Controller");
  EXPECT_EQ(pci_special_text("0E11A0F8", out, sizeof out), -1);
}

TEST_F(boardid, a_missing_database_fails_every_lookup_with_its_message) {
  set_boardid_file("/etc/no-such-file.txt");
  const std::string message = "tvgstdeqd: Can't open eisa boardid file: \"/etc/no-such-file.txt\"\n";
  tvk::test::stderr_capture err;
  EXPECT_EQ(boardid_lookup("BOARD", "TVK0710", nullptr, nullptr), nullptr);
  char id[] = "TVK0710";
  int found = -1;
  EXPECT_EQ(text(board_name("BOARD", id, &found)), "TVK0710");
  EXPECT_EQ(found, 0);
  EXPECT_EQ(text(machine_name("TVK0710", "TVK0601")), "TVK0710");
  // out may stay uninitialized because both calls that get it fail and it is not read afterwards.
  char klass[] = "01", subclass[] = "00", interface[] = "00", out[8];
  EXPECT_EQ(pci_class_text(out, sizeof out, klass, subclass, interface), -1);
  EXPECT_EQ(pci_special_text("0E11A0F7", out, sizeof out), -1);
  // From here on this string hides the helper text(), so checks that need the helper belong above.
  std::string text = err.text();
  std::size_t count = 0;
  // One message each from the plain lookup, the PCI class and the special device, and two each
  // from board_name and machine_name, make 3 + 4 = 7.
  for (std::size_t at = text.find(message); at != std::string::npos; at = text.find(message, at + 1))
    ++count;
  EXPECT_EQ(count, 7u) << text;  // board and machine names ask twice: entry, then company
}

}  // namespace
