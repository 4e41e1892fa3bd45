// qra/misc: its values, the MIB condition folded from the controllers, the poll frequency
// set handler; the two qra/common rows.
#include "agents/array/misc.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agents/array/array.h"
#include "tests/agents/array/array_fixture.h"

namespace {

using namespace array_test;

class misc : public array_fixture {
 protected:
  int set(const char* attribute, int32_t value, int operation = SET_SET) {
    OBJECT_T* object = row("qra/misc");
    int i = lookup_item(object, attribute);
    EXPECT_GE(i, 0);
    return misc_set(operation, object, &object_items(object)[i], &value);
  }
  std::string raw(const OBJECT_T* object, int index) {
    const ITEM_T* item = &object_items(object)[index];
    return std::string(item_value(item), static_cast<std::size_t>(item->size));
  }
};

TEST_F(misc, created_then_refreshed) {
  poll_interval = 20;
  ASSERT_EQ(do_misc(), 0);
  OBJECT_T* file = file_row("misc");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::string(file->name), "qra/misc");
  EXPECT_EQ(file->index_len, 0);
  EXPECT_EQ(file->data_size, 20);
  struct {
    const char* attribute;
    int32_t value;
    int access;
  } values[] = {{"tvkDaMibRevMajor", 1, RD},          {"tvkDaMibRevMinor", 33, RD},
                {"tvkDaMibCondition", 2, RD},         {"tvkDaOsCommonPollFreq", 20, RD_WR},
                {"tvkDaOsCommonCollectionReset", 3, RD_WR}};
  for (const auto& v : values) {
    EXPECT_EQ(value_int(file, v.attribute), v.value) << v.attribute;
    EXPECT_EQ(object_items(file)[lookup_item(file, v.attribute)].access, v.access);
    EXPECT_EQ(object_items(file)[lookup_item(file, v.attribute)].type, SIGNED);
  }
  poll_interval = 45;
  ASSERT_EQ(do_misc(), 0);
  EXPECT_EQ(value_int(file_row("misc"), "tvkDaOsCommonPollFreq"), 45);
  // Gone from the list: the refresh fails, and with it the poll.
  delete_object(&object_list, row("qra/misc"), 0);
  EXPECT_EQ(do_misc(), -1);
}

TEST_F(misc, the_mib_condition_is_the_worst_controller_condition) {
  struct {
    std::vector<std::pair<int, uint8_t>> conditions;  // slot index, condition
    int32_t mib;
  } cases[] = {
      {{}, 2},
      {{{3, 2}, {5, 2}}, 2},
      {{{3, 3}}, 3},
      {{{3, 3}, {60, 4}}, 4},
      {{{3, 4}, {60, 3}}, 4},
      {{{83, 1}}, 2},
  };
  ASSERT_EQ(do_misc(), 0);
  for (const auto& c : cases) {
    std::memset(controller_condition, 0, sizeof controller_condition);
    for (auto [slot, condition] : c.conditions) controller_condition[slot] = condition;
    ASSERT_EQ(do_misc(), 0);
    EXPECT_EQ(value_int(file_row("misc"), "tvkDaMibCondition"), c.mib) << testing::PrintToString(c.conditions);
  }
  for (int bad : {0, 5, -1}) EXPECT_EQ(set_mib_condition(bad), -1) << bad;
  EXPECT_EQ(set_mib_condition(1), 0);
  EXPECT_EQ(value_int(file_row("misc"), "tvkDaMibCondition"), 1);
}

TEST_F(misc, poll_frequency_and_collection_reset) {
  ASSERT_EQ(do_misc(), 0);
  struct {
    const char* attribute;
    int32_t value;
    int operation;
    int result;
  } refused[] = {
      {"tvkDaOsCommonPollFreq", 0, SET_GET, -1},       {"tvkDaOsCommonPollFreq", 0, SET_SET, -1},
      {"tvkDaOsCommonPollFreq", -30, SET_SET, -1},     {"tvkDaOsCommonCollectionReset", 1, SET_GET, -1},
      {"tvkDaOsCommonCollectionReset", 3, SET_SET, -1}, {"tvkDaMibCondition", 2, SET_SET, -1},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(testing::Message() << c.attribute << " " << c.value);
    EXPECT_EQ(set(c.attribute, c.value, c.operation), c.result);
    EXPECT_EQ(poll_interval, 30);
  }
  // The check accepts without applying.
  EXPECT_EQ(set("tvkDaOsCommonPollFreq", 45, SET_GET), 0);
  EXPECT_EQ(poll_interval, 30);
  EXPECT_EQ(value_int(row("qra/misc"), "tvkDaOsCommonPollFreq"), 30);
  // Applied: stored, the interval set and the alarm re-armed with it at once.
  alarm(0);
  EXPECT_EQ(set("tvkDaOsCommonPollFreq", 45, SET_SET), 0);
  EXPECT_EQ(poll_interval, 45);
  EXPECT_EQ(value_int(row("qra/misc"), "tvkDaOsCommonPollFreq"), 45);
  unsigned left = alarm(0);
  EXPECT_GT(left, 40u);
  EXPECT_LE(left, 45u);
}

TEST_F(misc, common_rows_of_the_agent_and_its_driver) {
  package("tvgstor", "2.60");
  package("qra", "7.74.10");
  struct {
    int n;
    const char* name;
    const char* version;  // the 6 bytes of the field
    const char* purpose;
  } rows[] = {
      {0, "Torvek QRA Agent", "2.60\0\0", "Torvek agent for QRA/QRA-2/QRA-EX/VREXA controller"},
      {1, "Torvek QRA Driver", "7.74.1", "Torvek driver for QRA/QRA-2/QRA-EX/VREXA controller"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.n);
    OBJECT_T* object = make_common_row(r.n);
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(object->name, ("qra/common." + std::to_string(r.n)).c_str());
    EXPECT_EQ(object->TableIndex[0], r.n);
    EXPECT_EQ(object->data_size, 532);
    EXPECT_EQ(value_int(object, "tvkDaOsCommonModuleIndex"), r.n);
    EXPECT_EQ(value_text(object, "tvkDaOsCommonModuleName"), r.name);
    EXPECT_EQ(raw(object, 2), std::string(r.version, 6));
    EXPECT_EQ(value_text(object, "tvkDaOsCommonModulePurpose"), r.purpose);
    const ITEM_T* date = &object_items(object)[3];
    EXPECT_EQ(date->type, RAW);
    EXPECT_EQ(date->size, 7);
    EXPECT_EQ(date->len, 7);
    EXPECT_EQ(raw(object, 3), std::string(7, '\0'));
    const char* data = object_data(object);
    int offsets[] = {0, 4, 260, 266, 273};
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(item_value(&object_items(object)[i]) - data, offsets[i]);
      EXPECT_EQ(object_items(object)[i].access, RD);
    }
  }
}

TEST_F(misc, without_the_driver_package_only_the_agents_row) {
  package("qra", "");
  package("tvgstor", "");
  OBJECT_T* agent = make_common_row(0);
  ASSERT_NE(agent, nullptr);
  EXPECT_EQ(value_text(agent, "tvkDaOsCommonModuleVersion"), "");
  EXPECT_EQ(make_common_row(1), nullptr);
}

}  // namespace
