// The processor hand-over through the segment on processor rows the test defines: a flag
// posted by the health agent moves the row's status and threshold state, raises trap 1005
// once per passing, and sets the agent's condition.
#include "agents/stdeq/cpu_status.h"

#include <array>
#include <string>

#include "agentlib/agent/runtime.h"
#include "agentlib/server/segment.h"
#include "agents/stdeq/misc.h"
#include "agents/stdeq/stdeq.h"
#include "tests/agents/stdeq/stdeq_fixture.h"
#include "tests/support/healthpeer/health_peer.h"
#include "tests/support/process.h"

namespace {

using stdeq_test::file_row;
using stdeq_test::row;
using stdeq_test::value_int;
using tvk::test::health_peer;
namespace shm = tvk::test::shm;

// A processor row in the layout of the agent's processor family.
constexpr std::array<stdeq_attribute, 14> cpu_family{{
    {.name = "tvkSeCpuUnitIndex", .size = 4, .type = UNSIGNED, .access = RD, .handler = nullptr},
    {.name = "tvkSeCpuSlot", .size = 4, .type = UNSIGNED, .access = RD, .handler = nullptr},
    {.name = "tvkSeCpuName", .size = 256, .type = STRING, .access = RD, .handler = nullptr},
    {.name = "tvkSeCpuSpeed", .size = 4, .type = UNSIGNED, .access = RD, .handler = nullptr},
    {.name = "tvkSeCpuStep", .size = 4, .type = UNSIGNED, .access = RD, .handler = nullptr},
    {.name = "tvkSeCpuStatus", .size = 4, .type = UNSIGNED, .access = RD, .handler = nullptr},
    {.name = "tvkSeCpuExtSpeed", .size = 4, .type = UNSIGNED, .access = RD, .handler = nullptr},
    {.name = "tvkSeCpuDesigner", .size = 4, .type = UNSIGNED, .access = RD, .handler = nullptr},
    {.name = "tvkSeCpuSocketNumber", .size = 4, .type = UNSIGNED, .access = RD, .handler = nullptr},
    {.name = "tvkSeCpuThreshPassed", .size = 4, .type = UNSIGNED, .access = RD, .handler = nullptr},
    {.name = "tvkSeCpuCore", .size = 4, .type = UNSIGNED, .access = RD, .handler = nullptr},
    {.name = "tvkSeCPUCoreIndex", .size = 4, .type = UNSIGNED, .access = RD, .handler = nullptr},
    {.name = "tvkSeCPUCoreThreadIndex", .size = 4, .type = UNSIGNED, .access = RD,
     .handler = nullptr},
    {.name = "tvkSeCPUCoreMaxThreads", .size = 4, .type = UNSIGNED, .access = RD,
     .handler = nullptr},
}};

class stdeq_cpu_status : public stdeq_test::stdeq_fixture {
 protected:
  void SetUp() override {
    stdeq_fixture::SetUp();
    ASSERT_EQ(init({}), 0);
    ASSERT_TRUE(peer_.attach());
  }
  void TearDown() override {
    peer_.detach();
    stdeq_fixture::TearDown();
  }

  // A processor row and its segment entry.
  void processor(int unit, int slot, int socket, std::uint32_t status, std::uint32_t thresh) {
    std::string file = "cpu." + std::to_string(unit);
    OBJECT_T* cpu = stdeq_create_object(file.c_str(), 1, cpu_family);
    ASSERT_NE(cpu, nullptr);
    ITEM_T* items = object_items(cpu);
    item_set_u32(&items[0], static_cast<std::uint32_t>(unit));
    item_set_u32(&items[1], static_cast<std::uint32_t>(slot));
    item_set_text(&items[2], "Xeon MP");
    item_set_u32(&items[5], status);
    item_set_u32(&items[8], static_cast<std::uint32_t>(socket));
    item_set_u32(&items[9], thresh);
    write_object(cpu);
    enter_cpu_in_segment(unit, slot, socket, static_cast<int>(status));
  }

  // The health agent posts, then the next poll tick evaluates.
  void post_and_poll(const std::vector<std::pair<int, int>>& passed) {
    ASSERT_TRUE(peer_.post(passed));
    EXPECT_EQ(agent_poll(), 0);
    EXPECT_EQ(peer_.byte(shm::consumed), 1);
  }

  int traps() const {
    return tvk::test::count_of(tvk::test::read_file(root_ / "/var/mail/root"),
                               "Server Agents Trap-ID=1005");
  }
  std::int64_t file_value(int unit, const char* attribute) const {
    return value_int(file_row("cpu." + std::to_string(unit)), attribute);
  }

  health_peer peer_;
};

TEST_F(stdeq_cpu_status, threshold_passings_raise_one_trap_each) {
  processor(0, 1, 1, 2, 2);
  processor(1, 1, 2, 2, 2);
  struct step {
    const char* what;
    std::vector<std::pair<int, int>> posted;
    int status0, thresh0, status1, thresh1;
    int traps;      // raised so far
    int condition;  // tvkSeMibCondition
  } steps[] = {
      {"nothing passed", {}, 2, 2, 2, 2, 0, 2},
      {"processor 1 passes", {{1, 2}}, 2, 2, 3, 3, 1, 3},
      {"posted twice", {{1, 2}}, 2, 2, 3, 3, 1, 3},
      {"cleared", {}, 2, 2, 2, 2, 1, 2},
      {"posted again", {{1, 2}}, 2, 2, 3, 3, 2, 3},
      {"both", {{1, 1}, {1, 2}}, 3, 3, 3, 3, 3, 3},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    post_and_poll(s.posted);
    EXPECT_EQ(file_value(0, "tvkSeCpuStatus"), s.status0);
    EXPECT_EQ(file_value(0, "tvkSeCpuThreshPassed"), s.thresh0);
    EXPECT_EQ(file_value(1, "tvkSeCpuStatus"), s.status1);
    EXPECT_EQ(file_value(1, "tvkSeCpuThreshPassed"), s.thresh1);
    EXPECT_EQ(traps(), s.traps);
    EXPECT_EQ(value_int(file_row("misc"), "tvkSeMibCondition"), s.condition);
  }
  // The trap names the processor's slot, socket, speeds and name.
  std::string mail = tvk::test::read_file(root_ / "/var/mail/root");
  EXPECT_NE(mail.find("CPU internal corrected errors have passed a set threshold."), std::string::npos)
      << mail;
}

TEST_F(stdeq_cpu_status, no_monitoring_never_traps) {
  processor(0, 1, 1, 2, 1);  // threshold monitoring not available
  post_and_poll({{1, 1}});
  EXPECT_EQ(file_value(0, "tvkSeCpuStatus"), 3);  // the status still follows
  EXPECT_EQ(file_value(0, "tvkSeCpuThreshPassed"), 1);
  EXPECT_EQ(traps(), 0);
  post_and_poll({});
  EXPECT_EQ(file_value(0, "tvkSeCpuStatus"), 2);
  EXPECT_EQ(file_value(0, "tvkSeCpuThreshPassed"), 1);
  EXPECT_EQ(traps(), 0);
}

TEST_F(stdeq_cpu_status, a_failed_processor_degrades_the_agent) {
  processor(0, 1, 1, 2, 2);
  processor(1, 2, 1, 4, 2);  // failed
  post_and_poll({});
  EXPECT_EQ(file_value(0, "tvkSeCpuStatus"), 2);
  // The failed entry did not change, so its row keeps its status; its condition counts.
  EXPECT_EQ(file_value(1, "tvkSeCpuStatus"), 4);
  EXPECT_EQ(value_int(file_row("misc"), "tvkSeMibCondition"), 3);
  post_and_poll({{2, 1}});  // with its flag: condition 4, never more than degraded overall
  EXPECT_EQ(file_value(1, "tvkSeCpuStatus"), 4);
  EXPECT_EQ(file_value(1, "tvkSeCpuThreshPassed"), 3);
  EXPECT_EQ(value_int(file_row("misc"), "tvkSeMibCondition"), 3);
}

TEST_F(stdeq_cpu_status, an_entry_without_its_row) {
  processor(0, 1, 1, 2, 2);
  enter_cpu_in_segment(5, 3, 1, 2);  // no stdeq/cpu.5
  processor(6, 4, 1, 2, 2);
  post_and_poll({{1, 1}, {3, 1}, {4, 1}});
  EXPECT_EQ(file_value(0, "tvkSeCpuThreshPassed"), 3);
  EXPECT_EQ(file_value(6, "tvkSeCpuThreshPassed"), 2);  // waits for the next posting
  EXPECT_EQ(traps(), 1);
  EXPECT_EQ(value_int(file_row("misc"), "tvkSeMibCondition"), 2);  // not handed over
  EXPECT_EQ(check_cpu_status(), 0);  // the missing row's change was taken
  EXPECT_EQ(file_value(6, "tvkSeCpuThreshPassed"), 3);
}

}  // namespace
