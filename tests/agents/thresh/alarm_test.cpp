// The alarm table: the template's defaults, the set handler's accept table in both phases,
// the row states of the row-status protocol, the deletion countdown and the row numbers.
#include "agents/thresh/alarm.h"

#include <cstring>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agents/thresh/misc.h"
#include "agents/thresh/sample.h"
#include "tests/agents/thresh/thresh_fixture.h"
#include "tests/support/registry_values.h"

namespace {

using thresh_test::entry_name;
using thresh_test::integer_bytes;
using thresh_test::row_at;
using thresh_test::set_attribute;
using thresh_test::set_both;
using thresh_test::text_bytes;
using tvk::test::value_int;
using tvk::test::value_text;

// Drives the alarm table with SETs on its row objects and checks each outcome in the row in
// memory, in its file, or in both. SetUp starts the agent, which leaves one row, the template, at
// index 1. under_creation() turns that into a row under creation, and a new template appears at 2.
// A SET has two phases: SET_GET checks the value without storing it, SET_SET stores it. Several
// tests force a status with alarm_set to reach a state directly, and the removal tests call
// sample_alarms(), since the countdown runs by passes.
class alarm_table : public thresh_test::thresh_fixture {
 protected:
  void SetUp() override {
    thresh_fixture::SetUp();
    ASSERT_EQ(init({"-p", "30"}), 0);
  }
  // Reads the row in memory, not its file. The row must exist: row_at() gives null for an index
  // without a row, and the result is dereferenced at once.
  int32_t status(int index) { return alarm_get(*row_at(index), alarm_status); }
  // A row under creation at index 1 (the template moves to 2).
  void under_creation() {
    // A failed ASSERT leaves only this helper, so the calling test would run on with the failure
    // recorded.
    ASSERT_EQ(set_both(entry_name(1), alarm_status, integer_bytes(status_create_request)), 0);
    ASSERT_EQ(status(1), status_under_creation);
  }
};

TEST_F(alarm_table, template_row_has_the_defaults) {
  const OBJECT_T* row = file_row("entry.1");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->item_count, alarm_columns);
  EXPECT_EQ(row->data_size, alarm_data_size);
  EXPECT_EQ(row->index_len, 1);
  EXPECT_EQ(row->TableIndex[0], 1);
  // The default interval of 1 is a value that a SET refuses, as the accept table below shows.
  // Status 4 is status_invalid: an unused template counts as an invalid row.
  struct {
    const char* attribute;
    int value;
  } numbers[] = {{"tvkMeAlarmIndex", 1},          {"tvkMeAlarmInterval", 1},
                 {"tvkMeAlarmSampleType", 1},     {"tvkMeAlarmValue", 0},
                 {"tvkMeAlarmStartupAlarm", 1},   {"tvkMeAlarmRisingThreshold", 0},
                 {"tvkMeAlarmFallingThreshold", 0}, {"tvkMeAlarmPermanence", 1},
                 {"tvkMeAlarmStatus", 4},         {"tvkMeAlarmSeverity", 1}};
  for (const auto& n : numbers) EXPECT_EQ(value_int(row, n.attribute), n.value) << n.attribute;
  EXPECT_EQ(value_text(row, "tvkMeAlarmVariable"), "enterprises.3997711.1.2.5.4.1.1");
  // The variable compares as text above, but its item has to keep the type OID.
  EXPECT_EQ(object_items(row)[alarm_variable].type, OID);
  EXPECT_EQ(value_text(row, "tvkMeAlarmOwner"), "");
  EXPECT_EQ(value_text(row, "tvkMeAlarmExtendedDescription"), "");
}

// Expects the same answer from both phases. SET_SET is sent even after SET_GET refused, so it has
// to check the value for itself.
TEST_F(alarm_table, accept_table_in_both_phases) {
  under_creation();
  // The values are the raw bytes of a SET. Intervals pass from 2 up, and -3 taken as unsigned is
  // 4294967293, so it passes. A text needs its end within the bytes sent: 127 characters and the
  // end fill 128 bytes and pass, while 128 characters without an end are refused.
  struct {
    int column;
    std::string value;
    bool accepted;
  } cases[] = {
      {alarm_interval, integer_bytes(2), true},
      {alarm_interval, integer_bytes(1), false},
      {alarm_interval, integer_bytes(0), false},
      {alarm_interval, integer_bytes(-3), true},  // compared as unsigned
      {alarm_variable, text_bytes("1.3.6.1.4.1.3997711.11.1.3.0"), true},
      {alarm_variable, text_bytes(".1.3.6.1.2.1.1.3.0"), true},
      {alarm_variable, text_bytes("tvkHoCpuUtilMin.1"), true},
      {alarm_variable, text_bytes("sys-Up_Time.0"), true},
      {alarm_variable, text_bytes(""), true},
      {alarm_variable, text_bytes("1.3;reboot"), false},
      {alarm_variable, text_bytes("1.3 6"), false},
      {alarm_variable, text_bytes("$(reboot)"), false},
      {alarm_variable, text_bytes("-c.1.3"), false},
      {alarm_variable, text_bytes("1..3"), false},
      {alarm_variable, text_bytes("1.3."), false},
      {alarm_variable, text_bytes(std::string(127, '1')), true},
      {alarm_variable, std::string(128, '1'), false},  // cut by the daemon: no end
      {alarm_sample_type, integer_bytes(1), true},
      {alarm_sample_type, integer_bytes(4), true},
      {alarm_sample_type, integer_bytes(0), false},
      {alarm_sample_type, integer_bytes(5), false},
      {alarm_startup, integer_bytes(3), true},
      {alarm_startup, integer_bytes(4), false},
      {alarm_rising, integer_bytes(INT32_MIN), true},
      {alarm_falling, integer_bytes(INT32_MAX), true},
      {alarm_permanence, integer_bytes(2), true},
      {alarm_permanence, integer_bytes(3), false},
      {alarm_owner, text_bytes(std::string(127, 'o')), true},
      {alarm_owner, std::string(128, 'o'), false},
      {alarm_severity, integer_bytes(6), true},
      {alarm_severity, integer_bytes(7), false},
      {alarm_severity, integer_bytes(0), false},
      {alarm_description, text_bytes("disk nearly full"), true},
      {alarm_index, integer_bytes(9), false},  // read-only
      {alarm_value, integer_bytes(9), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.column) + " " + c.value.substr(0, 20));
    // Checked on a fresh row under creation each time, so refusals do not accumulate.
    alarm_row* row = row_at(1);
    alarm_set(*row, alarm_status, status_under_creation);
    // A refusal changes status and mark together, so both are put back. The countdown can stay as
    // it is, because no sampling pass runs in this test.
    row->marked = false;
    int expected = c.accepted ? 0 : -1;
    EXPECT_EQ(set_attribute(entry_name(1), c.column, SET_GET, c.value), expected);
    EXPECT_EQ(set_attribute(entry_name(1), c.column, SET_SET, c.value), expected);
    // A length of four bytes picks out the integers, as none of the accepted texts has it.
    if (c.accepted && c.value.size() == 4) {
      int32_t sent;
      std::memcpy(&sent, c.value.data(), 4);
      // The column number is also the index into the row's items, which gives the attribute name
      // to look up in the file.
      EXPECT_EQ(value_int(file_row("entry.1"), object_items(row->object)[c.column].name), sent);
    }
  }
  // Texts are stored whole up to their end.
  ASSERT_EQ(set_both(entry_name(1), alarm_owner, text_bytes("ops")), 0);
  EXPECT_EQ(value_text(file_row("entry.1"), "tvkMeAlarmOwner"), "ops");
}

TEST_F(alarm_table, values_are_stored_only_when_applied) {
  under_creation();
  EXPECT_EQ(set_attribute(entry_name(1), alarm_rising, SET_GET, integer_bytes(80)), 0);
  // Still the template's default of 0, although the check phase accepted 80.
  EXPECT_EQ(alarm_get(*row_at(1), alarm_rising), 0);
  EXPECT_EQ(set_attribute(entry_name(1), alarm_variable, SET_GET, text_bytes("1.3.6.1")), 0);
  EXPECT_EQ(value_text(file_row("entry.1"), "tvkMeAlarmVariable"), "enterprises.3997711.1.2.5.4.1.1");
  EXPECT_EQ(set_attribute(entry_name(1), alarm_rising, SET_SET, integer_bytes(80)), 0);
  EXPECT_EQ(value_int(file_row("entry.1"), "tvkMeAlarmRisingThreshold"), 80);
}

TEST_F(alarm_table, refused_value_invalidates_a_row_under_creation_in_either_phase) {
  under_creation();
  // Both phases occur because a refusal in either must mark the row. A bad status value or a SET
  // on a read-only column also returns -1, but leaves the row under creation and unmarked.
  struct {
    int column;
    std::string value;
    int phase;
    bool invalidates;
  } cases[] = {
      {alarm_interval, integer_bytes(1), SET_GET, true},
      {alarm_variable, text_bytes("1.3;reboot"), SET_SET, true},
      {alarm_sample_type, integer_bytes(9), SET_GET, true},
      {alarm_startup, integer_bytes(0), SET_GET, true},
      {alarm_permanence, integer_bytes(0), SET_GET, true},
      {alarm_owner, std::string(128, 'x'), SET_GET, true},
      {alarm_severity, integer_bytes(9), SET_SET, true},
      {alarm_description, std::string(128, 'x'), SET_GET, true},
      {alarm_status, integer_bytes(7), SET_GET, false},
      {alarm_index, integer_bytes(7), SET_GET, false},  // read-only: refused before the handler
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    alarm_row* row = row_at(1);
    alarm_set(*row, alarm_status, status_under_creation);
    row->marked = false;
    EXPECT_EQ(set_attribute(entry_name(1), c.column, c.phase, c.value), -1);
    EXPECT_EQ(row->marked, c.invalidates);
    EXPECT_EQ(status(1), c.invalidates ? status_invalid : status_under_creation);
    if (c.invalidates) {
      // Marking starts the countdown at its full value; sample_alarms() then takes it down.
      EXPECT_EQ(row->countdown, deletion_countdown);
      EXPECT_EQ(value_int(file_row("entry.1"), "tvkMeAlarmStatus"), status_invalid);
    }
  }
}

TEST_F(alarm_table, refused_values_leave_valid_rows_and_the_template_alone) {
  // A valid row.
  ASSERT_EQ(thresh_test::create_alarm({}), 1);
  // The same interval would mark a row under creation. On a valid row the SET just fails.
  EXPECT_EQ(set_both(entry_name(1), alarm_interval, integer_bytes(1)), -1);
  EXPECT_EQ(status(1), status_valid);
  EXPECT_FALSE(row_at(1)->marked);
  // The template (row 2), status 4.
  EXPECT_EQ(set_both(entry_name(2), alarm_interval, integer_bytes(1)), -1);
  EXPECT_EQ(status(2), status_invalid);
  EXPECT_FALSE(row_at(2)->marked);
}

TEST_F(alarm_table, row_state_transitions) {
  // Statuses are 1 valid, 2 create request, 3 under creation, 4 invalid, 5 unreadable. A create
  // request is accepted from status 4 alone, and only then does a new template appear. Setting 4
  // marks the row for deletion unless it is the template.
  struct {
    const char* what;
    int from;       // the row's status before the SET (row 2, not the template, unless noted)
    bool template_row;
    int value;      // the status set
    int result;     // of both phases
    int to;
    bool marked;
    bool new_template;
  } cases[] = {
      {"template, create request", 4, true, 2, 0, 3, false, true},
      {"template, valid", 4, true, 1, 0, 1, false, false},
      {"template, invalid", 4, true, 4, 0, 4, false, false},
      {"under creation, valid", 3, false, 1, 0, 1, false, false},
      {"under creation, create request", 3, false, 2, -1, 3, false, false},
      {"under creation, invalid", 3, false, 4, 0, 4, true, false},
      {"valid, invalid", 1, false, 4, 0, 4, true, false},
      {"valid, create request", 1, false, 2, -1, 1, false, false},
      {"valid, valid", 1, false, 1, 0, 1, false, false},
      {"unreadable, valid", 5, false, 1, 0, 1, false, false},
      {"unreadable, create request", 5, false, 2, -1, 5, false, false},
      {"unreadable, invalid", 5, false, 4, 0, 4, true, false},
      {"invalid, create request", 4, false, 2, 0, 3, false, true},
      {"any, other value", 1, false, 3, -1, 1, false, false},
      {"any, zero", 1, false, 0, -1, 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a fresh start, as rows left by the case before would shift the indices
    // expected below.
    agent_cleanup();
    ASSERT_EQ(init({"-p", "30"}), 0);
    // Row 1 under creation, row 2 the template; a case on a plain row uses row 1.
    ASSERT_EQ(set_both(entry_name(1), alarm_status, integer_bytes(status_create_request)), 0);
    int index = c.template_row ? 2 : 1;
    // Written past the set handler, since not every state can be had by a SET: 5 comes from a
    // failed reading.
    alarm_set(*row_at(index), alarm_status, c.from);
    std::size_t rows = alarm_rows().size();
    EXPECT_EQ(set_both(entry_name(index), alarm_status, integer_bytes(c.value)), c.result);
    EXPECT_EQ(status(index), c.to);
    EXPECT_EQ(row_at(index)->marked, c.marked);
    EXPECT_EQ(alarm_rows().size(), rows + (c.new_template ? 1 : 0));
    if (c.new_template) {
      // Rows 1 and 2 are both in use here, so the new template takes 3, and the misc file has to
      // show it without a poll in between.
      EXPECT_EQ(alarm_next_index(), 3);
      EXPECT_EQ(value_int(file_row("misc"), "tvkMeAlarmNextIndex"), 3);
      EXPECT_EQ(value_int(file_row("entry.3"), "tvkMeAlarmStatus"), status_invalid);
    }
    // The starting status was not put in by a SET, so the file is compared only after a SET that
    // was accepted.
    if (c.result == 0) {
      EXPECT_EQ(value_int(file_row("entry." + std::to_string(index)), "tvkMeAlarmStatus"), c.to);
    }
  }
}

TEST_F(alarm_table, becoming_valid_takes_a_fresh_baseline_unless_it_was_valid) {
  struct {
    // A row coming from 3 or 4 loses its baseline. One coming from 1 or 5 keeps it, so an
    // unreadable spell does not count as a new start.
    int from;
    bool baseline_after;
  } cases[] = {{3, false}, {4, false}, {1, true}, {5, true}};
  under_creation();
  for (const auto& c : cases) {
    alarm_row* row = row_at(1);
    alarm_set(*row, alarm_status, c.from);
    // Set by hand so that clearing it can be seen.
    row->baseline = true;
    ASSERT_EQ(set_both(entry_name(1), alarm_status, integer_bytes(status_valid)), 0);
    EXPECT_EQ(row->baseline, c.baseline_after) << c.from;
  }
}

TEST_F(alarm_table, marked_row_is_removed_on_the_sixth_pass_even_when_set_valid_again) {
  under_creation();
  // The check phase alone is enough to mark the row.
  ASSERT_EQ(set_attribute(entry_name(1), alarm_interval, SET_GET, integer_bytes(1)), -1);
  ASSERT_TRUE(row_at(1)->marked);
  // The SET is accepted but does not lift the mark, so the countdown goes on.
  ASSERT_EQ(set_both(entry_name(1), alarm_status, integer_bytes(status_valid)), 0);
  for (int pass = 1; pass <= 5; ++pass) {
    sample_alarms();
    ASSERT_NE(row_at(1), nullptr) << pass;
    EXPECT_EQ(row_at(1)->countdown, deletion_countdown - pass);
  }
  EXPECT_TRUE(threshold_file_exists("entry.1"));
  sample_alarms();
  EXPECT_EQ(row_at(1), nullptr);
  EXPECT_FALSE(threshold_file_exists("entry.1"));
  // The object has to leave the agent's list too, or it would still be found by name.
  EXPECT_EQ(find_object(&object_list, 0, "threshold/entry.1"), nullptr);
  // The template stays.
  EXPECT_NE(row_at(2), nullptr);
}

TEST_F(alarm_table, template_is_never_removed) {
  alarm_row* template_row = row_at(1);
  EXPECT_EQ(free_alarm_row(template_row), -1);
  // Accepted, as the template has this status already, but it starts no countdown.
  ASSERT_EQ(set_both(entry_name(1), alarm_status, integer_bytes(status_invalid)), 0);
  EXPECT_FALSE(template_row->marked);
  // Eight passes are more than the six that remove a marked row.
  for (int pass = 0; pass < 8; ++pass) sample_alarms();
  EXPECT_EQ(row_at(1), template_row);
  // A template made valid keeps its index and makes no new template.
  ASSERT_EQ(set_both(entry_name(1), alarm_status, integer_bytes(status_valid)), 0);
  // Only a create request adds a template. Set valid directly, the row stays alone and the next
  // index still names it.
  EXPECT_EQ(alarm_rows().size(), 1u);
  EXPECT_EQ(alarm_next_index(), 1);
}

TEST_F(alarm_table, new_templates_take_the_lowest_free_index) {
  // Each new alarm uses up the current template, so the indices run 1 to 4 and the template ends
  // at 5.
  for (int n = 1; n <= 4; ++n) ASSERT_EQ(thresh_test::create_alarm({}), n);
  EXPECT_EQ(alarm_next_index(), 5);
  EXPECT_EQ(free_alarm_row(row_at(2)), 0);
  EXPECT_EQ(free_alarm_row(row_at(3)), 0);
  EXPECT_EQ(lowest_free_index(), 2);
  // The template (5) becomes row 5 under creation; the next template is 2, then 3.
  ASSERT_EQ(set_both(entry_name(5), alarm_status, integer_bytes(status_create_request)), 0);
  EXPECT_EQ(alarm_next_index(), 2);
  ASSERT_EQ(set_both(entry_name(2), alarm_status, integer_bytes(status_create_request)), 0);
  EXPECT_EQ(alarm_next_index(), 3);
  std::vector<int> order;
  // The rows came about in the order 1, 4, 5, 2, 3 once 2 and 3 were freed, so this shows that the
  // list is kept by index and not by age.
  for (const alarm_row& row : alarm_rows()) order.push_back(row.index);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(set_both("threshold/misc", alarm_status, integer_bytes(1)), -1);  // not a row
}

}  // namespace
