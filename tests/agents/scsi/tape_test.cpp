// Tape drives and libraries: the model table, library kinds, element status, and the rows
// with their traps against the simulated adapter between polls.
#include "agents/scsi/tape.h"

#include <cstring>
#include <string>
#include <vector>

#include "agents/scsi/agent_objects.h"
#include "agents/scsi/poll.h"
#include "agents/scsi/scsi.h"
#include "tests/agents/scsi/scsi_fixture.h"

namespace {

using scsi_test::adapter_entry;
using scsi_test::inquiry_value;
using scsi_test::unit_entry;
using scsi_test::value_text;
using scsi_test::value_u32;

// Covers tape drives and libraries from raw replies up to mailed traps. The first tests feed
// hand-built INQUIRY and element status bytes straight to tape_model_code, library_kind and
// element_identifiers. The tapes fixture then describes a simulated adapter in a text file, lets
// the agent poll it, and reads the resulting registry rows and mail. A change between polls is
// made by writing the adapter's whole state again, so each test first polls a healthy state and
// then alters it. In the INQUIRY bytes built here the vendor takes 8 bytes from 8 and the product
// 16 from 16, both padded with blanks.
std::vector<std::uint8_t> inquiry(const char* vendor, const char* product, std::uint8_t byte41) {
  std::vector<std::uint8_t> d(96, 0);
  std::memset(d.data() + 8, ' ', 24);
  std::memcpy(d.data() + 8, vendor, std::min<std::size_t>(std::strlen(vendor), 8));
  std::memcpy(d.data() + 16, product, std::min<std::size_t>(std::strlen(product), 16));
  d[41] = byte41;
  return d;
}

TEST(tape_models, vendor_and_product_rules) {
  // A code of 255 means that no model matched. The byte 41 rows fit a test of single bits: DLT7000
  // passes with 0x3C and fails with 0x30, which lacks the 0x0C bits, while TLTO1 passes with 0x10
  // and 0x1C and fails with 0x0C, which lacks 0x10. Upper and lower case matter for some vendors
  // and products and not for others, so a rule cannot be carried over from one row to the next.
  struct row {
    const char* vendor;
    const char* product;
    std::uint8_t byte41;
    int code;
  } rows[] = {
      {"ARCHIVE", "4586XX 28887-XXX", 0, 3},
      {"archive", "4586XX 28887-XXX", 0, 255},  // exact vendor
      {"ARCHIVE", "Python 27871-XXX", 0, 4},
      {"quantum", "dlt4000", 0x3C, 6},          // both upper-cased
      {"QUANTUM", "DLT4000", 0x30, 255},        // byte 41 test fails
      {"QUANTUM", "DLT7000", 0x3C, 8},
      {"QUANTUM", "dlt7000", 0x3C, 255},        // exact product
      {"QUANTUM", "DLT7000", 0x30, 255},
      {"tandberg", " slr5 4/8gb", 0, 10},
      {"TANDBERG", "MLR1", 0, 13},
      {"TANDBERG", "MLR3", 0x0C, 255},          // known vendor, unlisted product
      {"TORVEK", "TDLT4000", 0, 5},
      {"TORVEK", "TDLT7000 E", 0, 7},
      {"TORVEK", "TSLR5", 0, 9},
      {"torvek", "tmlr1", 0, 11},
      {"TORVEK", "TSDLT220", 0, 12},
      {"TORVEK", "TLTO1", 0x10, 15},
      {"TORVEK", "TLTO1", 0x1C, 15},
      {"TORVEK", "TLTO1", 0x0C, 255},
      {"MAXTRON", "MX-DLT80", 0, 16},
      {"MAXTRON", "MX-LTO2", 0, 17},
      {"MAXTRON", "MX-AIT3", 0, 20},
      {"SONY", "SDX-500C", 0x0C, 21},
      {"SONY", "SDX-500C", 0x3C, 21},
      {"SONY", "SDX-500C", 0x00, 255},
  };
  for (const auto& r : rows)
    EXPECT_EQ(tape_model_code(inquiry(r.vendor, r.product, r.byte41).data()), r.code)
        << r.vendor << " " << r.product << " " << int{r.byte41};
}

TEST(tape_models, library_kinds) {
  // A known product wins over byte 41: MX-7000 carries 0x0C and is still kind 4. Only the unlisted
  // AUTOLOADER is sorted by that byte, 240 with the 0x0C bits set and 1 without them.
  struct row {
    const char* product;
    std::uint8_t byte41;
    int kind;
  } rows[] = {{"TL1800", 0, 2}, {"TL4800 LIBRARY", 0, 3}, {"MX-7000", 0x0C, 4},
              {"AUTOLOADER", 0x0C, 240}, {"AUTOLOADER", 0x3C, 240}, {"AUTOLOADER", 0, 1}};
  for (const auto& r : rows)
    EXPECT_EQ(library_kind(inquiry("TORVEK", r.product, r.byte41).data()), r.kind) << r.product;
}

// An element status reply of n elements with identifiers at their place.
std::vector<std::uint8_t> elements(bool tags, unsigned descriptor, std::vector<std::string> ids,
                                   std::size_t size = 2000) {
  // The builder fills just the fields the parser needs: the element count in byte 3, the tag flag
  // in the top bit of byte 9 and the descriptor length in bytes 10 and 11, high byte first. The
  // first descriptor starts at 28, or 36 bytes later at 64 when volume tags are present, and its
  // identifier sits 4 bytes into it.
  std::vector<std::uint8_t> r(size, 0);
  r[3] = static_cast<std::uint8_t>(ids.size());
  r[9] = tags ? 0x80 : 0;
  r[10] = static_cast<std::uint8_t>(descriptor >> 8);
  r[11] = static_cast<std::uint8_t>(descriptor);
  std::size_t at = tags ? 64 : 28;
  for (const auto& id : ids) {
    // The bound on r.size() lets a test describe elements whose identifiers fall outside the reply
    // without writing past the buffer.
    for (std::size_t k = 0; k < id.size() && at + 4 + k < r.size(); ++k) r[at + 4 + k] = static_cast<std::uint8_t>(id[k]);
    at += descriptor;
  }
  return r;
}

TEST(tape_libraries, element_identifiers_by_tags_and_length) {
  // Without tags a 16-byte descriptor gives 10 characters and a 36-byte one gives 20. The tagged
  // lengths 52 and 72 are the same two with 36 bytes of tag added. Only trailing blanks go: the
  // one inside "SER1 2" stays.
  struct row {
    bool tags;
    unsigned descriptor;
    std::vector<std::string> ids;
    std::vector<std::string> expected;
  } rows[] = {
      {false, 16, {"HU1234ABCDEFGH", "X2"}, {"HU1234ABCD", "X2"}},  // 10-byte identifiers
      {false, 36, {"HU1234ABCDEFGHIJKLMNOP", "X2   "}, {"HU1234ABCDEFGHIJKLMN", "X2"}},
      {true, 52, {"SER1      "}, {"SER1"}},                           // trailing blanks removed
      {true, 72, {"SER1 2              "}, {"SER1 2"}},
  };
  for (const auto& r : rows) {
    // Room for the longest identifier, 20 characters, and its terminating zero.
    char ids[5][21];
    int n = element_identifiers(elements(r.tags, r.descriptor, r.ids), ids, 5);
    ASSERT_EQ(n, static_cast<int>(r.expected.size())) << r.descriptor;
    for (int k = 0; k < n; ++k) EXPECT_EQ(std::string(ids[k]), r.expected[k]) << r.descriptor;
  }
}

TEST(tape_libraries, elements_beyond_the_reply_are_not_read) {
  // With descriptors of 1960 bytes the second one starts at 28 + 1960 = 1988 and its identifier at
  // 1992. That leaves 8 bytes of the 2000, too few for even the short 10-character form, so one
  // element is counted.
  char ids[5][21];
  // The second element's identifier would lie past the 2000-byte reply.
  EXPECT_EQ(element_identifiers(elements(false, 1960, {"A", "B"}), ids, 5), 1);
  std::vector<std::uint8_t> many = elements(false, 16, {"A"});
  many[3] = 16;  // 16 elements or more: none are read
  EXPECT_EQ(element_identifiers(many, ids, 5), 0);
  EXPECT_EQ(element_identifiers(std::span(many).first(8), ids, 5), 0);
}

// A tape drive at target 2 and a tape library at target 3 of a tvksc adapter in slot 1.
class tapes : public scsi_test::scsi_fixture {
 protected:
  // The mib object and the configured units must be in place before the first poll. Types 1 and 8
  // are the SCSI device types for a tape and a medium changer.
  void SetUp() override {
    scsi_fixture::SetUp();
    ASSERT_EQ(create_scsi_mib(), 0);
    start_subsystem({adapter_entry("tvksc", 0), unit_entry(0, 2, 1), unit_entry(0, 3, 8)});
  }
  // drive and library: their keys beyond the INQUIRY data; empty drops the unit.
  void write_units(const std::string& drive, const std::string& library, bool drive_present = true,
                   bool library_present = true) {
    // The state is composed anew on each call, so whatever a test leaves out is gone at the next
    // poll. The drive and library texts must follow their own unit's section, since keys belong to
    // the section above them. The five zeros and 3C after the INQUIRY text bring byte 41 to 0x3C,
    // which DLT7000 needs to be recognized.
    std::string s = working(1);
    if (drive_present)
      s += "[unit 2.0]\ninquiry = " + inquiry_value(1, "QUANTUM", "DLT7000", "2560") +
           " 00*5 3C\nvpd.80 = 00 80 00 08 \"PXB12345\"\n"
           "vpd.cc = 00*8 \"TORVEK  \" \"DLT7000 DRIVE   \" \"2560\"\n" + drive;
    // The elements reply holds one untagged 16-byte descriptor: 12 bytes of header fields, 16
    // zeros up to offset 28, 4 more, then the identifier, which is the drive's serial number with
    // blanks behind it. In log page 37 the bytes 04 D2 are 1234 moves and 2A is 42 hours.
    if (library_present)
      s += "[unit 3.0]\ninquiry = " + inquiry_value(8, "TORVEK", "TL4800 LIBRARY", "1.10") +
           "\nvpd.80 = 00 80 00 06 \"LIB042\"\n"
           "elements = 00 00 00 01 00 00 00 00 00 00 00 10 00*16 00 00 00 00 \"PXB12345  \"\n"
           "log.37 = 37 00 00 14 00 00 04 D2 00*12 00 00 00 2A\n" + library;
    write_adapter(0, s);
  }
  static std::string door(bool open) {
    // The page carries 6 bytes, one parameter of two data bytes. Bit 0x08 in the first of them
    // tells an open door from a closed one.
    return std::string("log.3e = 3E 00 00 06 00 01 00 02 ") + (open ? "08" : "00") + " 01\n";
  }
  std::string mail_of(int trap) {
    std::string all = mailed();
    // The result runs from the first message of this trap to the end of all mail, so it can
    // include later messages, of this trap or of others. An empty string means the trap was never
    // sent.
    std::size_t at = all.find("Trap-ID=" + std::to_string(trap));
    return at == std::string::npos ? "" : all.substr(at);
  }
};

TEST_F(tapes, drive_rows_carry_type_counters_and_identification) {
  // Each parameter is a two-byte code, a control byte, a length and the value. The write page
  // gives code 2 = 7, code 3 = 0x10 and code 5 in 8 bytes; the read page gives code 2 = 4, code 3
  // = 1, code 5 = 0x20 and code 6 = 1. Code 6 is the uncorrectable count that the write page
  // lacks.
  write_units("log.02 = 02 00 00 17 00 02 00 01 07 00 03 00 02 00 10 00 05 00 08 00 00 01 00 "
              "FF FF FF FF\nlog.03 = 03 00 00 15 00 02 00 01 04 00 03 00 01 01 00 05 00 02 00 20 "
              "00 06 00 01 01\n",
              door(false));
  polls(3);
  OBJECT_T* phy = registry_file("scsi/tapephy.1.0.2.0");
  ASSERT_NE(phy, nullptr);
  // The INQUIRY data says QUANTUM DLT7000 with byte 41 at 0x3C, which the model table turns into
  // 8.
  EXPECT_EQ(value_u32(phy, PHY_TYPE), 8u);
  EXPECT_EQ(value_text(phy, PHY_SERIAL_NUMBER), "PXB12345");
  // The name comes from vital product data page CC, not from the INQUIRY vendor, and keeps the
  // padding of its 8 and 16 character fields.
  EXPECT_EQ(value_text(phy, PHY_NAME), "TORVEK  DLT7000 DRIVE   ");
  EXPECT_EQ(value_text(phy, PHY_FW_REV), "2560");
  EXPECT_EQ(value_u32(phy, PHY_STATUS), 2u);
  EXPECT_EQ(value_u32(phy, PHY_CONDITION), 2u);
  EXPECT_EQ(value_u32(phy, PHY_HOT_PLUG), 3u);
  OBJECT_T* counter = registry_file("scsi/tapecounter.1.0.2.0");
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(value_u32(counter, COUNTER_RE_WRITES), 7u);
  EXPECT_EQ(value_u32(counter, COUNTER_RE_READS), 4u);
  // Bytes: the first 4 of the 8-byte parameter (0x100) plus the read page's 0x20.
  EXPECT_EQ(value_u32(counter, COUNTER_TOTAL_BYTES), 0x120u);
  // Uncorrectable is missing from the write page: it stays -1 and adds nothing.
  EXPECT_EQ(value_u32(counter, COUNTER_TOTAL_UNCORRECTABLE), 0xFFFFFFFFu);
  EXPECT_EQ(value_u32(counter, COUNTER_TOTAL_ERRORS), 0x10u + 1u);
}

TEST_F(tapes, library_row_with_drive_list_and_statistics) {
  write_units("", door(false));
  polls(3);
  OBJECT_T* lib = registry_file("scsi/tapelib.1.0.3.0");
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(value_text(lib, LIB_SERIAL_NUMBER), "LIB042");
  EXPECT_EQ(value_u32(lib, LIB_STATE), 2u);
  EXPECT_EQ(value_u32(lib, LIB_CONDITION), 2u);
  EXPECT_EQ(value_u32(lib, LIB_DOOR_STATUS), 2u);
  EXPECT_EQ(value_u32(lib, LIB_STAT_MOVES), 1234u);
  EXPECT_EQ(value_u32(lib, LIB_STAT_HOURS), 42u);
  const auto* list =
      reinterpret_cast<const std::uint8_t*>(item_value(&object_items(lib)[LIB_DRIVE_LIST]));
  // The element's identifier names the drive by its serial number, blanks aside.
  EXPECT_EQ(list[0], 1);
  // The four bytes 1, 0, 2, 0 are the indexes in the drive's row name, tapephy.1.0.2.0. The 0xFF
  // after them shows that no second drive follows.
  EXPECT_EQ(list[1], 0);
  EXPECT_EQ(list[2], 2);
  EXPECT_EQ(list[3], 0);
  EXPECT_EQ(list[4], 0xFF);
}

TEST_F(tapes, door_opened_and_closed_raise_their_traps) {
  write_units("", door(false));
  polls(3);
  // The first sight of a closed door is no change, so it must not raise a trap.
  EXPECT_EQ(mail_of(TRAP_LIBRARY_DOOR_OPENED), "");
  write_units("", door(true));
  polls(1);
  EXPECT_EQ(value_u32(registry_file("scsi/tapelib.1.0.3.0"), LIB_DOOR_STATUS), 3u);
  EXPECT_NE(mail_of(TRAP_LIBRARY_DOOR_OPENED).find("Tape Library Door Opened."), std::string::npos);
  EXPECT_EQ(mail_of(TRAP_LIBRARY_DOOR_CLOSED), "");
  write_units("", door(false));
  polls(1);
  EXPECT_NE(mail_of(TRAP_LIBRARY_DOOR_CLOSED).find("Tape Library Door Closed."), std::string::npos);
}

TEST_F(tapes, cleaning_required_raises_its_trap) {
  write_units("log.3e = 3E 00 00 05 00 01 00 01 00\n", door(false));
  polls(3);
  EXPECT_EQ(mail_of(TRAP_TAPE_CLEAN_REQUIRED), "");
  // Only the last byte differs from the first state, 02 in place of 00, so the trap can be put
  // down to that bit alone.
  write_units("log.3e = 3E 00 00 05 00 01 00 01 02\n", door(false));
  polls(1);
  OBJECT_T* phy = registry_file("scsi/tapephy.1.0.2.0");
  EXPECT_EQ(value_u32(phy, PHY_CLEAN_REQ), 2u);
  EXPECT_EQ(value_u32(phy, PHY_CONDITION), 3u);
  EXPECT_NE(mail_of(TRAP_TAPE_CLEAN_REQUIRED).find("Tape Drive Cleaning Required. Status is now 2"),
            std::string::npos);
  // The drive's condition 3 also shows in the row of the adapter it hangs on.
  EXPECT_EQ(value_u32(registry_file("scsi/ha.1.0"), HA_CONDITION), 3u);
}

TEST_F(tapes, lost_drive_raises_status_trap_once) {
  write_units("", door(false));
  polls(3);
  // The drive's section is left out while the library stays, so only one unit stops answering.
  write_units("", door(false), false);
  polls(3);
  OBJECT_T* phy = registry_file("scsi/tapephy.1.0.2.0");
  EXPECT_EQ(value_u32(phy, PHY_STATUS), 4u);
  EXPECT_EQ(value_u32(phy, PHY_CONDITION), 4u);
  std::string mail = mail_of(TRAP_TAPE_STATUS);
  EXPECT_NE(mail.find("Tape Drive Status Change. Status is now 4"), std::string::npos);
  // mail_of returns text that begins with this trap's ID at position 0, so a search from 1 can
  // find only a second message. The number written here has to equal TRAP_TAPE_STATUS.
  EXPECT_EQ(mail.find("Trap-ID=5019", 1), std::string::npos);
}

TEST_F(tapes, library_lost_and_back) {
  write_units("", door(false));
  polls(3);
  // Here the library goes and the drive stays. A single poll is enough for the library to be
  // reported lost.
  write_units("", door(false), true, false);
  polls(1);
  OBJECT_T* lib = registry_file("scsi/tapelib.1.0.3.0");
  EXPECT_EQ(value_u32(lib, LIB_STATE), 5u);
  EXPECT_EQ(value_u32(lib, LIB_CONDITION), 4u);
  EXPECT_NE(mail_of(TRAP_LIBRARY_STATUS).find("Status is now 5"), std::string::npos);
  write_units("", door(false));
  polls(1);
  // The row is read from the registry again, because the object fetched before the poll shows the
  // earlier state.
  lib = registry_file("scsi/tapelib.1.0.3.0");
  EXPECT_EQ(value_u32(lib, LIB_STATE), 2u);
  EXPECT_NE(mail_of(TRAP_LIBRARY_STATUS).find("Status is now 2"), std::string::npos);
}

}  // namespace
