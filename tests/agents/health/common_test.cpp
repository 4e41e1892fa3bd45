// The agent's own objects: poll frequency and its SET, the module rows, the overall
// condition and the MIB revision, made at start.
#include "agents/health/common.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "tests/agents/health/health_fixture.h"

namespace {

using health_test::file_row;
using health_test::row;
using health_test::value_int;
using health_test::value_raw;
using health_test::value_text;

class health_common : public health_test::health_fixture {};

TEST_F(health_common, start_objects_and_module_rows) {
  package("ptftvkw", "7.74.3b");
  ASSERT_EQ(init({"-p", "20"}), 0);
  EXPECT_EQ(value_int(file_row("OsCommon"), "tvkHeOsCommonPollFreq"), 20);
  // 2 at creation, then the roll-up of the first cycle: server recovery is degraded (reset
  // 3 with the count below the limit).
  EXPECT_EQ(value_int(file_row("health"), "tvkHeMibCondition"), 3);
  EXPECT_EQ(value_int(file_row("health_rev"), "tvkHeMibRevMajor"), 1);
  EXPECT_EQ(value_int(file_row("health_rev"), "tvkHeMibRevMinor"), 21);

  OBJECT_T* agent = file_row("OsCommonModule.0");
  ASSERT_NE(agent, nullptr);
  EXPECT_EQ(agent->index_len, 1);
  EXPECT_EQ(agent->TableIndex[0], 0);
  EXPECT_EQ(agent->data_size, 532);
  EXPECT_EQ(value_int(agent, "tvkHeOsCommonModuleIndex"), 0);
  EXPECT_EQ(value_text(agent, "tvkHeOsCommonModuleName"), "Health Agent for UnixWare 7");
  EXPECT_EQ(value_text(agent, "tvkHeOsCommonModuleVersion"), "1.0");  // mibs/pkginfo/tvgsvr
  EXPECT_EQ(value_raw(agent, "tvkHeOsCommonModuleDate"), std::vector<std::uint8_t>(7, 0));
  EXPECT_EQ(value_text(agent, "tvkHeOsCommonModulePurpose"), "To collect server Health data.");

  OBJECT_T* driver = file_row("OsCommonModule.1");
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->TableIndex[0], 1);
  EXPECT_EQ(value_int(driver, "tvkHeOsCommonModuleIndex"), 1);
  EXPECT_EQ(value_text(driver, "tvkHeOsCommonModuleName"), "Health Driver for UnixWare 7");
  // Seven characters show their first six, with no terminator in the field.
  const ITEM_T* version = tvk::test::attribute_of(driver, "tvkHeOsCommonModuleVersion");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(std::string(item_value(version), 6), "7.74.3");
  EXPECT_EQ(value_text(driver, "tvkHeOsCommonModulePurpose"), "To provide Agent the server Health data.");
}

TEST_F(health_common, a_package_without_a_version_ends_the_module_rows) {
  struct row {
    const char* what;
    const char* missing;
    bool agent_row, driver_row;
  } rows[] = {
      {"no driver package", "ptftvkw", true, false},
      {"no agent package: the driver's row is not tried", "tvgsvr", false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    package("ptftvkw", "7.74");
    package("tvgsvr", "1.0");
    std::filesystem::remove_all(root_ / ("/var/sadm/pkg/" + std::string(r.missing)));
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(health_file_exists("OsCommonModule.0"), r.agent_row);
    EXPECT_EQ(health_file_exists("OsCommonModule.1"), r.driver_row);
    EXPECT_TRUE(health_file_exists("OsCommon"));
    agent_cleanup();
  }
}

TEST_F(health_common, poll_frequency_set_in_both_phases) {
  ASSERT_EQ(start(), 0);
  OBJECT_T* os_common = row("OsCommon");
  ASSERT_NE(os_common, nullptr);
  ITEM_T* item = object_items(os_common);
  struct row {
    std::int32_t value;
    int verdict;
  } rows[] = {{0, -1}, {60, 0}, {1, 0}, {-5, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.value);
    std::int32_t value = r.value;
    EXPECT_EQ(set_poll_frequency(SET_GET, os_common, item, &value), r.verdict);
    EXPECT_EQ(poll_interval, 30) << "the check changes nothing";
    EXPECT_EQ(value_int(file_row("OsCommon"), "tvkHeOsCommonPollFreq"), 30);
  }
  std::int32_t sixty = 60;
  EXPECT_EQ(set_poll_frequency(SET_SET, os_common, item, &sixty), 0);
  EXPECT_EQ(poll_interval, 60);
  EXPECT_EQ(value_int(file_row("OsCommon"), "tvkHeOsCommonPollFreq"), 60);
  // The alarm already armed keeps its period; the next cycle arms the new one.
  alarm(0);
  EXPECT_EQ(agent_poll(), 0);
  EXPECT_EQ(alarm(0), 60u);
  // A negative frequency is taken and shown; the cycles go on at the default period.
  std::int32_t negative = -5;
  EXPECT_EQ(set_poll_frequency(SET_SET, os_common, item, &negative), 0);
  EXPECT_EQ(value_int(file_row("OsCommon"), "tvkHeOsCommonPollFreq"), -5);
  EXPECT_EQ(agent_poll(), 0);
  EXPECT_EQ(alarm(0), 30u);
  // Another index of the object is refused.
  ITEM_T other = *item;
  other.index = 1;
  EXPECT_EQ(set_poll_frequency(SET_GET, os_common, &other, &sixty), -1);
}

}  // namespace
