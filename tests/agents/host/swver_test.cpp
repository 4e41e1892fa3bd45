// The software version table: listing lines, versions, the ROM utilities' record, the whole
// table from the root's packages and dpkg's, and the SETs of its writable columns.
#include "agents/host/swver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/hw/rom.h"
#include "agents/host/misc.h"
#include "tests/agents/host/host_fixture.h"

namespace {

using host_test::file_row;
using host_test::integer_bytes;
using host_test::set_attribute;
using host_test::value_i32;
using host_test::value_text;

// An entry is listed when one of the known words is found, and its description runs from that word
// to the end of the line. Case counts: "intel" in small letters does not match, while "Intel"
// does. The name torvek is left out only as a whole, so torvekx is listed.
TEST(swver_listing, entry_lines) {
  const std::string long_text(200, 'x');
  struct {
    std::string line;
    bool listed;
    // The name the row gets, not always the package's own: the four tvg packages are prefixed with
    // UW7 and vzp becomes "Agent". Other packages keep theirs.
    const char* name;
    // Cut at 127 characters. The adaptec line has 208 from its word on, so its last 81 are
    // dropped.
    std::string description;
  } cases[] = {
      {"tvgfdtn       Quenro Vistrel Foundation Agent", true, "UW7tvgfdtn",
       "Quenro Vistrel Foundation Agent"},
      {"tvgsvr        Quenro Vistrel Server Agent", true, "UW7tvgsvr", "Quenro Vistrel Server Agent"},
      {"tvgstor       Quenro Vistrel Storage Agent", true, "UW7tvgstor", "Quenro Vistrel Storage Agent"},
      {"tvgnic        Quenro Vistrel NIC Agent", true, "UW7tvgnic", "Quenro Vistrel NIC Agent"},
      {"vzp           Torvek SCSI Vistrel Agent", true, "Agent", "Torvek SCSI Vistrel Agent"},
      {"netdrv        Intel PRO/100 driver", true, "netdrv", "Intel PRO/100 driver"},
      {"torvek        Torvek base files", false, "", ""},
      {"torvekx       Torvek extra files", true, "torvekx", "Torvek extra files"},
      {"libfoo        Foo library", false, "", ""},
      {"              (IA32) 1.0", false, "", ""},
      // The words are tried in their order, not by where they stand.
      {"nicfw         Firmware for Broadcom and Intel adapters", true, "nicfw", "Intel adapters"},
      // A word inside the name: the description begins there.
      {"quenrotools   helpers", true, "quenrotools", "quenrotools   helpers"},
      {"lsiutil\tLSI configuration utility", true, "lsiutil", "LSI configuration utility"},
      {"adaptec Adaptec " + long_text, true, "adaptec", ("Adaptec " + long_text).substr(0, 127)},
      {"intel-microcode  Processor microcode for intel CPUs", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    swver_package package;
    ASSERT_EQ(swver_parse_entry(c.line.c_str(), &package), c.listed);
    // A line that is not listed has no name or description to compare.
    if (!c.listed) continue;
    EXPECT_EQ(package.name, c.name);
    EXPECT_EQ(package.description, c.description);
  }
}

// The version is what follows the first closing bracket, without leading spaces and cut to ten
// characters: "1:2.3.4-5+deb12u1" ends after the plus sign. With no bracket, or nothing behind it,
// the version is empty.
TEST(swver_listing, version_lines) {
  struct {
    const char* line;
    const char* version;
  } cases[] = {
      {"              (IA32) 7.40", "7.40"},
      {"(i386) 7.40", "7.40"},
      {"(x86_64)1.0", "1.0"},
      {"(amd64) 1:2.3.4-5+deb12u1", "1:2.3.4-5+"},
      {"(a) (b) 2", "(b) 2"},
      {"(amd64) ", ""},
      {"no architecture 1.0", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(swver_listing_version(c.line), c.version) << c.line;
}

TEST(swver_listing, utility_versions_from_the_rom_record) {
  // Each utility has three bytes, major, minor and letter, and these groups start six bytes apart
  // from offset 3. So 2, 15, 'B' at offset 3 reads "2.15B", and a zero letter adds nothing. Where
  // major and minor are both zero the letter is dropped: 'D' at offset 17 still gives "0.0".
  unsigned char record[136] = {};
  record[3] = 2, record[4] = 15, record[5] = 'B';   // system configuration
  record[9] = 0, record[10] = 5, record[11] = 'C';  // diagnostics
  record[15] = 0, record[16] = 0, record[17] = 'D'; // system ROM update: none
  record[21] = 7, record[22] = 10, record[23] = 0;  // drive array diagnostics, no letter
  record[33] = 255, record[34] = 255, record[35] = 'Z';
  struct {
    const char* name;
    // Bytes at or past this length count as zero. With 34, the last byte read is the major number
    // at offset 33, so minor and letter are lost and "255.0" remains.
    int length;
    const char* version;
  } cases[] = {
      {"Torvek System Configuration Utility", 136, "2.15B"},
      {"Torvek Diagnostics", 136, "0.5C"},
      {"Torvek System ROM Update Utility", 136, "0.0"},
      {"Torvek Drive Array Diagnostics", 136, "7.10"},
      {"Torvek Option ROM Update Utility", 136, "255.255Z"},
      {"Torvek Option ROM Update Utility", 34, "255.0"},  // a record that ends early
      {"Torvek System Configuration Utility", 0, "0.0"},
      {"ptfvrom", 136, "0.0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(swver_utility_version(c.name, record, c.length), c.version) << c.name << " " << c.length;
}

class host_swver : public host_test::host_fixture {
 protected:
  void SetUp() override {
    host_fixture::SetUp();
    sets_disabled = 0;
    // The misc object must exist before do_swver() runs, because the table's next index is kept in
    // it and set_swver_next_index() fails without it.
    ASSERT_EQ(do_misc(), 0);
    // dpkg as this test says: a fake dpkg-query first on the PATH.
    bin_ = root_.path() + "/fixture/bin";
    // getenv() may return null, from which a std::string must not be built.
    path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The old PATH stays behind the fake directory because the fake script itself needs cat.
    setenv("PATH", (bin_ + ":" + path_).c_str(), 1);
    // Starts each test with no dpkg packages, so the rows do not depend on what the machine
    // running the test has installed.
    dpkg("");
  }
  void TearDown() override {
    setenv("PATH", path_.c_str(), 1);
    // Closes the ROM device while this test's root still stands, so that the next test opens its
    // own.
    close_rom_device();
    host_fixture::TearDown();
  }
  // dpkg-query's answer: lines of status, package, architecture, version and summary.
  void dpkg(const std::string& lines) {
    // The script prints the answer file whatever its arguments are. A test may call dpkg() again
    // to replace the empty answer from SetUp().
    std::string script = bin_ + "/dpkg-query";
    ASSERT_TRUE(tvk::test::write_file(bin_ + "/answer", lines));
    ASSERT_TRUE(tvk::test::write_file(script, "#!/bin/sh\ncat '" + bin_ + "/answer'\n"));
    chmod(script.c_str(), 0755);
  }
  void package(const std::string& name, const std::string& description, const std::string& version) {
    ASSERT_TRUE(tvk::test::write_file(root_ / ("/var/sadm/pkg/" + name + "/pkginfo"),
                                      "PKG=" + name + "\nNAME=" + description +
                                          "\nARCH=IA32\nVERSION=" + version + "\n"));
  }
  void rom(const std::string& tkhuv) {
    ASSERT_TRUE(tvk::test::write_file(root_ / "/dev/vrom", "[variable TKHUV]\nvalue = " + tkhuv + "\n"));
  }
  // Rows by number as written.
  const OBJECT_T* written(int n) { return file_row("swver." + std::to_string(n)); }
  // Counts from row 0 up to the first number without a file, so a gap in the numbering would end
  // the count early.
  int rows_written() {
    int n = 0;
    while (host_file_exists("swver." + std::to_string(n))) ++n;
    return n;
  }

  std::string bin_, path_;
};

TEST_F(host_swver, built_in_rows_packages_and_rom_utilities) {
  package("tvgfdtn", "Quenro Vistrel Foundation Agent", "7.40");
  package("ptfvrom", "Torvek ROM driver", "7.74");
  package("torvek", "Torvek base files", "1.0");
  package("mkfs", "File system tools", "2.0");
  // Two of these four get a row: netdrv and the held bcmfw. The removed package is skipped for its
  // status, and coreutils has none of the known words. bcmfw comes first in the table although it
  // is second here.
  dpkg("ii \tnetdrv\tamd64\t4.1-2\tIntel PRO/100 driver\n"
       "hi \tbcmfw\tall\t20230210-5\tBroadcom firmware\n"
       "rc \tgone\tamd64\t1.0\tIntel tools once installed\n"
       "ii \tcoreutils\tamd64\t9.1-1\tGNU core utilities\n");
  // Read in groups from offset 3, six bytes apart: 02 0f 42 gives "2.15B", 05 28 00 gives "5.40",
  // 00 00 00 gives "0.0" and 07 0a 41 gives "7.10A".
  rom("00 00 00 02 0f 42 00 00 00 05 28 00 00 00 00 00 00 00 00 00 00 07 0a 41");
  ASSERT_EQ(do_swver(), 0);

  struct {
    const char* name;
    const char* description;
    int status;
    int type;
    const char* version;
  } expected[] = {
      {"ptftvkw", "Torvek System Management Drivers", 1, 2, "0.0"},
      {"ptfvrom", "Torvek ROM driver", 2, 2, "7.74"},
      {"Torvek System Configuration Utility", "ROM-based system configuration and set-up", 2, 4, "2.15B"},
      {"Torvek Diagnostics", "ROM-based server diagnostics", 2, 4, "5.40"},
      {"Torvek System ROM Update Utility", "ROM-based update of the system ROM", 1, 4, "0.0"},
      {"Torvek Drive Array Diagnostics", "ROM-based diagnostics of the drive array controllers", 2, 4, "7.10A"},
      // The listing in its order: held packages count as installed, removed ones do not.
      {"bcmfw", "Broadcom firmware", 2, 2, "20230210-5"},
      {"netdrv", "Intel PRO/100 driver", 2, 2, "4.1-2"},
      {"UW7tvgfdtn", "Quenro Vistrel Foundation Agent", 2, 3, "7.40"},
      {"UW7tvgnic", "Quenro Vistrel NIC Agent", 2, 3, "1.0"},
      {"UW7tvgstor", "Quenro Vistrel Storage Agent", 2, 3, "1.0"},
      {"UW7tvgsvr", "Quenro Vistrel Server Agent", 2, 3, "1.0"},
      {"Agent", "Torvek SCSI Vistrel Agent", 2, 3, "1.0"},  // package vzp
  };
  // Checked first, as the loop below needs a file for every number. ptfvrom fills its built-in row
  // instead of adding one, and torvek and mkfs add none, which leaves 13 rows.
  ASSERT_EQ(rows_written(), static_cast<int>(std::size(expected)));
  for (int n = 0; n < static_cast<int>(std::size(expected)); ++n) {
    SCOPED_TRACE(n);
    const OBJECT_T* r = written(n);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->data_size, 544);
    EXPECT_EQ(r->index_len, 1);
    EXPECT_EQ(r->TableIndex[0], n);
    EXPECT_EQ(value_i32(r, "tvkHoSwVerIndex"), n);
    EXPECT_EQ(value_text(r, "tvkHoSwVerName"), expected[n].name);
    EXPECT_EQ(value_text(r, "tvkHoSwVerDescription"), expected[n].description);
    EXPECT_EQ(value_i32(r, "tvkHoSwVerStatus"), expected[n].status);
    EXPECT_EQ(value_i32(r, "tvkHoSwVerType"), expected[n].type);
    EXPECT_EQ(value_text(r, "tvkHoSwVerVersion"), expected[n].version);
    EXPECT_EQ(value_text(r, "tvkHoSwVerLocation"), "");
  }
  // Rows are numbered from 0, so the next free index equals the number of rows.
  EXPECT_EQ(swver_next_index(), static_cast<int>(std::size(expected)));
  // The agents' version reaches the misc file only with another do_misc(). It is 7.40, the version
  // of the UW7tvgfdtn row.
  ASSERT_EQ(do_misc(), 0);
  const OBJECT_T* misc = file_row("misc");
  EXPECT_EQ(value_i32(misc, "tvkHoSwVerNextIndex"), static_cast<int>(std::size(expected)));
  EXPECT_EQ(value_text(misc, "tvkHoSwVerAgentsVer"), "7.40");
}

TEST_F(host_swver, without_the_rom_variable_the_utilities_are_not_installed) {
  ASSERT_TRUE(tvk::test::write_file(root_ / "/dev/vrom", "[variable TKHUV]\nread = fail\n"));
  ASSERT_EQ(do_swver(), 0);
  // Rows 2 to 5 are the four ROM utilities, behind the two built-in driver rows. A failed read of
  // the variable does not fail the table; they stay in it with status 1.
  for (int n = 2; n < 6; ++n) {
    EXPECT_EQ(value_i32(written(n), "tvkHoSwVerStatus"), 1) << n;
    EXPECT_EQ(value_text(written(n), "tvkHoSwVerVersion"), "0.0") << n;
  }
}

TEST_F(host_swver, listing_read_line_by_line) {
  ASSERT_EQ(do_swver(), 0);
  int before = rows_written();
  // A first line longer than a line is read is one line; its rest is no entry of its own.
  std::string listing = "tvgfdtn       Quenro Vistrel Foundation Agent\n"
                        "              (i386) 7.40\n"
                        "longone       Torvek " + std::string(1100, 'y') + " Intel tail\n"
                        "              (IA32) 12345678901234\n"
                        "netdrv        Intel PRO/100 driver\n";  // no version line
  // The stream reads from the string's own buffer, so listing must stay unchanged until fclose().
  std::FILE* in = fmemopen(listing.data(), listing.size(), "r");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(swver_read_listing(in), 0);
  std::fclose(in);
  // The new rows are longone and netdrv. Had the long line been split, its "Intel tail" could have
  // passed for a third entry.
  ASSERT_EQ(rows_written(), before + 2);  // UW7tvgfdtn was there already
  OBJECT_T* longone = swver_row("longone");
  ASSERT_NE(longone, nullptr);
  // The version line after the long entry still belongs to it, and its 14 digits are cut to ten.
  EXPECT_EQ(value_text(longone, "tvkHoSwVerVersion"), "1234567890");
  EXPECT_EQ(value_text(longone, "tvkHoSwVerDescription").size(), 127u);
  OBJECT_T* netdrv = swver_row("netdrv");
  ASSERT_NE(netdrv, nullptr);
  // The listing ends before netdrv's version line; the entry is still added, with an empty
  // version.
  EXPECT_EQ(value_text(netdrv, "tvkHoSwVerVersion"), "");
  EXPECT_EQ(value_text(swver_row("UW7tvgfdtn"), "tvkHoSwVerVersion"), "7.40");
}

TEST_F(host_swver, pkginfo_that_cannot_run_fails_the_table) {
  ASSERT_EQ(unlink((root_ / "/usr/bin/pkginfo").c_str()), 0);
  host_test::stderr_capture err;
  EXPECT_EQ(do_swver(), -1);
  // The program name in the message is prog_name from the runtime stub.
  EXPECT_NE(err.text().find("tvghostd: Can't popen object: pkginfo  (SMUX3023)"), std::string::npos)
      << err.text();
}

// Type takes 1 to 4, and name and location take text that fits with its zero byte: 127 characters
// and the zero pass for the name, 128 without one do not. The other columns refuse every value
// tried.
TEST_F(host_swver, sets_of_type_name_and_location) {
  ASSERT_EQ(do_swver(), 0);
  struct {
    int index;
    std::string value;
    int result;
  } cases[] = {
      {2, integer_bytes(0), -1},
      {2, integer_bytes(1), 0},
      {2, integer_bytes(4), 0},
      {2, integer_bytes(5), -1},
      {2, integer_bytes(-1), -1},
      {3, std::string(127, 'n') + '\0', 0},
      {3, std::string(128, 'n'), -1},
      {6, "rack 4, slot 2" + std::string(1, '\0'), 0},
      {6, std::string(256, 'l'), -1},
      {0, integer_bytes(3), -1},
      {1, integer_bytes(3), -1},
      {4, "text" + std::string(1, '\0'), -1},
      {5, std::string(7, '\1'), -1},
      {7, "9.9" + std::string(1, '\0'), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " " + std::to_string(c.value.size()));
    // The check phase only, so row 0 still has its first values when the three SETs below are
    // applied.
    EXPECT_EQ(set_attribute("host/swver.0", c.index, SET_GET, c.value), c.result);
  }
  EXPECT_EQ(set_attribute("host/swver.0", 2, SET_SET, integer_bytes(1)), 0);
  // The lengths count the zero byte at the end, which a string made from the literal alone would
  // lose.
  EXPECT_EQ(set_attribute("host/swver.0", 3, SET_SET, std::string("renamed\0", 8)), 0);
  EXPECT_EQ(set_attribute("host/swver.0", 6, SET_SET, std::string("rack 4\0", 7)), 0);
  const OBJECT_T* r = written(0);
  EXPECT_EQ(value_i32(r, "tvkHoSwVerType"), 1);
  EXPECT_EQ(value_text(r, "tvkHoSwVerName"), "renamed");
  EXPECT_EQ(value_text(r, "tvkHoSwVerLocation"), "rack 4");
}

}  // namespace
