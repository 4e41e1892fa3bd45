/*
 * Calls do_common against a temporary installation root and checks the row it builds, mostly as
 * read back from the row's file. A test that needs a certain version writes the package's pkginfo
 * first, because the version is picked up during the call. The directory argument says where the
 * row's file goes, and the third argument selects the host, threshold or nic texts. A row name can
 * be created once, so a test that repeats the call deletes the row in between.
 */
#include "agentlib/os_common.h"

#include <cstring>
#include <filesystem>
#include <string>

#include "agents/host/host.h"
#include "agentlib/agent/runtime.h"
#include "tests/agents/host/host_fixture.h"

namespace {

using host_test::file_row;
using host_test::value_i32;
using host_test::value_text;

class common_row : public host_test::host_fixture {
 protected:
  // Replaces the pkginfo of one package, so it must run before do_common. A failed write ends this
  // helper but not the calling test, since ASSERT_TRUE returns from the function it stands in.
  void package(const char* name, const char* version) {
    ASSERT_TRUE(tvk::test::write_file(root_ / (std::string("/var/sadm/pkg/") + name + "/pkginfo"),
                                      std::string("PKG=") + name + "\nVERSION=" + version +
                                          "\n"));
  }
  // The raw bytes of an attribute of the written row.
  std::string bytes(const OBJECT_T* object, int index) {
    // The length comes from the item, so NUL bytes inside or at the end of a value are kept, which
    // a C string read would lose.
    const ITEM_T* item = &object_items(object)[index];
    return std::string(item_value(item), static_cast<std::size_t>(item->len));
  }
};

TEST_F(common_row, host_row) {
  package("tvgfdtn", "7.40");
  ASSERT_EQ(do_common(&object_list, host_directory(), os_common_host), 0);
  OBJECT_T* row = file_row("common.1");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(std::string(row->name), "host/common.1");
  EXPECT_EQ(row->index_len, 1);
  EXPECT_EQ(row->TableIndex[0], 1);
  EXPECT_EQ(row->item_count, 5);
  EXPECT_EQ(row->data_size, 529);
  EXPECT_EQ(value_i32(row, "tvkHoOsCommonModuleIndex"), 1);
  EXPECT_EQ(value_text(row, "tvkHoOsCommonModuleName"), "Torvek UNIXWARE Host OS MIB");
  EXPECT_EQ(value_text(row, "tvkHoOsCommonModuleVersion"), "7.40");
  EXPECT_EQ(value_text(row, "tvkHoOsCommonModulePurpose"),
            "To test OS Common group data collection.");
  const ITEM_T* date = &object_items(row)[3];
  EXPECT_EQ(date->type, STRING);
  // The declared size is 4 while the value holds 7 bytes. A host row types this position STRING
  // and leaves it all zero, whereas the threshold row below types it RAW and fills it.
  EXPECT_EQ(date->size, 4);
  EXPECT_EQ(date->len, 7);
  EXPECT_EQ(bytes(row, 3), std::string(7, '\0'));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(object_items(row)[i].access, RD);
    EXPECT_EQ(object_items(row)[i].status, ENABLED);
  }
}

TEST_F(common_row, version_is_cut_to_six_characters) {
  struct {
    const char* installed;
    // The padded case needs an explicit length, because a string built from the plain literal
    // would stop at the first NUL.
    std::string field;  // the 6 bytes of the field
  } cases[] = {
      {"10.20.30", "10.20."},
      {"123456", "123456"},
      {"7.40", std::string("7.40\0\0", 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.installed);
    package("tvgfdtn", c.installed);
    ASSERT_EQ(do_common(&object_list, host_directory(), os_common_host), 0);
    OBJECT_T* row = file_row("common.1");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(bytes(row, 2), c.field);
    // The field is followed by the date, not by more version text.
    EXPECT_EQ(object_items(row)[2].size, 6);
    // The name stays registered after a successful call, so without this the next case would get
    // -1 from do_common.
    delete_object(&object_list, host_test::row("host/common.1"), 0);
  }
}

TEST_F(common_row, installed_package_description) {
  // The installation's own description of the foundation package.
  ASSERT_EQ(do_common(&object_list, host_directory(), os_common_host), 0);
  // No package() call came before, so this is the version the root's own pkginfo gives.
  EXPECT_EQ(value_text(file_row("common.1"), "tvkHoOsCommonModuleVersion"), "1.0");
}

TEST_F(common_row, missing_package_gives_an_empty_version) {
  std::filesystem::remove(root_ / "/var/sadm/pkg/tvgfdtn/pkginfo");
  // A missing pkginfo is not an error: the row is still made, with an empty version.
  ASSERT_EQ(do_common(&object_list, host_directory(), os_common_host), 0);
  EXPECT_EQ(value_text(file_row("common.1"), "tvkHoOsCommonModuleVersion"), "");
}

TEST_F(common_row, threshold_and_nic_rows) {
  package("tvgfdtn", "7.40");
  package("tvgnic", "2.10.1");
  std::string threshold_dir = std::string(host_directory()) + "/../threshold";
  ASSERT_EQ(do_common(&object_list, threshold_dir.c_str(), os_common_threshold), 0);
  // Takes the path without the root prefix, as file_row does.
  OBJECT_T* row = read_object((threshold_dir + "/common.1").c_str());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(value_text(row, "tvkMeOsCommonModuleName"), "Torvek Alarm Agent for UnixWare 7");
  EXPECT_EQ(value_text(row, "tvkMeOsCommonModuleVersion"), "7.40");
  EXPECT_EQ(object_items(row)[3].type, RAW);
  // The length is given because the first byte is NUL and would otherwise end the string.
  EXPECT_EQ(bytes(row, 3), std::string("\x00\x5D\x01\x01\x00\x00\x00", 7));

  std::string nic_dir = std::string(host_directory()) + "/../nic";
  ASSERT_EQ(do_common(&object_list, nic_dir.c_str(), os_common_nic), 0);
  row = read_object((nic_dir + "/common.1").c_str());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(value_text(row, "tvkNicOsCommonModulePurpose"),
            "To test NIC OS Common group data collection.");
  EXPECT_EQ(value_text(row, "tvkNicOsCommonModuleVersion"), "2.10.1");
}

TEST_F(common_row, second_row_of_the_same_name_fails) {
  ASSERT_EQ(do_common(&object_list, host_directory(), os_common_host), 0);
  // common.1 is already registered by the call above.
  EXPECT_EQ(do_common(&object_list, host_directory(), os_common_host), -1);
}

}  // namespace
