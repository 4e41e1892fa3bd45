// The critical error log: every type's text, the memory texts through the decoders, the
// status object, the rows with their prefixes, cause marker and dates, the processor marks
// of the shared segment and the status SET in both phases.
#include "agents/health/crit_log.h"

#include <string>
#include <vector>

#include "agentlib/server/segment.h"
#include "agents/health/classify.h"
#include "agents/health/report.h"
#include "tests/agents/health/health_fixture.h"
#include "tests/agents/health/log_entries.h"

namespace {

using health_test::file_row;
using health_test::log_entry;
using health_test::row;
using health_test::value_int;
using health_test::value_raw;
using health_test::value_text;

// Packs bytes 4 to 7 of an entry into its second word, low byte first: info(0, 0, 1, 3) is
// 0x03010000. A text that depends on byte 7 is therefore tested through the last argument.
std::uint32_t info(int b4, int b5, int b6, int b7) {
  return static_cast<std::uint32_t>(b4 | b5 << 8 | b6 << 16 | b7 << 24);
}

// The type takes the low seven bits of byte 0 and 0x80 marks the entry as cleared, so a cleared
// type 14 is stored as 0x8E. The date is fixed; the hour can be varied to test the am and pm
// forms.
log_entry crit(int type, std::uint32_t word1 = 0, bool cleared = false, int hour = 9) {
  return {.low = static_cast<std::uint8_t>(type | (cleared ? 0x80 : 0)), .hour = hour, .day = 21,
          .month = 12, .year = 26, .word1 = word1};
}

// Decodes one entry without starting the agent, so neither the ROM nor the driver plays a part in
// the text tests.
std::string text_of(const log_entry& e) {
  auto bytes = health_test::entry_bytes(e);
  return decode_critical_error(bytes.data());
}

class health_crit_log : public health_test::health_fixture {
 protected:
  // Writes the ABEND variable along with the log, because the status object shows its text next to
  // the condition. newest is an index into entries, as the walk starts there.
  void log(const std::vector<log_entry>& entries, int newest, const std::string& extra = "") {
    rom(std::string(health_test::asr_rom) + "[variable ABEND]\nvalue = \"kernel trap\" 00\n" +
        health_test::log_section("critical", entries, newest, extra));
  }
  int status(const char* attribute) { return static_cast<int>(value_int(file_row("crit_log_status"), attribute)); }
  // Rows of this log are numbered from 1, so desc(1) is the newest entry.
  std::string desc(int n) { return value_text(file_row("crit_log." + std::to_string(n)), "tvkHeCriticalErrorDesc"); }
};

// Some numbers are stored from 0 and printed from 1, others are printed as stored: byte 7 = 1 in
// type 6 gives CPU 2, while type 37 shows slot 1, cpu 0 as they are. Types 11, 12 and 13 print
// their code in hexadecimal, type 33 in decimal: 0x0012 gives 18, and the 0xF0 in byte 6 doesn't
// enter it. In type 32 byte 6 is 0x2B, which is 00101 in the high five bits and 011 in the low
// three: device 5, function 3.
TEST_F(health_crit_log, texts_of_every_type) {
  // The local struct hides health_test::row inside this test.
  struct row {
    log_entry entry;
    const char* text;
  } rows[] = {
      {crit(2), "NMI - Expansion bus master timeout"},
      {crit(6, info(0, 0, 0, 1)), "NMI - Processor cache parity error (CPU 2)"},
      {crit(8), "NMI - System concurrency error"},
      {crit(9, info(0, 0, 0, 0x00)), "Processor failure - CPU 1 failed"},
      {crit(9, info(0, 0, 0, 0x21)), "Processor failure on CPU 2 - cache failure"},
      {crit(9, info(0, 0, 0, 0x90)), "Processor failure on CPU 1 - built in self test failed"},
      {crit(9, info(0, 0, 0, 0xC1)),
       "Processor failure on CPU 2 secondary cache controller - built in self test failed"},
      {crit(9, info(0, 0, 0, 0x55)), "Processor failure - unknown type"},
      {crit(10, info(0, 0, 1, 3)), "Caution temperature exceeded (Sensor 3, Auto Shutdown initiated)"},
      {crit(10, info(0, 0, 0, 3)), "Caution temperature exceeded (Sensor 3)"},
      {crit(11, info(0, 0, 0, 0xAB)), "Error detected at boot up (Error AB) "},
      {crit(12, info(0, 0, 1, 0x0E)), "Processor exception (CPU 2, Exception E)"},
      {crit(13, info(0, 0, 0, 0x1F)), "Kelvane failure (Error 1F)"},
      {crit(17, info(0, 0, 0, 1)), "NMI - Processor address error 2 (CPU 2)"},
      {crit(25), "Abnormal Program Termination"},
      {crit(28, info(0, 0, 1, 0)), "Fan failure, Auto Shutdown initiated"},
      {crit(28), "Fan failure"},
      {crit(29, info(0, 0, 0, 1)),
       "UPS - Battery depletion detected during A/C line failure with auto shutdown disabled"},
      {crit(29, info(0, 0, 0, 7)),
       "UPS - O/S shutdown initiated or battery almost depleted after \nA/C line failure"},
      {crit(31), "Fault Tolerant Power Supply Failure."},
      // bus byte 7, device bits 19-23, function bits 16-18
      {crit(32, 2u << 24 | 5u << 19 | 3u << 16), "PCI bus parity error detected (bus 2) (device 5) (function 3)"},
      {crit(33, 0xF00012u), "An Advanced Diagnostic Error occurred and was logged. (error code 18)"},
      {crit(35, 1), "A non-recoverable data parity error has occurred externally on the processor bus"},
      {crit(35, 0), "A non-recoverable address parity error has occurred externally on the processor bus"},
      {crit(36, info(0, 1, 2, 3)), "A CPU power module has failed  (slot 2, converter socket 3)"},
      {crit(36, info(0, 2, 0, 4)), "A PCI power module has failed (converter socket 4)"},
      {crit(36, info(0, 9, 0, 5)), "An I/O power module has failed (converter socket 5)"},
      {crit(37, info(1, 0, 2, 0)),
       "A CPU has passed an internal corrected error threshold - Excessive interal ECC cache errors (slot 1, cpu 0)."},
      {crit(37, info(1, 0, 0, 0)), "A CPU has passed an internal corrected error threshold (slot 1, cpu 0)."},
      {{.low = 0, .hour = 9, .day = 1, .month = 1, .year = 26}, "Unknown error (Type 0)"},
      {crit(38), "Unknown error (Type 38)"},
      {crit(99), "Unknown error (Type 99)"},
  };
  // Widened to int so that a failure prints the type as a number and not as a character.
  for (const auto& r : rows) EXPECT_EQ(text_of(r.entry), r.text) << int{r.entry.low};
}

// The family and the decode class choose how the same two values are read. With neither, both are
// printed in hexadecimal. In class 2 the DDR value picks the text: 1 is bank 2 and 3 is processor
// SIMM 1. In classes 4 and 7 the syndrome has the module in its high byte and the slot in its low
// byte, so 0x0302 is slot 2, module 3; with a low byte of 0 class 7 names the system instead of a
// slot.
TEST_F(health_crit_log, uncorrectable_memory_texts) {
  struct row {
    int family, decode_class;
    std::uint16_t syndrome, ddr;
    const char* text;
  } rows[] = {
      {MEM_FAMILY_NONE, 0, 0x16, 0x1234, "NMI - Uncorrectable memory error (DDR 1234, Syndrome 16)"},
      {MEM_FAMILY_NONE, 2, 0x16, 1, "NMI - Uncorrectable memory error (Bank 2)"},
      {MEM_FAMILY_NONE, 2, 0x16, 0, "NMI - Uncorrectable memory error (System Memory"},
      {MEM_FAMILY_NONE, 2, 0x16, 3, "NMI - Uncorrectable memory error (Processor, SIMM 1)"},
      {MEM_FAMILY_NONE, 7, 0x0302, 0, "NMI - Uncorrectable memory error (Memory, Slot 2, Memory Module pair 3) "},
      {MEM_FAMILY_NONE, 4, 0x0302, 0, "NMI - Uncorrectable memory error (Memory, Slot 2, Memory Module 3) "},
      {MEM_FAMILY_NONE, 7, 0x0300, 0, "NMI - Uncorrectable memory error (System, Memory Module Pair 3)"},
      {2, 0, 0x0000, 0xF5FF, "NMI - Uncorrectable memory error (Expansion, Bank 4)"},  // bank 6 / 2 + 1
      {3, 0, 0x0000, 0xFBFF, "NMI - Uncorrectable memory error (Bank 3)"},
  };
  for (const auto& r : rows) {
    // Set by hand because no start() runs here and the decoder takes no argument for them.
    mem_family = r.family;
    mem_decode_class = r.decode_class;
    EXPECT_EQ(text_of(crit(1, health_test::syndrome_ddr(r.syndrome, r.ddr))), r.text);
  }
  // The globals outlive the test; without this the last family, 3, could still apply when a later
  // test decodes a memory error.
  forget_classification();
}

// Up to the marked cause a row has four characters before the date, with room for the '*'. After
// it the date follows two characters and the blanks go behind it, so the error text begins at
// offset 20 in both layouts.
TEST_F(health_crit_log, rows_with_prefix_cause_marker_and_date) {
  // Newest first: index 2, 1, 0, 3. The first cause (index 1) is marked; a later one is not.
  log({crit(12, 0x100, false, 12), crit(25, 1u << 24, false, 13), crit(2, 0, false, 0),
       crit(14, 0, true, 11)},
      2);
  ASSERT_EQ(start(), 0);
  // Hour 0 is shown as 12am, 13 as 1pm with a blank in front, and 12 as 12pm.
  EXPECT_EQ(desc(1), "!   12/21/2026 12am NMI - Expansion bus master timeout");
  EXPECT_EQ(desc(2), "! * 12/21/2026  1pm Abnormal Program Termination");
  EXPECT_EQ(desc(3), "! 12/21/2026 12pm   Processor exception (CPU 1, Exception 0)");
  EXPECT_EQ(desc(4), "  12/21/2026 11am   NMI - Processor internal error (CPU 1)");
  OBJECT_T* cleared = file_row("crit_log.4");
  EXPECT_EQ(value_int(cleared, "tvkHeCriticalErrorStatus"), 2);
  EXPECT_EQ(value_int(cleared, "tvkHeCriticalErrorIndex"), 3);
  // The reported type is not the raw byte: the entry holds 14 with the cleared bit, and the object
  // shows 16.
  EXPECT_EQ(value_int(cleared, "tvkHeCriticalErrorType"), 16);
  EXPECT_EQ(cleared->data_size, 276);
  OBJECT_T* cause = file_row("crit_log.2");
  EXPECT_EQ(value_int(cause, "tvkHeCriticalErrorStatus"), 1);
  EXPECT_EQ(value_raw(cause, "tvkHeCriticalErrorInfo"), (std::vector<std::uint8_t>{0, 0, 0, 1}));
  EXPECT_EQ(status("tvkHeCritLogSupported"), 3);
  EXPECT_EQ(status("tvkHeCritLogCondition"), 3);
  EXPECT_EQ(value_text(file_row("crit_log_status"), "tvkHeLastCritErrorAbendMsg"), "kernel trap");
}

// One active entry is enough for condition 3. A log that is empty or has cleared entries alone
// gives 2, an unreadable one 4. With the event log present the log still counts as supported, but
// the condition is 1 and no rows are made.
TEST_F(health_crit_log, status_and_condition) {
  struct row {
    const char* what;
    std::vector<log_entry> entries;
    std::string extra;
    bool with_log;
    std::string tevt;
    int supported, condition;
    bool rows;
  } rows[] = {
      {"an active entry", {crit(2), {}}, "", true, "", 3, 3, true},
      {"only cleared entries", {crit(2, 0, true), {}}, "", true, "", 3, 2, true},
      {"an empty log", {{}, {}}, "", true, "", 3, 2, false},
      {"no log", {}, "", false, "", 2, 1, false},
      {"an unreadable log", {crit(2)}, "read = fail\n", true, "", 3, 4, false},
      {"the event log present", {crit(2)}, "", true, "[tevt]\npresent = 1\n", 3, 1, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    csm(std::string(health_test::plain_csm) + r.tevt);
    if (r.with_log)
      log(r.entries, 0, r.extra);
    else
      rom(health_test::asr_rom);
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(status("tvkHeCritLogSupported"), r.supported);
    EXPECT_EQ(status("tvkHeCritLogCondition"), r.condition);
    EXPECT_EQ(reported_condition(SLOT_CRIT_LOG), r.condition);
    EXPECT_EQ(health_file_exists("crit_log.1"), r.rows);
    // Ends the agent of this case so that the next one begins with a first cycle on its own ROM
    // and driver state.
    agent_cleanup();
  }
}

// A type 37 entry names its processor by slot in byte 4 and socket in byte 5, and sets the flag of
// the unit entered with the same pair. info(1, 1, 0, 0) is slot 1, socket 1, hence unit 2. The
// type 2 entry has zeros there, which would match unit 0 if the type were not checked.
TEST_F(health_crit_log, processor_marks_only_while_handed_over) {
  enter_cpu_in_segment(0, 0, 0, 2);
  enter_cpu_in_segment(1, 1, 0, 2);
  enter_cpu_in_segment(2, 1, 1, 2);
  ::segment->cpu_threshold_passed[0] = 1;  // stale: rebuilt from the log
  log({crit(37, info(1, 1, 0, 0)), crit(37, info(1, 0, 0, 0), true), crit(2, info(0, 0, 0, 0))}, 2);
  // The flags may be written only while the segment is handed over, so the test makes sure of that
  // before the first cycle.
  ASSERT_TRUE(segment_consumed(::segment));
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(::segment->cpu_threshold_passed[0], 0);
  EXPECT_EQ(::segment->cpu_threshold_passed[1], 0);  // its entry is cleared
  EXPECT_EQ(::segment->cpu_threshold_passed[2], 1);
  EXPECT_FALSE(segment_consumed(::segment));  // posted
  // Not handed back yet: the next cycle leaves the flags alone.
  ::segment->cpu_threshold_passed[0] = 1;
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_EQ(::segment->cpu_threshold_passed[0], 1);
  segment_mark_consumed();
  // The active entry now names slot 1, socket 0. The marks are built anew, so units 0 and 2 lose
  // theirs although nothing cleared them one by one.
  log({crit(2), crit(37, info(1, 0, 0, 0)), crit(2)}, 2);
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_EQ(::segment->cpu_threshold_passed[0], 0);
  EXPECT_EQ(::segment->cpu_threshold_passed[1], 1);
  EXPECT_EQ(::segment->cpu_threshold_passed[2], 0);
  EXPECT_FALSE(segment_consumed(::segment));
}

// With no log there is nothing to post: the stale flag is cleared, but the segment is not passed
// on, unlike in the test above.
TEST_F(health_crit_log, without_a_log_the_flags_stay_cleared_and_handed_over) {
  enter_cpu_in_segment(0, 1, 1, 2);
  ::segment->cpu_threshold_passed[0] = 1;
  ASSERT_EQ(start(), 0);  // the ROM of the tests has no critical log
  EXPECT_EQ(::segment->cpu_threshold_passed[0], 0);
  EXPECT_TRUE(segment_consumed(::segment));
}

TEST_F(health_crit_log, status_set_in_both_phases) {
  csm(std::string(health_test::plain_csm) + "[tecc]\nsupported = 1\n");
  log({crit(2), crit(3, 0, true), {}}, 1);  // row 1 = index 1 (cleared), row 2 = index 0
  ASSERT_EQ(start(), 0);
  std::string before = tvk::test::read_file(root_ / "/dev/vrom");
  OBJECT_T* active = row("crit_log.2");
  OBJECT_T* cleared = row("crit_log.1");
  ASSERT_NE(active, nullptr);
  auto set = [](int operation, OBJECT_T* object, int index, std::int32_t value) {
    return set_crit_status(operation, object, &object_items(object)[index], &value);
  };
  // Item 1 is the status and 2, cleared, is the one value it takes; an entry can't be made active
  // again.
  EXPECT_EQ(set(SET_GET, active, 1, 1), -1);
  EXPECT_EQ(set(SET_GET, active, 2, 2), -1);
  EXPECT_EQ(set(SET_GET, active, 1, 2), 0);
  EXPECT_EQ(set(SET_SET, cleared, 1, 2), 0);  // already cleared: no request
  // The request to the driver comes before the change of the object, so a failure has to leave
  // both the object and the ROM as they were.
  csm(std::string(health_test::plain_csm) + "[tecc]\nfail = 37\n");
  EXPECT_EQ(set(SET_SET, active, 1, 2), -1);
  EXPECT_EQ(value_int(active, "tvkHeCriticalErrorStatus"), 1);
  EXPECT_EQ(tvk::test::read_file(root_ / "/dev/vrom"), before);
  csm(std::string(health_test::plain_csm) + "[tecc]\nsupported = 1\n");
  EXPECT_EQ(set(SET_SET, active, 1, 2), 0);
  EXPECT_EQ(value_int(active, "tvkHeCriticalErrorStatus"), 2);
  ASSERT_EQ(agent_poll(), 0);
  // The prefix is made when the row is built, so the '!' goes with the next cycle, while the
  // status value changed at once.
  EXPECT_EQ(desc(2).substr(0, 2), "  ");
  EXPECT_EQ(status("tvkHeCritLogCondition"), 2);
}

}  // namespace
