// The correctable memory error log: the status object by support and correction state, the
// rows newest first, the condition one cycle behind the rows with one trap 6056 per episode,
// trap 6016, the management event log taking over, and the count SET in both phases.
#include "agents/health/corr_log.h"

#include <string>
#include <vector>

#include "agents/health/devices.h"
#include "agents/health/report.h"
#include "tests/agents/health/health_fixture.h"
#include "tests/agents/health/log_entries.h"
#include "tests/support/process.h"

namespace {

using health_test::file_row;
using health_test::log_entry;
using health_test::row;
using health_test::syndrome_ddr;
using health_test::value_int;
using health_test::value_raw;
using health_test::value_text;

// Decode class 2, threshold 5.
constexpr const char* class_2 = "[sit]\n[sit-record]\ntype = 12\ndata = 00 00 00 02 u16:5 00 00\n";
constexpr const char* ecc_on = "[tecc]\nsupported = 1\nenabled = 1\n";

// The count is the first byte of the entry, so it must lie in 0 to 255. Syndrome 0x16 with DDR 3
// is what decode class 2 renders as Processor board, Memory Module 1. The day is a parameter so
// that rows can be told apart by their date.
log_entry processor_module(int count, int day = 20) {
  return {.low = static_cast<std::uint8_t>(count), .hour = 9, .day = day, .month = 12, .year = 26,
          .word1 = syndrome_ddr(0x16, 3)};
}

class health_corr_log : public health_test::health_fixture {
 protected:
  void SetUp() override {
    health_fixture::SetUp();
    firmware(class_2);
    ecc(ecc_on);
  }
  // Starts from plain_csm on each call, so a section given earlier is dropped unless it is passed
  // again; that is how a fail line is withdrawn.
  void ecc(const std::string& tecc) { csm(std::string(health_test::plain_csm) + tecc); }
  // newest is an index into entries, not a row number: row 0 is built from that entry and the walk
  // goes down from there, wrapping at 0. extra adds lines to the section of the log, such as read
  // = fail.
  void log(const std::vector<log_entry>& entries, int newest, const std::string& extra = "") {
    rom(std::string(health_test::asr_rom) + health_test::log_section("correctable", entries, newest, extra));
  }
  int status(const char* attribute) { return static_cast<int>(value_int(file_row("corr_log_status"), attribute)); }
  // Counts over the mail gathered so far, so the expected values are running totals: a new trap
  // raises the number and a held back one leaves it unchanged.
  int traps(int number) {
    return tvk::test::count_of(mailed_traps(), "Trap-ID=" + std::to_string(number));
  }
};

// A support request that fails gives status 1, while a plain no gives 2, as does a ROM without a
// usable log. With both in place, enabled, disabled and unreadable correction give 4, 3 and 1.
// Condition 4 is kept for a log that is there but can't be read.
TEST_F(health_corr_log, status_by_support_and_correction) {
  struct row {
    const char* what;
    std::string tecc;
    bool with_log;
    std::string log_extra;
    int status, condition;
    bool rows;
  } rows[] = {
      {"enabled", ecc_on, true, "", 4, 2, true},
      {"disabled", "[tecc]\nsupported = 1\nenabled = 0\n", true, "", 3, 3, true},
      {"the correction state failing", "[tecc]\nsupported = 1\nfail = 21\n", true, "", 1, 2, true},
      {"no ECC driver", "[device tecc]\nabsent = yes\n", true, "", 1, 1, false},
      {"the support request failing", "[tecc]\nfail = 20\n", true, "", 1, 1, false},
      {"not supported", "[tecc]\nsupported = 0\n", true, "", 2, 1, false},
      {"no log in the ROM", ecc_on, false, "", 2, 1, false},
      {"a log of entry size 0", ecc_on, true, "entry-size = 0\n", 2, 1, false},
      {"an unreadable log", ecc_on, true, "read = fail\n", 4, 4, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ecc(r.tecc);
    if (r.with_log)
      log({processor_module(2)}, 0, r.log_extra);
    else
      rom(health_test::asr_rom);
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(status("tvkHeCorrMemLogStatus"), r.status);
    EXPECT_EQ(status("tvkHeCorrMemLogCondition"), r.condition);
    // The threshold comes from the firmware record set in SetUp(), so it is 5 even in the cases
    // without a driver or a log.
    EXPECT_EQ(status("tvkHeCorrMemErrorCntThresh"), 5);
    EXPECT_EQ(reported_condition(SLOT_CORR_LOG), r.condition);
    // Rows need support and a readable log, not working correction: the disabled and the failing
    // case have theirs too.
    EXPECT_EQ(health_file_exists("corr_log.0"), r.rows);
    agent_cleanup();
  }
}

// A row is named by its place in the walk, while tvkHeCorrMemErrIndex keeps the ROM index:
// corr_log.3 has index 2. The empty entry uses up its number and later rows don't move up. Count 0
// is worded as a replaced module; 2 and 3 lie under the threshold of 5 and give the plain event
// text.
TEST_F(health_corr_log, rows_newest_first_with_their_values) {
  // Index 1 is the newest; the walk goes 1, 0, 3, 2. Index 3 is empty: row 2 is missing.
  log({processor_module(2, 18), processor_module(3, 19), processor_module(0, 17), {}}, 1);
  ASSERT_EQ(start(), 0);
  struct expected {
    const char* name;
    int index, count;
    const char* desc;
  } rows[] = {
      {"corr_log.0", 1, 3, " \t12/19/2026  9am\tCorrected Memory Event"},
      {"corr_log.1", 0, 2, " \t12/18/2026  9am\tCorrected Memory Event"},
      {"corr_log.3", 2, 0, " \t12/17/2026  9am\tProcessor board, Memory Module 1 Replaced"},
  };
  for (const auto& r : rows) {
    OBJECT_T* object = file_row(r.name);
    ASSERT_NE(object, nullptr) << r.name;
    EXPECT_EQ(object->data_size, 96);
    EXPECT_EQ(value_int(object, "tvkHeCorrMemErrIndex"), r.index);
    EXPECT_EQ(value_int(object, "tvkHeCorrMemErrCount"), r.count);
    EXPECT_EQ(value_text(object, "tvkHeCorrMemErrDesc"), r.desc);
    // The ROM holds this word low byte first, as 16 00; the object holds it high byte first.
    EXPECT_EQ(value_raw(object, "tvkHeCorrMemErrSyndrome"), (std::vector<std::uint8_t>{0x00, 0x16}));
    EXPECT_EQ(value_raw(object, "tvkHeCorrMemErrDdr"), (std::vector<std::uint8_t>{0x00, 0x03}));
    EXPECT_EQ(value_raw(object, "tvkHeCorrMemErrTime").size(), 3u);
  }
  EXPECT_FALSE(health_file_exists("corr_log.2"));
  auto newest = health_test::entry_bytes(processor_module(3, 19));
  EXPECT_EQ(value_raw(file_row("corr_log.0"), "tvkHeCorrMemErrTime"),
            std::vector<std::uint8_t>(newest.begin() + 1, newest.begin() + 4));
}

TEST_F(health_corr_log, condition_one_cycle_behind_the_rows_with_one_trap_per_episode) {
  log({processor_module(4), {}}, 0);
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(status("tvkHeCorrMemLogCondition"), 2);
  // 5 equals the threshold and already counts as reached, where 4 did not.
  log({processor_module(5), {}}, 0);
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_EQ(value_text(file_row("corr_log.0"), "tvkHeCorrMemErrDesc")[0], '!');
  EXPECT_EQ(status("tvkHeCorrMemLogCondition"), 2);  // the rows came after the status object
  EXPECT_EQ(traps(CORR_REPLACEMENT_TRAP), 0);
  // This cycle finds the '!' row left by the one before, so the condition and the trap follow now.
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_EQ(status("tvkHeCorrMemLogCondition"), 3);
  EXPECT_EQ(reported_condition(SLOT_CORR_LOG), 3);
  EXPECT_EQ(traps(CORR_REPLACEMENT_TRAP), 1);
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_EQ(traps(CORR_REPLACEMENT_TRAP), 1);  // once per episode
  // Falling under the threshold ends the episode and arms the trap again. The fall is expected
  // after one poll, while the rise took two.
  log({processor_module(4), {}}, 0);
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_EQ(status("tvkHeCorrMemLogCondition"), 2);
  log({processor_module(6), {}}, 0);
  ASSERT_EQ(agent_poll(), 0);
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_EQ(traps(CORR_REPLACEMENT_TRAP), 2);  // a new episode
  // Memory protection takes the module traps over for good.
  suppress_corr_replacement_trap();
  // Going through 4 ends the running episode; without that, an unchanged trap count would prove
  // nothing about the suppression.
  log({processor_module(4), {}}, 0);
  ASSERT_EQ(agent_poll(), 0);
  log({processor_module(6), {}}, 0);
  ASSERT_EQ(agent_poll(), 0);
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_EQ(status("tvkHeCorrMemLogCondition"), 3);
  EXPECT_EQ(traps(CORR_REPLACEMENT_TRAP), 2);
}

TEST_F(health_corr_log, correction_switched_off_raises_6016_only_from_enabled) {
  ecc("[tecc]\nsupported = 1\nenabled = 0\n");
  log({processor_module(1)}, 0);
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(traps(CORR_DISABLED_TRAP), 0);  // disabled at start: no change seen
  ecc(ecc_on);
  // This cycle has to see enabled, as the trap belongs to the change from enabled to disabled.
  ASSERT_EQ(agent_poll(), 0);
  ecc("[tecc]\nsupported = 1\nenabled = 0\n");
  ASSERT_EQ(agent_poll(), 0);
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_EQ(traps(CORR_DISABLED_TRAP), 1);
  EXPECT_NE(mailed_traps().find("error detection/correction has been disabled."), std::string::npos);
  ecc("[tecc]\nsupported = 1\nfail = 21\n");  // other, then disabled: no enabled in between
  ASSERT_EQ(agent_poll(), 0);
  ecc("[tecc]\nsupported = 1\nenabled = 0\n");
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_EQ(traps(CORR_DISABLED_TRAP), 1);
}

// Count 7 is over the threshold, so without the event log it would give a row marked '!' and then
// condition 3. With it the status still tells that correction is enabled, but the condition is 1.
TEST_F(health_corr_log, with_the_management_event_log_no_rows) {
  csm(std::string(health_test::plain_csm) + ecc_on + "[tevt]\npresent = 1\n");
  log({processor_module(7)}, 0);
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(status("tvkHeCorrMemLogStatus"), 4);
  EXPECT_EQ(status("tvkHeCorrMemLogCondition"), 1);
  EXPECT_FALSE(health_file_exists("corr_log.0"));
}

TEST_F(health_corr_log, count_set_in_both_phases) {
  log({processor_module(6), processor_module(0, 3), {}}, 1);  // rows: 0 = index 1, 1 = index 0
  ASSERT_EQ(start(), 0);
  std::string before = tvk::test::read_file(root_ / "/dev/vrom");
  OBJECT_T* zero_count = row("corr_log.0");
  OBJECT_T* full = row("corr_log.1");
  ASSERT_NE(full, nullptr);
  auto set = [](int operation, OBJECT_T* object, int index, std::int32_t value) {
    return set_corr_count(operation, object, &object_items(object)[index], &value);
  };
  EXPECT_EQ(set(SET_GET, full, 1, 1), -1);  // only 0
  EXPECT_EQ(set(SET_GET, full, 0, 0), -1);  // only the count
  EXPECT_EQ(set(SET_GET, full, 1, 0), 0);
  EXPECT_EQ(tvk::test::read_file(root_ / "/dev/vrom"), before);  // the check changes nothing
  // A failing driver request refuses the SET and changes nothing.
  ecc(std::string(ecc_on) + "fail = 38\n");
  EXPECT_EQ(set(SET_SET, full, 1, 0), -1);
  EXPECT_EQ(value_int(full, "tvkHeCorrMemErrCount"), 6);
  EXPECT_EQ(tvk::test::read_file(root_ / "/dev/vrom"), before);
  // An entry whose count is 0 already needs no request.
  EXPECT_EQ(set(SET_SET, zero_count, 1, 0), 0);
  ecc(ecc_on);
  EXPECT_EQ(set(SET_SET, full, 1, 0), 0);
  EXPECT_EQ(value_int(full, "tvkHeCorrMemErrCount"), 0);
  // The SET zeroes the count and takes the leading '!' away but keeps the wording, so the text
  // still asks for a replacement until the next cycle.
  EXPECT_EQ(value_text(full, "tvkHeCorrMemErrDesc"), " \t12/20/2026  9am\tProcessor board, Replace Memory Module 1");
  std::string after = tvk::test::read_file(root_ / "/dev/vrom");
  // Byte 0, the count, is now 0 and the rest is kept. The time bytes 89 b2 06 form 0x06b289; from
  // the low end that is five bits for hour 9, five for day 20, four for month 12, and year 26
  // above them.
  EXPECT_NE(after.find("entries = 00 89 b2 06 16 00 03 00"), std::string::npos) << after;
  // The next cycle rebuilds the text from the ROM.
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_EQ(value_text(file_row("corr_log.1"), "tvkHeCorrMemErrDesc"),
            " \t12/20/2026  9am\tProcessor board, Memory Module 1 Replaced");
  // An empty entry refuses every value.
  log({processor_module(6), {}, {}}, 1);
  ASSERT_EQ(agent_poll(), 0);
  // Row 0 stands for index 1, which is the newest and empty, so even the value 0 that passed for
  // the other rows is refused.
  EXPECT_EQ(set(SET_GET, row("corr_log.0"), 1, 0), -1);
}

}  // namespace
