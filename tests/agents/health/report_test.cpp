// The overall condition: the roll-up of the components' slots and the reporting filter.
#include "agents/health/report.h"

#include <vector>

#include "agents/health/common.h"
#include "agents/health/health.h"
#include "tests/agents/health/health_fixture.h"

namespace {

using health_test::file_row;
using health_test::value_int;

// Gives each test an existing health object whose row shows condition 2 before the first report,
// so a later value in that row must come from the test's own reports.
class health_report : public health_test::health_fixture {
 protected:
  void SetUp() override {
    health_fixture::SetUp();
    health_format_dir();
    ASSERT_EQ(create_health_object(), 0);
    ASSERT_EQ(value_int(file_row("health"), "tvkHeMibCondition"), 2);  // at creation
  }
};

// Severity follows the numbers: 4 beats 3, which beats 2, wherever they sit. The value 1 is the
// result only when no slot holds more, so {1, 0, 2, 1} gives 2 and an empty set gives 1.
TEST_F(health_report, worst_of_ok_degraded_and_failed) {
  struct row {
    const char* what;
    std::vector<int> slots;  // conditions of slots 0, 1, ...
    int overall;
  } rows[] = {
      {"none reported", {}, 1},
      {"all other", {1, 1, 1, 1, 1, 1, 1}, 1},
      {"one ok", {0, 0, 2}, 2},
      {"ok and degraded", {2, 0, 0, 3}, 3},
      {"degraded before ok", {3, 2}, 3},
      {"a failure anywhere", {2, 3, 1, 0, 0, 0, 4}, 4},
      {"a failure before a degradation", {4, 3, 2}, 4},
      {"other counts for nothing", {1, 0, 2, 1}, 2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    forget_conditions();
    // Walks the full slot range; zero entries and slots past the end of the vector are skipped, so
    // they stay as forget_conditions left them.
    for (int slot = 0; slot < HEALTH_SLOTS; ++slot) {
      int condition = slot < static_cast<int>(r.slots.size()) ? r.slots[static_cast<std::size_t>(slot)] : 0;
      if (condition != 0) {
        EXPECT_EQ(report_condition(condition, slot), 0);
      }
    }
    EXPECT_EQ(rolled_up_condition(), r.overall);
    // The first case reports nothing, so the row is not compared: it showed 2 at creation while
    // the roll-up is already 1.
    if (!r.slots.empty()) {
      EXPECT_EQ(value_int(file_row("health"), "tvkHeMibCondition"), r.overall);
    }
  }
  // A later report replaces the slot's condition.
  forget_conditions();
  report_condition(4, SLOT_ASR);
  report_condition(2, SLOT_ASR);
  EXPECT_EQ(rolled_up_condition(), 2);
}

TEST_F(health_report, without_health_object_the_report_fails_but_counts) {
  // Takes away the row the report would update; the slots are held apart from it, which is why the
  // roll-up below still yields 3.
  delete_object(&object_list, nullptr, 0);
  forget_conditions();
  EXPECT_EQ(report_condition(3, SLOT_THERMAL), -1);
  EXPECT_EQ(rolled_up_condition(), 3);
}

// Each cycle's condition, and whether it reached the slot.
TEST_F(health_report, the_filter_lets_ok_pass_once_per_change) {
  // In {3, 2, 3, 3, 2} under degraded_after_ok, the first 3 is held back because no ok came before
  // it, the 3 after the 2 passes, its repeat is held back, and the last 2 passes as a change.
  struct row {
    const char* what;
    filter_rule rule;
    std::vector<int> cycles;
    std::vector<bool> reported;
  } rows[] = {
      {"common: ok once", filter_rule::common, {2, 2, 2}, {true, false, false}},
      {"common: other, degraded and failed always", filter_rule::common, {1, 1, 3, 3, 4, 4},
       {true, true, true, true, true, true}},
      {"common: ok again after a change", filter_rule::common, {2, 3, 2, 2, 1, 2},
       {true, true, true, false, true, true}},
      {"degraded only after ok", filter_rule::degraded_after_ok, {3, 2, 3, 3, 2}, {false, true, true, false, true}},
      {"degraded after ok, failed always", filter_rule::degraded_after_ok, {2, 4, 3, 1, 2, 2},
       {true, true, false, true, true, false}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    forget_conditions();
    // The filter remembers earlier cycles, so each case needs a fresh one, kept across all its
    // cycles.
    condition_filter filter{.rule = r.rule};
    for (std::size_t i = 0; i < r.cycles.size(); ++i) {
      // Goes straight to the slot without touching the filter's memory, and 9 is not a condition
      // used in the cases, so a held-back report cannot be mistaken for one that passed.
      report_condition(9, SLOT_FTPS);  // a marker, replaced only by a report that passes
      report_filtered(&filter, r.cycles[i], SLOT_FTPS);
      EXPECT_EQ(reported_condition(SLOT_FTPS), r.reported[i] ? r.cycles[i] : 9) << "cycle " << i;
    }
  }
}

}  // namespace
