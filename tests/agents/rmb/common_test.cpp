// The common-module rows: the agent's from the server package, the driver's from its record.
#include "agents/rmb/common.h"

#include <filesystem>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agents/rmb/rmb.h"
#include "tests/agents/rmb/rmb_fixture.h"
#include "tests/support/stderr_capture.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using rmb_test::model3_board;
using rmb_test::raw;
using rmb_test::text;
using rmb_test::u32;

// Tests of do_common(), which fills one row from the installed server package and one from the
// driver's own record. The rows are read back from the files written for them.
class common : public rmb_test::rmb_fixture {
 protected:
  void package(const char* name, const char* version) {
    ASSERT_TRUE(tvk::test::write_file(root_ / (std::string("/var/sadm/pkg/") + name + "/pkginfo"),
                                      std::string("PKG=") + name + "\nVERSION=" + version + "\n"));
  }
  // The path is passed without the simulated root, so read_object has to apply that itself. A file
  // that cannot be read gives nullptr, which the tests check before using the row.
  OBJECT_T* file(const char* name) {
    std::string path = std::string(rmb_directory()) + "/" + name;
    return read_object(path.c_str());
  }
};

TEST_F(common, agent_and_driver_rows) {
  package("tvgsvr", "1.2.3456789");
  board(model3_board);
  ASSERT_EQ(do_common(), 1);
  OBJECT_T* agent = file("common.1");
  ASSERT_NE(agent, nullptr);
  EXPECT_EQ(std::string(agent->name), "vqmb/common.1");
  EXPECT_EQ(agent->index_len, 1);
  EXPECT_EQ(agent->TableIndex[0], 1);
  EXPECT_EQ(agent->item_count, 5);
  EXPECT_EQ(agent->data_size, 530);
  EXPECT_EQ(u32(agent, "tvkRmbOsCommonModuleIndex"), 1u);
  EXPECT_EQ(text(agent, "tvkRmbOsCommonModuleName"), "Remote Vistrel Board Agent");
  // Versions are cut to six characters: "1.2.3456789" becomes "1.2.34".
  EXPECT_EQ(text(agent, "tvkRmbOsCommonModuleVersion"), "1.2.34");
  // The year is stored high byte first: 0x07CE is 1998, so this is 23 January 1998.
  EXPECT_EQ(raw(agent, "tvkRmbOsCommonModuleDate"), (bytes{0x07, 0xCE, 1, 23, 0, 0, 0}));
  EXPECT_EQ(text(agent, "tvkRmbOsCommonModulePurpose"), "To gather Remote Vistrel Board data for UnixWare 7 ");

  OBJECT_T* driver = file("common.2");
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(u32(driver, "tvkRmbOsCommonModuleIndex"), 2u);
  EXPECT_EQ(text(driver, "tvkRmbOsCommonModuleName"), "vrid");
  EXPECT_EQ(text(driver, "tvkRmbOsCommonModuleVersion"), "7.74");
  // The year as stored: 1999.
  EXPECT_EQ(raw(driver, "tvkRmbOsCommonModuleDate"), (bytes{0x07, 0xCF, 3, 4, 0, 0, 0}));
  EXPECT_EQ(text(driver, "tvkRmbOsCommonModulePurpose"), "Remote Vistrel Board driver");
}

// Each text is longer than its limit: 60 characters are cut to 50, the eight of "7.74.001" to six,
// and 300 to 255. The cut text must still end properly, or the comparison would run into what
// follows it.
TEST_F(common, driver_record_texts_are_bounded) {
  package("tvgsvr", "1.0");
  board("[driver]\nname = \"" + std::string(60, 'n') + "\"\nversion = \"7.74.001\"\npurpose = \"" +
        std::string(300, 'p') + "\"\n");
  ASSERT_EQ(do_common(), 1);
  OBJECT_T* driver = file("common.2");
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(text(driver, "tvkRmbOsCommonModuleName"), std::string(50, 'n'));
  EXPECT_EQ(text(driver, "tvkRmbOsCommonModuleVersion"), "7.74.0");
  EXPECT_EQ(text(driver, "tvkRmbOsCommonModulePurpose"), std::string(255, 'p'));
}

// Either row failing makes do_common() return 0. For the driver's record the getsmif and reset
// errors are needed too, since a recovery that worked would be followed by another try.
TEST_F(common, a_row_that_cannot_be_filled_fails_the_group) {
  struct {
    const char* name;
    bool package;
    const char* board;
    const char* message;
  } cases[] = {
      {"no server package", false, model3_board, "tvgrmbd :  common_init() failed\n"},
      {"no driver record", true, "[errors drvinfo]\nnext = EIO\n[errors getsmif]\nnext = EIO*5\n[errors reset]\nnext = EIO\n",
       "tvgrmbd : Can't receive VQMB Driver information\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.package) package("tvgsvr", "1.0");
    else std::filesystem::remove_all(root_ / "/var/sadm/pkg/tvgsvr");
    board(c.board);
    tvk::test::stderr_capture err;
    EXPECT_EQ(do_common(), 0);
    std::string log = err.text();
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    // The general message is expected in both rows, so a failure to read the driver's record is
    // reported twice, once by cause and once for the group.
    EXPECT_NE(log.find("tvgrmbd :  common_init() failed\n"), std::string::npos) << log;
  }
}

}  // namespace
