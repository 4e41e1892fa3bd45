// The agent's own objects: revision groups, module rows from the package listings, and the
// poll frequency with its SET.
#include "agents/scsi/agent_objects.h"

#include <cstring>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/queue.h"
#include "agents/scsi/table.h"
#include "tests/agents/scsi/scsi_fixture.h"

namespace {

using scsi_test::row;
using scsi_test::value_text;
using scsi_test::value_u32;

class agent_objects : public scsi_test::scsi_fixture {
 protected:
  void package(const char* name, const char* version) {
    write_file(std::string("/var/sadm/pkg/") + name + "/pkginfo",
               std::string("PKG=") + name + "\nVERSION=" + version + "\n");
  }
  void no_package(const char* name) {
    std::remove((root_ / (std::string("/var/sadm/pkg/") + name + "/pkginfo")).c_str());
  }
};

TEST_F(agent_objects, revision_groups) {
  ASSERT_EQ(create_scsi_mib(), 0);
  ASSERT_EQ(create_stsys_mib(), 0);
  EXPECT_FALSE(registry_exists("scsi/mib"));  // written by the first condition update
  OBJECT_T* stsys = registry_file("stsys/mib");
  ASSERT_NE(stsys, nullptr);
  EXPECT_EQ(value_u32(stsys, STSYS_REV_MAJOR), 1u);
  EXPECT_EQ(value_u32(stsys, STSYS_REV_MINOR), 26u);
  update_mib_condition();
  OBJECT_T* mib = registry_file("scsi/mib");
  ASSERT_NE(mib, nullptr);
  EXPECT_EQ(value_u32(mib, MIB_REV_MAJOR), 1u);
  EXPECT_EQ(value_u32(mib, MIB_REV_MINOR), 27u);
  EXPECT_EQ(value_u32(mib, MIB_CONDITION), 2u);
}

TEST_F(agent_objects, module_rows_from_the_packages) {
  struct row_case {
    const char* what;
    const char* tvksc;  // nullptr: not installed
    const char* base;
    const char* driver_version;  // nullptr: no second row
  } cases[] = {
      {"driver package", "7.74", "9.9", "7.74"},
      {"cut to five characters", "7.74.01", nullptr, "7.74."},
      {"base instead", nullptr, "8.1", "8.1"},
      {"neither", nullptr, nullptr, nullptr},
  };
  package("vzp", "1.0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.tvksc ? package("tvksc", c.tvksc) : no_package("tvksc");
    c.base ? package("base", c.base) : no_package("base");
    ASSERT_EQ(create_module_rows(), 0);
    OBJECT_T* agent = registry_file("scsi/mod.1");
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(value_u32(agent, MOD_INDEX), 1u);
    EXPECT_EQ(value_text(agent, MOD_NAME), "Torvek SCSI Vistrel Agent for UnixWare 7");
    EXPECT_EQ(value_text(agent, MOD_VERSION), "1.0");
    EXPECT_EQ(value_text(agent, MOD_PURPOSE), "To collect server SCSI data");
    const ITEM_T* date = attr(agent, MOD_DATE);
    EXPECT_EQ(date->len, 7);
    EXPECT_EQ(std::string(item_value(date), 7), std::string(7, '\0'));
    OBJECT_T* driver = registry_file("scsi/mod.2");
    if (c.driver_version == nullptr) {
      EXPECT_EQ(driver, nullptr);
    } else {
      ASSERT_NE(driver, nullptr);
      EXPECT_EQ(value_u32(driver, MOD_INDEX), 2u);
      EXPECT_EQ(value_text(driver, MOD_NAME), "Torvek Fast-SCSI-2 Monitor Driver for UnixWare 7");
      EXPECT_EQ(value_text(driver, MOD_VERSION), c.driver_version);
      EXPECT_EQ(value_text(driver, MOD_PURPOSE), "To provide Agent the server SCSI data");
    }
    delete_object(&object_list, nullptr, 0);
    agent_objects_reset();
  }
}

TEST_F(agent_objects, an_agent_package_that_is_missing_leaves_the_version_empty) {
  no_package("vzp");
  ASSERT_EQ(create_module_rows(), 0);
  EXPECT_EQ(value_text(registry_file("scsi/mod.1"), MOD_VERSION), "");
}

// A SET as the SMUX daemon forwards it, through the runtime's SET path.
int set(int operation, const std::string& value, int index = 0) {
  std::vector<unsigned char> packet(set_packet_size(static_cast<int>(value.size())) + PACKET_PAD);
  int size = make_set_packet(packet.data(), packet.size(), 1, "scsi/poll", operation, index,
                             value.data(), static_cast<int>(value.size()));
  return process_set(packet.data(), size);
}

std::string integer(std::int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

TEST_F(agent_objects, poll_frequency_set) {
  poll_interval = 45;
  ASSERT_EQ(create_poll_object(), 0);
  OBJECT_T* poll = row("scsi/poll");
  ASSERT_NE(poll, nullptr);
  EXPECT_EQ(value_u32(registry_file("scsi/poll"), 0), 45u);
  ITEM_T* freq = attr(poll, 0);
  EXPECT_EQ(freq->access, RD_WR);
  EXPECT_EQ(std::string(freq->name), "tvkScsiOsCommonPollFreq");
  struct set_case {
    const char* what;
    int operation;
    std::string value;
    int result;
    int interval;  // afterwards
  } cases[] = {
      {"below", SET_GET, integer(5), -1, 45},
      {"above", SET_GET, integer(601), -1, 45},
      {"negative", SET_GET, integer(-20), -1, 45},
      {"checked only", SET_GET, integer(600), 0, 45},
      {"above, applied", SET_SET, integer(601), -1, 45},
      {"below, applied", SET_SET, integer(9), -1, 45},
      {"a text", SET_SET, std::string("\x14", 1), -1, 45},
      {"the highest", SET_SET, integer(600), 0, 600},
      {"the lowest", SET_SET, integer(10), 0, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(set(c.operation, c.value), c.result);
    EXPECT_EQ(poll_interval, c.interval);
    EXPECT_EQ(value_u32(registry_file("scsi/poll"), 0), static_cast<std::uint32_t>(c.interval));
  }
  // Only attribute 0 is the frequency.
  EXPECT_EQ(set(SET_SET, integer(60), 1), -1);
  std::uint8_t value[4] = {60, 0, 0, 0};
  ITEM_T other = *freq;
  other.index = 1;
  EXPECT_EQ(set_poll_freq(SET_SET, poll, &other, value), -1);
  EXPECT_EQ(poll_interval, 10);
}

}  // namespace
