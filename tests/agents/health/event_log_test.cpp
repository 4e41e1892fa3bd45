// The management event log: the refresh by the change counter (nothing read, one entry,
// a reload deleting vanished rows), the rows, the condition, trap 6046, the clear and the
// repaired mark, and refused entries and SETs.
#include "agents/health/event_log.h"

#include <string>

#include "agentlib/server/segment.h"

#include "agents/health/devices.h"
#include "agents/health/report.h"
#include "tests/agents/health/health_fixture.h"
#include "tests/support/process.h"

namespace {

using health_test::file_row;
using health_test::row;
using health_test::value_int;
using health_test::value_text;

std::string entry(int number, int severity, int event_class, int code, const std::string& data,
                  const std::string& extra = "") {
  return "[event " + std::to_string(number) + "]\nseverity = " + std::to_string(severity) +
         "\nclass = " + std::to_string(event_class) + "\ncode = " + std::to_string(code) +
         "\ncount = 1\ninitial = 14 1a 0c 1b 09 1e\ndata = " + data + "\n" + extra;
}

class health_event_log : public health_test::health_fixture {
 protected:
  void log(int counter, const std::string& entries, const std::string& extra = "") {
    csm(std::string(health_test::plain_csm) + "[tevt]\npresent = 1\ncounter = " +
        std::to_string(counter) + "\n" + extra + entries);
  }
  int status(const char* attribute) {
    return static_cast<int>(value_int(file_row("event_log_status"), attribute));
  }
  bool has_row(int n) { return health_file_exists("event_log." + std::to_string(n)); }
  int traps(int number) {
    return tvk::test::count_of(mailed_traps(), "Trap-ID=" + std::to_string(number));
  }
  int set(const char* object, int index, int value, int operation = SET_SET) {
    OBJECT_T* o = row(object);
    if (o == nullptr) return -2;
    return set_event_log(operation, o, &object_items(o)[index], &value);
  }
};

const std::string pci = entry(4, 2, 8, 1, "00 00 00 04 05 06 07");
const std::string power = entry(9, 15, 11, 2, "01 00 00 02");

TEST_F(health_event_log, the_first_cycle_reads_the_whole_log) {
  log(1, pci + power);
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(status("tvkHeEventLogSupported"), 3);
  EXPECT_EQ(status("tvkHeEventLogCondition"), 4);  // class 11 code 2, severity 15
  OBJECT_T* r = file_row("event_log.4");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(value_int(r, "tvkHeEventLogEntryClass"), 8);
  EXPECT_EQ(value_text(r, "tvkHeEventLogErrorDesc"),
            "PCI Bus Error (Slot 4, Bus 5, Device 6, Function 7)");
  EXPECT_EQ(r->index_len, 1);  // the instance is parsed from the name
  EXPECT_EQ(reported_condition(SLOT_EVENT_LOG), 4);
}

TEST_F(health_event_log, the_counter_decides_what_is_read) {
  log(1, pci);
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(status("tvkHeEventLogCondition"), 2);
  // Unchanged counter: a new entry in the file is not seen.
  log(1, pci + power);
  ASSERT_EQ(poll_event_log(), 0);
  EXPECT_FALSE(has_row(9));
  // One step: the newest entry alone.
  log(2, pci + power);
  ASSERT_EQ(poll_event_log(), 0);
  EXPECT_TRUE(has_row(9));
  EXPECT_EQ(status("tvkHeEventLogCondition"), 4);
  // A jump: the whole log again; entry 4 has gone, its row with it.
  log(5, power);
  ASSERT_EQ(poll_event_log(), 0);
  EXPECT_FALSE(has_row(4));
  EXPECT_TRUE(has_row(9));
  // A step back, to an empty log.
  log(3, "");
  ASSERT_EQ(poll_event_log(), 0);
  EXPECT_FALSE(has_row(9));
  EXPECT_EQ(status("tvkHeEventLogCondition"), 2);
}

TEST_F(health_event_log, driver_failures) {
  log(1, pci);
  ASSERT_EQ(start(), 0);
  log(1, pci, "fail = 83\n");
  EXPECT_EQ(poll_event_log(), -1);  // no log state: the cycle fails
  log(3, "", "answer = 9\n");
  ASSERT_EQ(poll_event_log(), 0);
  EXPECT_EQ(status("tvkHeEventLogCondition"), 1);
  EXPECT_TRUE(has_row(4));  // the list and its rows stay as they were
}

TEST_F(health_event_log, damaged_entries_are_refused) {
  // A size below the header is refused; one beyond the bulk room makes the bulk pass give up,
  // and the walk reads it in a block grown to its size.
  log(1, entry(3, 2, 8, 1, "00", "size = 20\n") + entry(5, 2, 8, 1, "00", "size = 40000\n") + pci);
  ASSERT_EQ(start(), 0);
  EXPECT_FALSE(has_row(3));
  EXPECT_TRUE(has_row(5));
  EXPECT_TRUE(has_row(4));
}

TEST_F(health_event_log, trap_6046_once_until_no_such_entry_remains) {
  const std::string parity = entry(7, 7, 4, 1, "02");
  log(1, parity);
  ASSERT_EQ(start(), 0);
  log(3, parity + pci);
  ASSERT_EQ(poll_event_log(), 0);
  EXPECT_EQ(traps(CACHE_PARITY_TRAP), 1);
  log(5, pci);
  ASSERT_EQ(poll_event_log(), 0);
  log(7, parity);
  ASSERT_EQ(poll_event_log(), 0);
  EXPECT_EQ(traps(CACHE_PARITY_TRAP), 2);
}

TEST_F(health_event_log, processor_flags_only_while_handed_over) {
  enter_cpu_in_segment(0, 1, 3, 2);  // unit, slot, socket, status
  enter_cpu_in_segment(1, 2, 0, 2);
  enter_cpu_in_segment(2, 2, 1, 2);
  ::segment->cpu_threshold_passed[2] = 1;  // stale: rebuilt from the log
  // Data byte 0 is the socket, byte 1 the slot. Only severities above 6 of class 5 code 1
  // count, and an entry too short to name both matches nothing.
  log(1, entry(1, 7, 5, 1, "03 01") + entry(2, 6, 5, 1, "00 02") + entry(3, 9, 5, 2, "01 02") +
             entry(4, 9, 5, 1, "01") + entry(6, 9, 5, 1, "03 01"));
  ASSERT_TRUE(segment_consumed(::segment));
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(::segment->cpu_threshold_passed[0], 1);
  EXPECT_EQ(::segment->cpu_threshold_passed[1], 0);
  EXPECT_EQ(::segment->cpu_threshold_passed[2], 0);
  EXPECT_FALSE(segment_consumed(::segment));  // posted
  // Not handed back yet: a reload leaves the flags alone.
  ::segment->cpu_threshold_passed[1] = 1;
  log(3, entry(5, 9, 5, 1, "01 02"));
  ASSERT_EQ(poll_event_log(), 0);
  EXPECT_EQ(::segment->cpu_threshold_passed[0], 1);
  EXPECT_EQ(::segment->cpu_threshold_passed[1], 1);
  EXPECT_EQ(::segment->cpu_threshold_passed[2], 0);
  // Handed back: the next refresh that reads entries posts them anew.
  segment_mark_consumed();
  log(5, entry(5, 9, 5, 1, "01 02"));
  ASSERT_EQ(poll_event_log(), 0);
  EXPECT_EQ(::segment->cpu_threshold_passed[0], 0);
  EXPECT_EQ(::segment->cpu_threshold_passed[1], 0);
  EXPECT_EQ(::segment->cpu_threshold_passed[2], 1);
  EXPECT_FALSE(segment_consumed(::segment));
}

TEST_F(health_event_log, clear_and_repaired_mark) {
  log(1, pci + power + entry(11, 9, 10, 1, "00 \"bad\" 00"));
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(set("event_log.9", 1, 5), -1);
  EXPECT_EQ(set("event_log.9", 1, 6, SET_GET), 0);
  ASSERT_EQ(set("event_log.9", 1, 6), 0);
  EXPECT_EQ(value_int(row("event_log.9"), "tvkHeEventLogEntrySeverity"), 6);
  ASSERT_EQ(set("event_log.11", 1, 6), 0);
  EXPECT_EQ(rom_value("TKHPMS"), std::string(9, '\0'));
  EXPECT_EQ(set("event_log_status", 0, 3), -1);
  ASSERT_EQ(set("event_log_status", 0, 4), 0);
  EXPECT_FALSE(has_row(4));
  EXPECT_FALSE(has_row(9));
  EXPECT_EQ(set("event_log_status", 0, 4), -1);  // nothing left to clear
}

TEST_F(health_event_log, failed_clear_and_modify_are_refused) {
  log(1, pci, "fail = 81\n");
  ASSERT_EQ(start(), 0);
  log(1, pci);
  ASSERT_EQ(poll_event_log(), 0);
  log(1, pci, "fail = 81\n");
  EXPECT_EQ(set("event_log_status", 0, 4), -1);
}

}  // namespace
