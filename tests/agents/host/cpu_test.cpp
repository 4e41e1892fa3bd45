/*
 * Feeds do_cpu invented processor counters and a clock moved by hand, then checks the utilisation
 * it publishes for the last minute, five minutes, half hour and hour. A test writes the counters
 * to the stat file, calls do_cpu(1) once to create the rows, and calls do_cpu(0) for each later
 * poll. Counters are running totals and a sample is the share of busy ticks since the previous
 * poll, so the file must be rewritten before the poll that is to see the change. The value of
 * poll_interval at do_cpu(1) decides how many samples make up a minute.
 */
#include "agents/host/cpu.h"

#include <string>

#include "agentlib/agent/runtime.h"
#include "tests/agents/host/host_fixture.h"

namespace {

using host_test::file_row;
using host_test::row;
using host_test::value_i32;

// Shared by the tests of this program, so SetUp puts it back to the same start.
std::time_t fake_now = 1000000;
std::time_t fake_clock() { return fake_now; }

// What a longer average reads until enough time has passed since the start.
constexpr int32_t none = -1;

// A /proc/stat text for one processor with its four served counters.
std::string stat_line(int cpu, unsigned idle, unsigned wait, unsigned user,
                      unsigned system) {
  // The file's order is user, nice, system, idle, iowait, which differs from the order of the
  // parameters. Nice is fixed at 0.
  return "cpu" + std::to_string(cpu) + " " + std::to_string(user) + " 0 " +
         std::to_string(system) + " " + std::to_string(idle) + " " + std::to_string(wait) +
         " 0 0 0 0 0\n";
}

class cpu_table : public host_test::host_fixture {
 protected:
  void SetUp() override {
    // The base comes first because it creates the stat file and points the reader at it. Its
    // TearDown also takes the fake clock away again.
    host_fixture::SetUp();
    fake_now = 1000000;
    cpu_set_clock(fake_clock);
  }
  // Counters that grow by the given busy and idle ticks since the previous call.
  void advance(unsigned busy, unsigned idle) {
    // The totals are kept and written, not the increments, and all busy ticks go into the user
    // counter.
    busy_ += busy;
    idle_ += idle;
    write_stat(stat_line(0, idle_, 0, busy_, 0));
  }
  int32_t value(const char* attribute) { return value_i32(row("host/cpu.0"), attribute); }
  unsigned busy_ = 0, idle_ = 0;
};

TEST_F(cpu_table, first_sample_is_the_share_since_the_counters_began) {
  // The line without a processor number must not produce a row. Processor 0 has 30 + 10 busy of
  // 100 ticks, giving 40. Processor 1 has 50 busy of 100, giving 50, so waiting counts as not
  // busy.
  write_stat("cpu  0 0 0 0\n" + stat_line(0, 60, 0, 30, 10) + stat_line(1, 25, 25, 50, 0));
  ASSERT_EQ(do_cpu(1), 0);
  EXPECT_EQ(value_i32(row("host/cpu.0"), "tvkHoCpuUtilUnitIndex"), 0);
  EXPECT_EQ(value_i32(row("host/cpu.0"), "tvkHoCpuUtilMin"), 40);
  EXPECT_EQ(value_i32(row("host/cpu.1"), "tvkHoCpuUtilUnitIndex"), 1);
  EXPECT_EQ(value_i32(row("host/cpu.1"), "tvkHoCpuUtilMin"), 50);
  for (const char* later : {"tvkHoCpuUtilFiveMin", "tvkHoCpuUtilThirtyMin", "tvkHoCpuUtilHour"})
    EXPECT_EQ(value_i32(row("host/cpu.0"), later), none) << later;
  OBJECT_T* written = file_row("cpu.1");
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(written->index_len, 1);
  EXPECT_EQ(written->TableIndex[0], 1);
  EXPECT_EQ(value_i32(written, "tvkHoCpuUtilMin"), 50);
}

TEST_F(cpu_table, utilisation_is_rounded_to_whole_percent) {
  // A half rounds up: 1 of 200 ticks is 0.5 and gives 1, while 1 of 201 is just below and gives 0.
  // With no ticks at all the result is 0, not a division by zero.
  struct {
    unsigned busy, idle;
    int32_t percent;
  } cases[] = {{1, 2, 33}, {2, 1, 67}, {1, 1, 50}, {0, 0, 0}, {0, 7, 0}, {5, 0, 100},
               {1, 199, 1}, {1, 200, 0}};
  poll_interval = 60;  // one-slot ring: each sample is the one-minute value
  // A first poll with zero counters, so that each case below is measured from a known baseline.
  advance(0, 0);
  ASSERT_EQ(do_cpu(1), 0);
  for (const auto& c : cases) {
    advance(c.busy, c.idle);
    ASSERT_EQ(do_cpu(0), 0);
    EXPECT_EQ(value("tvkHoCpuUtilMin"), c.percent) << c.busy << "/" << c.idle;
  }
}

TEST_F(cpu_table, counters_that_wrap_give_the_right_difference) {
  poll_interval = 60;
  write_stat(stat_line(0, 4294967290u, 0, 4294967295u, 0));
  ASSERT_EQ(do_cpu(1), 0);
  // Idle grows by 10 (wraps), busy by 30 (wraps).
  write_stat(stat_line(0, 4, 0, 29, 0));
  ASSERT_EQ(do_cpu(0), 0);
  // The differences are taken modulo 2^32: 4 - 4294967290 is 10 and 29 - 4294967295 is 30, so 30
  // of 40 ticks are busy.
  EXPECT_EQ(value("tvkHoCpuUtilMin"), 75);
}

TEST_F(cpu_table, default_interval_averages_the_last_two_samples) {
  // The fixture's interval of 30 seconds gives a ring of two slots. The first result is 40 and not
  // 20, so an unfilled slot is left out of the average.
  advance(40, 60);
  ASSERT_EQ(do_cpu(1), 0);  // slot 0: 40
  EXPECT_EQ(value("tvkHoCpuUtilMin"), 40);
  fake_now += 30;
  advance(80, 20);
  ASSERT_EQ(do_cpu(0), 0);  // slot 1: 80
  EXPECT_EQ(value("tvkHoCpuUtilMin"), 60);
  fake_now += 30;
  advance(11, 89);
  ASSERT_EQ(do_cpu(0), 0);  // slot 0 again: (11 + 80) / 2, integer division
  EXPECT_EQ(value("tvkHoCpuUtilMin"), 45);
  EXPECT_EQ(value("tvkHoCpuUtilFiveMin"), none);  // still under 300 seconds
}

TEST_F(cpu_table, longer_averages_appear_after_their_time) {
  poll_interval = 60;  // every sample completes a minute
  advance(50, 50);
  ASSERT_EQ(do_cpu(1), 0);
  for (int minute = 1; minute < 5; ++minute) {
    fake_now += 60;
    advance(50, 50);
    ASSERT_EQ(do_cpu(0), 0);
    EXPECT_EQ(value("tvkHoCpuUtilFiveMin"), none) << minute;
  }
  fake_now += 60;  // 300 seconds after start
  advance(20, 80);
  ASSERT_EQ(do_cpu(0), 0);
  // Six minute values of which the ring keeps the last five: 50 50 50 50 20.
  EXPECT_EQ(value("tvkHoCpuUtilFiveMin"), 44);
  EXPECT_EQ(value("tvkHoCpuUtilThirtyMin"), none);
  EXPECT_EQ(value("tvkHoCpuUtilHour"), none);
  // Now 3600 seconds after the start, so the half hour and the hour become due in the same poll.
  // The sum is 290 over 7 values, 41 after dropping the fraction.
  fake_now += 3300;
  advance(20, 80);
  ASSERT_EQ(do_cpu(0), 0);
  // Seven minute values: five 50s, two 20s.
  EXPECT_EQ(value("tvkHoCpuUtilThirtyMin"), 41);
  EXPECT_EQ(value("tvkHoCpuUtilHour"), 41);
}

TEST_F(cpu_table, one_second_interval_fills_a_minute_of_samples) {
  poll_interval = 1;
  advance(100, 0);
  ASSERT_EQ(do_cpu(1), 0);
  // Together with the first poll this makes sixty samples, exactly filling the ring.
  for (int i = 1; i < 60; ++i) {
    advance(0, 100);
    ASSERT_EQ(do_cpu(0), 0);
  }
  EXPECT_EQ(value("tvkHoCpuUtilMin"), 100 / 60);  // one busy sample in sixty
  advance(0, 100);
  ASSERT_EQ(do_cpu(0), 0);  // the busy sample is overwritten
  EXPECT_EQ(value("tvkHoCpuUtilMin"), 0);
}

TEST_F(cpu_table, interval_changed_later_keeps_the_ring_size) {
  advance(100, 0);
  ASSERT_EQ(do_cpu(1), 0);
  // The ring was sized by do_cpu(1) at two slots. Had it grown here, the busy sample would still
  // count and the result would be 33.
  poll_interval = 1;
  advance(0, 100);
  ASSERT_EQ(do_cpu(0), 0);
  advance(0, 100);
  ASSERT_EQ(do_cpu(0), 0);
  EXPECT_EQ(value("tvkHoCpuUtilMin"), 0);  // two slots, both idle samples
}

TEST_F(cpu_table, more_processors_than_the_table_are_one) {
  std::string text;
  // Seventeen processors are one more than the table holds, and the agent then serves a single
  // row.
  for (int i = 0; i < 17; ++i) text += stat_line(i, 50, 0, 50, 0);
  write_stat(text);
  ASSERT_EQ(do_cpu(1), 0);
  EXPECT_NE(row("host/cpu.0"), nullptr);
  EXPECT_EQ(row("host/cpu.1"), nullptr);
  EXPECT_FALSE(host_file_exists("cpu.1"));
  ASSERT_EQ(do_cpu(0), 0);
}

TEST_F(cpu_table, sixteen_processors_each_get_a_row) {
  std::string text;
  for (int i = 0; i < 16; ++i) text += stat_line(i, 100 - i, 0, i, 0);
  // Processor i has i busy ticks of 100, so its percentage equals its number.
  write_stat(text);
  ASSERT_EQ(do_cpu(1), 0);
  EXPECT_EQ(value_i32(row("host/cpu.15"), "tvkHoCpuUtilMin"), 15);
}

TEST_F(cpu_table, processor_missing_from_the_counters_reads_zero) {
  // Processor 1 has no line, yet it still gets a row because a higher number exists.
  write_stat(stat_line(0, 50, 0, 50, 0) + stat_line(2, 50, 0, 50, 0));
  ASSERT_EQ(do_cpu(1), 0);
  EXPECT_EQ(value_i32(row("host/cpu.1"), "tvkHoCpuUtilMin"), 0);
  EXPECT_EQ(value_i32(row("host/cpu.2"), "tvkHoCpuUtilMin"), 50);
}

TEST_F(cpu_table, failures) {
  write_stat("intr 0\n");
  EXPECT_EQ(do_cpu(1), -1);  // no counters
  // Clears what the failed start left, so that do_cpu(1) can begin again.
  cpu_reset();
  advance(1, 1);
  ASSERT_EQ(do_cpu(1), 0);
  delete_object(&object_list, row("host/cpu.0"), 0);
  // A poll updates existing rows and does not create a missing one.
  EXPECT_EQ(do_cpu(0), -1);  // row gone
}

}  // namespace
