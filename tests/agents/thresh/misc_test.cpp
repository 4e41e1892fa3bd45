// The misc group: written only when its values change, and the poll frequency SET.
#include "agents/thresh/misc.h"

#include <string>

#include "agentlib/agent/runtime.h"
#include "tests/agents/thresh/thresh_fixture.h"
#include "tests/support/registry_values.h"

namespace {

using thresh_test::integer_bytes;
using thresh_test::set_attribute;
using tvk::test::value_int;

// Checks when the misc group's file is written and how a SET of the poll frequency takes effect.
// do_thresh_misc() creates the group on its first call and on later calls writes only if a value
// differs. The first test calls it directly, without init(), to see the steps one by one. The
// second starts the agent and goes through the set handler and agent_poll().
class thresh_misc : public thresh_test::thresh_fixture {};

TEST_F(thresh_misc, first_call_creates_without_writing_and_later_calls_write_on_change) {
  ASSERT_EQ(do_thresh_misc(), 0);
  EXPECT_FALSE(threshold_file_exists("misc"));
  ASSERT_EQ(do_thresh_misc(), 0);
  ASSERT_NE(file_row("misc"), nullptr);

  // Unchanged values: the file is left as it is (here: damaged behind the agent's back).
  ASSERT_TRUE(tvk::test::write_file(threshold_file("misc"), "stale"));
  ASSERT_EQ(do_thresh_misc(), 0);
  // A write would have replaced the marker, so finding it proves that none took place.
  EXPECT_EQ(tvk::test::read_file(threshold_file("misc")).substr(0, 5), "stale");

  struct {
    const char* what;
    void (*change)();
    const char* attribute;
    int value;
  } cases[] = {
      {"poll interval", [] { set_poll_interval(45); }, "tvkMeOsCommonPollFreq", 45},
      {"next index", [] { set_alarm_next_index(7); }, "tvkMeAlarmNextIndex", 7},
  };
  for (const auto& c : cases) {
    c.change();
    // One changed value is enough to rewrite the whole file, which also replaces the damaged one.
    ASSERT_EQ(do_thresh_misc(), 0);
    EXPECT_EQ(value_int(file_row("misc"), c.attribute), c.value) << c.what;
  }
}

TEST_F(thresh_misc, poll_frequency_set_becomes_the_interval_and_shows_after_the_refresh) {
  ASSERT_EQ(init({"-p", "30"}), 0);
  struct {
    int32_t value;
    int result;
  } cases[] = {{0, -1}, {-5, -1}, {INT32_MIN, -1}, {1, 0}, {10, 0}};
  for (const auto& c : cases) {
    // Put back for each case, so that a value accepted before cannot pass for the result of this
    // one.
    poll_interval = 30;
    EXPECT_EQ(set_attribute("threshold/misc", thresh_misc_poll_freq, SET_GET, integer_bytes(c.value)), c.result)
        << c.value;
    EXPECT_EQ(poll_interval, 30) << "checked only";
    EXPECT_EQ(set_attribute("threshold/misc", thresh_misc_poll_freq, SET_SET, integer_bytes(c.value)), c.result)
        << c.value;
    EXPECT_EQ(poll_interval, c.result == 0 ? c.value : 30) << c.value;
  }
  // The interval is already 10 from the last case, but the file keeps 30 until the next poll.
  EXPECT_EQ(value_int(file_row("misc"), "tvkMeOsCommonPollFreq"), 30);
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_EQ(value_int(file_row("misc"), "tvkMeOsCommonPollFreq"), 10);
  // The other attributes are read-only.
  for (int index : {0, 1, 2, 4})
    EXPECT_EQ(set_attribute("threshold/misc", index, SET_GET, integer_bytes(5)), -1) << index;
}

}  // namespace
