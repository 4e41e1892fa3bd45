// Sampling and evaluation: hysteresis over reading sequences, sample types, startup alarms
// and severities, delta rows, intervals on the common pass count, unreadable variables,
// and the trap's number, attributes and text.
#include "agents/thresh/sample.h"

#include <map>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agents/thresh/misc.h"
#include "tests/agents/thresh/thresh_fixture.h"
#include "tests/support/registry_values.h"

namespace {

using thresh_test::answers;
using thresh_test::asked;
using thresh_test::integer_bytes;
using thresh_test::row_at;
using thresh_test::snmp_variable;
using thresh_test::text_bytes;
using tvk::test::value_int;

// Feeds readings to alarm rows pass by pass and checks which traps go out and what the rows hold
// afterwards. alarm() makes a valid row on one SNMP variable, and pass() sets that variable's
// answer, runs sample_alarms() and returns the trap numbers. Tests that need a trap's text or
// attributes do these steps themselves. The shared answers map supplies the readings, and asked
// records the queries made.
class alarm_sampling : public thresh_test::thresh_fixture {
 protected:
  void SetUp() override {
    thresh_fixture::SetUp();
    ASSERT_EQ(init({"-p", "30"}), 0);
  }
  // A valid alarm on the SNMP variable with these columns; its index.
  int alarm(int type, int startup, int rising, int falling, int severity = 1,
            std::map<int, std::string> more = {}) {
    // The named arguments overwrite the same columns in more, so more serves for the others, such
    // as owner or interval.
    more[alarm_variable] = text_bytes(snmp_variable);
    more[alarm_sample_type] = integer_bytes(type);
    more[alarm_startup] = integer_bytes(startup);
    more[alarm_rising] = integer_bytes(rising);
    more[alarm_falling] = integer_bytes(falling);
    more[alarm_severity] = integer_bytes(severity);
    return thresh_test::create_alarm(more);
  }
  // One pass with the variable reading value; the numbers of the traps it sent.
  std::vector<int> pass(int value) {
    // The answer stays in place, so a later sample_alarms() reads the same value again.
    answers[snmp_variable] = value;
    sample_alarms();
    std::vector<int> numbers;
    for (const auto& t : take_traps()) numbers.push_back(t.number);
    return numbers;
  }
};

TEST_F(alarm_sampling, hysteresis_sequences) {
  using traps = std::vector<int>;
  // Startup 1 sends rising traps, 2 falling, 3 both. With thresholds 80 and 20, 85 sends 10005,
  // then 90, 50 and 85 send nothing; 15 sends 10006 and re-arms the rising side, so the next 85
  // sends 10005. The delta readings 1000, 1100, 1120, 1100, 1200 give +100, +20, -20 and +100: the
  // first +100 fires, -20 re-arms, and the last fires again. Across the wrap the difference is
  // 100, since 2147483600 is 48 below 2^31 and -2147483596 is 52 above -2^31.
  struct {
    const char* what;
    int type, startup, rising, falling, severity;
    std::vector<int> readings;
    std::vector<traps> sent;  // per reading
  } cases[] = {
      {"defaults: 0 is beyond both thresholds on the first reading", 1, 3, 0, 0, 1, {0, 0},
       {{10005, 10006}, {}}},
      {"rising and falling", 1, 3, 80, 20, 1, {85, 90, 50, 85, 15, 85},
       {{10005}, {}, {}, {}, {10006}, {10005}}},
      {"rising only: re-armed at the falling threshold", 1, 1, 80, 20, 1, {85, 50, 85, 15, 85},
       {{10005}, {}, {}, {}, {10005}}},
      {"falling only", 1, 2, 80, 20, 1, {85, 15, 85, 15}, {{}, {10006}, {}, {10006}}},
      {"type 3 sends no rising trap, yet its flag blocks", 3, 3, 80, 20, 1, {85, 15, 85, 90},
       {{}, {10006}, {}, {}}},
      {"type 4 sends no falling trap", 4, 3, 80, 20, 1, {15, 85, 15}, {{}, {10005}, {}}},
      {"severity 6", 1, 3, 80, 20, 6, {85, 15}, {{10007}, {10008}}},
      {"signed comparisons", 1, 3, 10, -10, 1, {-20, 20, -20}, {{10006}, {10005}, {10006}}},
      {"delta: the difference is compared", 2, 1, 50, -10, 1, {1000, 1100, 1120, 1100, 1200},
       {{}, {10005}, {}, {}, {10005}}},
      {"delta across the 32-bit wrap", 2, 1, 50, -1000, 1, {2147483600, -2147483596},
       {{}, {10005}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    agent_cleanup();
    ASSERT_EQ(init({"-p", "30"}), 0);
    // Index 1 confirms that the restart left no row of the case before.
    ASSERT_EQ(alarm(c.type, c.startup, c.rising, c.falling, c.severity), 1);
    for (std::size_t i = 0; i < c.readings.size(); ++i)
      EXPECT_EQ(pass(c.readings[i]), c.sent[i]) << "reading " << i << ": " << c.readings[i];
  }
}

TEST_F(alarm_sampling, disabled_traps_still_set_the_sent_flags) {
  ASSERT_EQ(alarm(1, 3, 80, 20), 1);
  traps_disabled = -1;
  EXPECT_EQ(pass(85), std::vector<int>{});
  // The flag records the crossing and not the sending, so enabling traps later brings no late trap
  // for it.
  EXPECT_TRUE(row_at(1)->rising_sent);
  traps_disabled = 0;
  EXPECT_EQ(pass(90), std::vector<int>{});  // not re-armed
  // Falling to 15 re-arms the rising side, and 85 can fire again.
  EXPECT_EQ(pass(15), std::vector<int>{10006});
  EXPECT_EQ(pass(85), std::vector<int>{10005});
}

TEST_F(alarm_sampling, delta_trap_names_its_attributes_and_shows_the_raw_reading) {
  ASSERT_EQ(alarm(2, 1, 50, 0, 2,
                  {{alarm_owner, text_bytes("ops")}, {alarm_description, text_bytes("load")}}),
            1);
  // The first delta reading only sets the base, as there is nothing to subtract from yet.
  EXPECT_EQ(pass(1000), std::vector<int>{});
  // Done without pass(), which would take the traps and keep only their numbers.
  answers[snmp_variable] = 1100;
  sample_alarms();
  auto sent = take_traps();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].number, 10005);
  EXPECT_EQ(sent[0].indices, (std::vector<int>{2, 3, 4, 6, 9, 11, 12}));
  // The alarm fired on 1100 - 1000 = 100 against a threshold of 50, but the text gives the reading
  // 1100.
  EXPECT_EQ(sent[0].text,
            "Foundation Agents Trap-ID=10005\n\nRising Threshold Trap\n"
            "  Alarm Variable\t  enterprises\n  Threshold Value  \t  50\n"
            "  Alarm Value \t\t  1100\n  Alarm Sample Type\t  DELTA VALUE\n"
            "  Alarm Owner\t\t  ops\n  Alarm Severity\t  2\n  Alarm Description\t  load\n");
  // The row holds the difference afterwards.
  EXPECT_EQ(value_int(file_row("entry.1"), "tvkMeAlarmValue"), 100);
  EXPECT_EQ(row_at(1)->last_difference, 100);
  // The base moves to the latest reading, so the next difference counts from 1100.
  EXPECT_EQ(row_at(1)->delta_base, 1100);
}

TEST_F(alarm_sampling, falling_trap_names_the_falling_threshold) {
  ASSERT_EQ(alarm(1, 2, 80, 20), 1);
  answers[snmp_variable] = 5;
  sample_alarms();
  auto sent = take_traps();
  ASSERT_EQ(sent.size(), 1u);
  // Index 7, the falling threshold, stands where a rising trap has 6.
  EXPECT_EQ(sent[0].indices, (std::vector<int>{2, 3, 4, 7, 9, 11, 12}));
  EXPECT_NE(sent[0].text.find("Falling Threshold Trap\n  Alarm Variable\t  enterprises\n"
                              "  Threshold Value  \t  20\n  Alarm Value \t\t  5\n"
                              "  Alarm Sample Type\t  ABSOLUTE VALUE\n"),
            std::string::npos)
      << sent[0].text;
}

TEST_F(alarm_sampling, interval_counts_on_the_common_pass_count) {
  sample_alarms();  // pass 1, before the alarm exists
  ASSERT_EQ(alarm(1, 1, 1000, 0, 1, {{alarm_interval, integer_bytes(3)}}), 1);
  answers[snmp_variable] = 5;
  // Pass 2: the baseline reading and its evaluation; then every pass a multiple of 3.
  std::vector<std::size_t> reads;
  // The pass that takes the baseline reads twice. Pass 3 follows with one read, because 3 is a
  // multiple of the interval even though only one pass has gone by; then 6 and 9.
  for (int pass = 2; pass <= 9; ++pass) {
    // asked grows with each query, so the difference is the number of reads in this pass.
    std::size_t before = asked.size();
    sample_alarms();
    reads.push_back(asked.size() - before);
  }
  EXPECT_EQ(reads, (std::vector<std::size_t>{2, 1, 0, 0, 1, 0, 0, 1}));
  // Pass 1 plus the eight in the loop: passes count even when no alarm is due.
  EXPECT_EQ(alarm_poll_count(), 9u);
}

TEST_F(alarm_sampling, unreadable_variable_shows_status_5_until_it_reads_again) {
  ASSERT_EQ(alarm(1, 1, 80, 20), 1);
  sample_alarms();  // no answer: no baseline, and status 5
  EXPECT_FALSE(row_at(1)->baseline);
  EXPECT_EQ(value_int(file_row("entry.1"), "tvkMeAlarmStatus"), status_unreadable);
  // A row with status 5 must still be tried on each pass, or it could not recover.
  sample_alarms();
  EXPECT_EQ(value_int(file_row("entry.1"), "tvkMeAlarmStatus"), status_unreadable);
  // The failed passes left no flag set, so the first value beyond the threshold fires at once.
  EXPECT_EQ(pass(85), std::vector<int>{10005});  // fires on its first reading
  EXPECT_TRUE(row_at(1)->baseline);
  EXPECT_EQ(value_int(file_row("entry.1"), "tvkMeAlarmStatus"), status_valid);
  EXPECT_EQ(value_int(file_row("entry.1"), "tvkMeAlarmValue"), 85);
}

TEST_F(alarm_sampling, rows_that_are_not_valid_and_empty_variables_are_not_read) {
  ASSERT_EQ(alarm(1, 1, 80, 20), 1);
  // Row 2 has a variable but is only under creation, while row 1 is valid but loses its variable
  // below, so each is skipped for its own reason.
  ASSERT_EQ(thresh_test::set_both("threshold/entry.2", alarm_status, integer_bytes(status_create_request)), 0);
  ASSERT_EQ(thresh_test::set_both("threshold/entry.1", alarm_variable, text_bytes("")), 0);
  sample_alarms();
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(evaluate_alarm(*row_at(1)), -1);
  // Having no variable is not a failed reading, so the status does not turn to 5.
  EXPECT_EQ(value_int(file_row("entry.1"), "tvkMeAlarmStatus"), status_valid);
}

}  // namespace
