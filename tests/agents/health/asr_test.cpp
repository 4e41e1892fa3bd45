// Server recovery: the watchdog's status and condition, the object and what it re-reads,
// trap 6025, the daemon the enabling needs, and every writable attribute in both phases.
#include "agents/health/asr.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agents/health/asr_daemon.h"
#include "agents/health/devices.h"
#include "agents/health/report.h"
#include "tests/agents/health/health_fixture.h"
#include "tests/support/process.h"

namespace {

using namespace std::chrono_literals;
using health_test::file_row;
using health_test::row;
using health_test::value_int;
using health_test::value_text;

// A ROM variable's value in a state: the ROM of the tests with the named values replaced.
std::string rom_with(const std::map<std::string, std::string>& values) {
  std::string state = health_test::asr_rom;
  for (const auto& [name, value] : values) {
    std::string header = "[variable " + name + "]\n";
    std::size_t at = state.find(header);
    if (at == std::string::npos) {
      state += header + value + "\n";
      continue;
    }
    // Just the one line after the header is replaced, up to its newline; further lines of that
    // section stay. A value may itself hold newlines, which is how callers add a setting: value =
    // "1"\nread = fail becomes two lines, a value and a read that fails.
    std::size_t line = at + header.size();
    state.replace(line, state.find('\n', line) - line, value);
  }
  return state;
}

// The daemon must go before the base class tears down, because stop_daemon finds it through the
// pid file under root_. The set_ helpers and shown work on the agent's own object, so they need a
// successful start() first; devices() serves the tests that call the asr_ functions without an
// agent.
class health_asr : public health_test::health_fixture {
 protected:
  void TearDown() override {
    stop_daemon();
    health_fixture::TearDown();
  }
  // The installation's server-recovery daemon, when one was started.
  void stop_daemon() {
    std::string pid = tvk::test::read_file(root_ / "/var/run/tvkasrd.pid");
    // An empty read means there is no pid to signal; without this return std::stol would throw on
    // the empty text.
    if (pid.empty()) return;
    pid_t daemon = static_cast<pid_t>(std::stol(pid));
    kill(daemon, SIGTERM);
    // Signal 0 sends nothing and just asks whether the process still exists. The wait ends once it
    // is gone, or after 100 looks 20 ms apart, about 2 seconds.
    for (int i = 0; i < 100 && kill(daemon, 0) == 0; ++i) std::this_thread::sleep_for(20ms);
  }
  // The devices alone, in this state of the system-management drivers.
  void devices(const std::string& state) {
    // The old devices are closed first so that the open below meets the new state file. A failing
    // ASSERT leaves only this helper: the calling test goes on, with the driver variables not read
    // again.
    close_health_devices();
    csm(state);
    ASSERT_EQ(open_health_devices(), 0);
    get_driver_variables();
  }
  ITEM_T* item(int index) { return &object_items(row("asr"))[index]; }
  int set_number(int operation, int index, std::int32_t value) {
    return set_asr(operation, row("asr"), item(index), &value);
  }
  // The buffer is zero-filled and takes at most 127 characters, so the text is always terminated.
  // It is well above the 60-character pager number of the table, so the refusal of that number
  // comes from set_asr and not from a cut made here.
  int set_string(int operation, int index, const std::string& text) {
    std::vector<char> value(128, '\0');
    std::memcpy(value.data(), text.data(), std::min(text.size(), value.size() - 1));
    return set_asr(operation, row("asr"), item(index), value.data());
  }
  int shown(const char* attribute) { return static_cast<int>(value_int(row("asr"), attribute)); }
};

TEST_F(health_asr, status_from_the_driver) {
  // The local struct hides the function row of the using-declaration, so inside this test the name
  // means a table row. The expected states separate a watchdog that is off (disabled) from one
  // that could not be asked (not available): a failing request, a broken state file and a missing
  // driver all give the latter. Being armed is not enough: with serviced = 0 the result is
  // disabled unless the driver has extended = 1.
  struct row {
    const char* what;
    std::string tasr;
    int status;
  } rows[] = {
      {"armed and serviced", "[tasr]\nstate = 1\nserviced = 1\n", ASR_ENABLED},
      {"armed, not serviced", "[tasr]\nstate = 5\nserviced = 0\n", ASR_DISABLED},
      {"armed, the driver services it", "[tcsm]\nextended = 1\n[tasr]\nstate = 1\nserviced = 0\n", ASR_ENABLED},
      {"disabled", "[tasr]\nstate = 0\nserviced = 1\n", ASR_DISABLED},
      {"not usable", "[tasr]\nstate = -1\n", ASR_OTHER},
      {"the state request failing", "[tasr]\nstate = 1\nfail = 6\n", ASR_NOT_AVAILABLE},
      {"the service request failing", "[tasr]\nstate = 1\nfail = 9\n", ASR_NOT_AVAILABLE},
      {"an unreadable state file", "[tasr]\nstate = 1\n[broken\n", ASR_NOT_AVAILABLE},
      {"no driver", "[device tasr]\nabsent = yes\n", ASR_NOT_AVAILABLE},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    devices(r.tasr);
    EXPECT_EQ(asr_status(), r.status);
  }
}

TEST_F(health_asr, condition_from_reset_count_and_limit) {
  devices(health_test::plain_csm);
  // For reset 3 the count decides: below the limit the condition is 3, at or above it 4, so counts
  // 0 and 1 against limit 3 give 3, and counts 3 and 4 give 4. Reset 1 gives 1, resets 2 and 4
  // give 2 even with count 5 over the limit, and resets 0 and 5 give 4.
  struct row {
    int reset, count, limit, condition;
  } rows[] = {
      {1, 0, 3, 1}, {2, 5, 3, 2}, {4, 5, 3, 2}, {3, 1, 3, 3}, {3, 0, 3, 3},
      {3, 3, 3, 4}, {3, 4, 3, 4}, {0, 0, 3, 4}, {5, 0, 3, 4},
  };
  for (const auto& r : rows)
    EXPECT_EQ(asr_condition(r.reset, r.count, r.limit), r.condition)
        << r.reset << " " << r.count << " " << r.limit;
  // Reset 2 gave condition 2 above, so the 1 here comes from the watchdog: an unusable one and a
  // missing driver both override the reset setting.
  devices("[tasr]\nstate = -1\n");
  EXPECT_EQ(asr_condition(2, 0, 3), 1);
  devices("[device tasr]\nabsent = yes\n");
  EXPECT_EQ(asr_condition(2, 0, 3), 1);
}

TEST_F(health_asr, object_from_the_settings) {
  rom(rom_with({{"TKHRCN", "value = \"1\""}, {"TKHCOM", "value = \"1\""}, {"TKHDIS", "value = \"1\""},
                {"TKHRLM", "value = \"300\""}}));
  ASSERT_EQ(start(), 0);
  OBJECT_T* object = file_row("asr");
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->data_size, 192);
  // The attributes show codes and not the ROM's own text. A switch holding "1" shows 3 and one
  // holding "0" shows 2; port "1" shows 2, one more than stored; baud code 4 shows 9600. The limit
  // keeps one byte of 300: 300 - 256 = 44. Reset 3 with count 1 below limit 44 makes the condition
  // 3.
  struct expected {
    const char* attribute;
    std::int64_t value;
  } values[] = {
      {"tvkHeAsrStatus", 4}, {"tvkHeAsrMajorVersion", 2}, {"tvkHeAsrMinorVersion", 10},
      {"tvkHeAsrTimeout", 10}, {"tvkHeAsrBaseIo", 0x0C80}, {"tvkHeAsrReset", 3},
      {"tvkHeAsrReboot", 3}, {"tvkHeAsrRebootLimit", 44},  // 300's low byte
      {"tvkHeAsrRebootCount", 1}, {"tvkHeAsrPagerStatus", 2}, {"tvkHeAsrCommPort", 2},
      {"tvkHeAsrBaudRate", 9600}, {"tvkHeAsrCondition", 3}, {"tvkHeAsrDialInStatus", 3},
      {"tvkHeAsrDialOutStatus", 2}, {"tvkHeAsrNetworkAccessStatus", 3},
  };
  for (const auto& v : values) EXPECT_EQ(value_int(object, v.attribute), v.value) << v.attribute;
  EXPECT_EQ(value_text(object, "tvkHeAsrPagerNumber"), "5551234");
  EXPECT_EQ(value_text(object, "tvkHeAsrPagerMessage"), "42#");
  EXPECT_EQ(value_text(object, "tvkHeAsrDialOutNumber"), "");
  EXPECT_EQ(reported_condition(SLOT_ASR), 3);
}

TEST_F(health_asr, unreadable_settings) {
  // Unusable settings fall back by kind: states show 1, numbers show 0. The count is taken as a
  // signed byte, so 200 becomes 200 - 256 = -56, and a negative count shows 0. The rows for reset
  // 0, reset 4 and baud code 0 hold valid values at the edge, which must not be mistaken for
  // errors: they show 2, 4 and 300.
  struct row {
    const char* what;
    std::map<std::string, std::string> values;
    const char* attribute;
    int value;
  } rows[] = {
      {"reset of another character", {{"TKHRST", "value = \"7\""}}, "tvkHeAsrReset", 1},
      {"reset unreadable", {{"TKHRST", "value = \"1\"\nread = fail"}}, "tvkHeAsrReset", 1},
      {"reset 0", {{"TKHRST", "value = \"0\""}}, "tvkHeAsrReset", 2},
      {"reset 4", {{"TKHRST", "value = \"4\""}}, "tvkHeAsrReset", 4},
      {"a count that is no number", {{"TKHRCN", "value = \"x1\""}}, "tvkHeAsrRebootCount", 0},
      {"a count whose low byte is negative", {{"TKHRCN", "value = \"200\""}}, "tvkHeAsrRebootCount", 0},
      {"port unreadable", {{"TKHCOM", "value = \"0\"\nread = fail"}}, "tvkHeAsrCommPort", 0},
      {"baud code 0", {{"TKHBPS", "value = \"0\""}}, "tvkHeAsrBaudRate", 300},
      {"baud code 9", {{"TKHBPS", "value = \"9\""}}, "tvkHeAsrBaudRate", 0},
      {"dial-in 2", {{"TKHDIS", "value = \"2\""}}, "tvkHeAsrDialInStatus", 1},
      {"pager unreadable", {{"TKHPGN", "value = \"1\"\nread = fail"}}, "tvkHeAsrPagerStatus", 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    rom(rom_with(r.values));
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(value_int(file_row("asr"), r.attribute), r.value);
    agent_cleanup();
  }
  // A text variable that cannot be read shows empty.
  rom(rom_with({{"TKHPNM", "value = \"555\"\nread = fail"}}));
  ASSERT_EQ(start(), 0);
  // The variable does hold 555, so the empty text proves that the failed read decides and not the
  // value.
  EXPECT_EQ(value_text(file_row("asr"), "tvkHeAsrPagerNumber"), "");
}

// Without the driver every attribute shows its default and the condition is other.
TEST_F(health_asr, defaults_without_the_driver) {
  // The ROM stays readable and has a count of 2, so a count of 0 in the row shows that the
  // settings are left at their defaults when the driver is missing.
  csm("[device tasr]\nabsent = yes\n");
  rom(rom_with({{"TKHRCN", "value = \"2\""}}));
  ASSERT_EQ(start(), 0);
  OBJECT_T* object = file_row("asr");
  ASSERT_NE(object, nullptr);
  for (const char* attribute : {"tvkHeAsrMajorVersion", "tvkHeAsrMinorVersion", "tvkHeAsrTimeout",
                                "tvkHeAsrBaseIo", "tvkHeAsrRebootLimit", "tvkHeAsrRebootCount",
                                "tvkHeAsrCommPort", "tvkHeAsrBaudRate"})
    EXPECT_EQ(value_int(object, attribute), 0) << attribute;
  for (const char* attribute : {"tvkHeAsrReset", "tvkHeAsrReboot", "tvkHeAsrPagerStatus",
                                "tvkHeAsrCondition", "tvkHeAsrDialInStatus",
                                "tvkHeAsrDialOutStatus", "tvkHeAsrNetworkAccessStatus"})
    EXPECT_EQ(value_int(object, attribute), 1) << attribute;
  EXPECT_EQ(value_int(object, "tvkHeAsrStatus"), 2);
  EXPECT_EQ(value_text(object, "tvkHeAsrPagerNumber"), "");
  EXPECT_EQ(value_text(object, "tvkHeAsrPagerMessage"), "");
  EXPECT_EQ(reported_condition(SLOT_ASR), 1);
}

// Every cycle re-reads the status and the three texts; the other settings only change by
// SETs. The file is rewritten only when its data change.
TEST_F(health_asr, what_a_cycle_refreshes) {
  ASSERT_EQ(start(), 0);
  // The ROM changes after the first cycle has read it. One value is a text, which the next poll
  // must pick up; the other is the reset setting, which it must not: "0" would show as 2.
  rom(rom_with({{"TKHPNM", "value = \"777\""}, {"TKHRST", "value = \"0\""}}));
  // With the file gone, a row found after the poll can only have been written by that poll.
  std::filesystem::remove(health_file("asr"));
  EXPECT_EQ(agent_poll(), 0);
  OBJECT_T* object = file_row("asr");
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(value_text(object, "tvkHeAsrPagerNumber"), "777");
  EXPECT_EQ(value_int(object, "tvkHeAsrReset"), 3) << "read once, at the first cycle";
  std::filesystem::remove(health_file("asr"));
  EXPECT_EQ(agent_poll(), 0);
  EXPECT_FALSE(health_file_exists("asr")) << "nothing changed, nothing written";
  // The drivers' state changes under the running agent, without a restart. The new status changes
  // the row's data, so the removed file is written again.
  csm("[tasr]\nstate = 0\n");
  EXPECT_EQ(agent_poll(), 0);
  EXPECT_EQ(value_int(file_row("asr"), "tvkHeAsrStatus"), 3);
}

TEST_F(health_asr, recovery_trap_at_start_only) {
  struct row {
    const char* count;
    int traps;
  } rows[] = {{"value = \"2\"", 1}, {"value = \"0\"", 0}, {"value = \"x\"", 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.count);
    std::filesystem::remove(root_ / "/var/mail/root");
    rom(rom_with({{"TKHRCN", r.count}}));
    ASSERT_EQ(start(), 0);
    // Two more cycles with the count still 2 must add no trap: the agent sends it at start. A
    // count of "x" reads as 0 and, like 0 itself, sends none.
    EXPECT_EQ(agent_poll(), 0);
    EXPECT_EQ(agent_poll(), 0);
    std::string mail = mailed_traps();
    EXPECT_EQ(tvk::test::count_of(mail, "Trap-ID=6025"), r.traps) << mail;
    if (r.traps > 0) {
      EXPECT_NE(mail.find("An 'ASR Recover Complete' trap signifies that the system has\n"
                          "been shutdown by the ASR feature and has just become operational\n"
                          "again.\n"),
                std::string::npos)
          << mail;
    }
    agent_cleanup();
  }
}

// The enabling needs the installation's daemon unless the driver services the watchdog.
TEST_F(health_asr, enabling_starts_the_daemon_where_it_is_needed) {
  devices("[tasr]\nstate = 0\n");
  EXPECT_FALSE(asr_daemon_running());
  EXPECT_EQ(asr_enable(ASR_ENABLED), 0);
  EXPECT_TRUE(asr_daemon_running());
  EXPECT_EQ(rom_value("TKHSTS"), "1");
  EXPECT_NE(tvk::test::read_file(root_ / "/dev/tcsm").find("state = 1"), std::string::npos);
  EXPECT_EQ(asr_enable(ASR_DISABLED), 0);
  EXPECT_EQ(rom_value("TKHSTS"), "0");
  EXPECT_NE(tvk::test::read_file(root_ / "/dev/tcsm").find("state = 0"), std::string::npos);
  EXPECT_TRUE(asr_daemon_running()) << "switching off leaves the daemon";
  stop_daemon();

  // TKHSTS afterwards shows how far a failed enabling came, and so fixes the order of its steps:
  // daemon, ROM, driver. When the daemon does not come up the variable is still "0", so the ROM
  // was not written; when the driver refuses it is already "1" and is not taken back. The first
  // row has no working daemon either, yet succeeds, because extended = 1 makes one unnecessary.
  struct row {
    const char* what;
    std::string tcsm;
    bool daemon;        // a daemon that comes up when started
    int result;
    const char* sts;    // TKHSTS afterwards
  } rows[] = {
      {"the driver services it: no daemon", "[tcsm]\nextended = 1\n[tasr]\nstate = 0\n", false, 0, "1"},
      {"a daemon that does not come up", "[tasr]\nstate = 0\n", false, -1, "0"},
      {"a driver that refuses", "[tasr]\nstate = 0\nfail = 4\n", true, -1, "1"},
      {"a ROM that refuses", "[tasr]\nstate = 0\n", true, -1, "0"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    devices(r.tcsm);
    // TKHSTS starts at "0" in every row, so a "1" afterwards proves a write. The text of what also
    // picks the row whose write fails: if it is reworded in the table, it must be changed here as
    // well.
    rom(rom_with({{"TKHSTS", std::string(r.what) == "a ROM that refuses" ? "value = \"0\"\nwrite = fail"
                                                                         : "value = \"0\""}}));
    if (!r.daemon) {
      // A daemon that never stays up: the three looks find nothing.
      ASSERT_TRUE(tvk::test::write_file(root_ / ASR_DAEMON, "#!/bin/sh\nexit 0\n"));
      std::filesystem::permissions(root_ / ASR_DAEMON, std::filesystem::perms::owner_all);
    } else {
      // create_symlink throws when the path exists, so the script of an earlier row is removed
      // first; the link then leads to the daemon of the build.
      std::filesystem::remove(root_ / ASR_DAEMON);
      std::filesystem::create_symlink(tvk::test::build_dir() + "/platform/cmd/tvkasrd", root_ / ASR_DAEMON);
    }
    EXPECT_EQ(asr_enable(ASR_ENABLED), r.result);
    EXPECT_EQ(rom_value("TKHSTS"), r.sts);
    stop_daemon();
  }
  EXPECT_EQ(asr_enable(5), -1);
  devices("[device tasr]\nabsent = yes\n");
  EXPECT_EQ(asr_enable(ASR_DISABLED), -1);
}

// Daemons of other installations, and processes that only carry the name, do not count.
TEST_F(health_asr, the_look_counts_only_this_installations_daemon) {
  tvk::test::test_root other;
  ASSERT_EQ(tvk::test::run_program({other / ASR_DAEMON}), 0);
  std::string copy = root_ / "/tmp/tvkasrd";
  std::filesystem::copy_file(tvk::test::build_dir() + "/platform/cmd/tvkasrd", copy);
  // The copy gets a root of its own, so its pid file lands there and not in root_, where
  // stop_daemon looks. TVK_ROOT is set back before the look, which has to search for the daemon of
  // root_.
  setenv("TVK_ROOT", (root_ / "/tmp/elsewhere").c_str(), 1);
  std::filesystem::create_directories(root_ / "/tmp/elsewhere/var/run");
  ASSERT_EQ(tvk::test::run_program({copy}), 0);  // "tvkasrd" by name, not by this path
  setenv("TVK_ROOT", root_.path().c_str(), 1);
  EXPECT_FALSE(asr_daemon_running());
  ASSERT_EQ(tvk::test::run_program({root_ / ASR_DAEMON}), 0);
  EXPECT_TRUE(asr_daemon_running());
  std::string elsewhere = tvk::test::read_file(root_ / "/tmp/elsewhere/var/run/tvkasrd.pid");
  // TearDown stops the daemon of root_ alone, so the copy is ended here by its own pid file.
  if (!elsewhere.empty()) kill(static_cast<pid_t>(std::stol(elsewhere)), SIGTERM);
}

// One SET of an attribute: the ROM before, the value, the verdict of both phases, and
// what the ROM variable and the object show after the apply phase.
struct set_case {
  const char* what;
  std::map<std::string, std::string> rom;  // values in place of the test ROM's
  std::string tcsm;                        // "" the plain drivers
  int index;
  std::int32_t number;
  const char* text;  // a text attribute's value (nullptr: a number)
  // The apply phase's result. The check phase must give the same unless refused_when_applied is
  // set.
  int verdict;
  std::map<std::string, std::string> variables;  // ROM variables after the apply phase
  std::map<std::string, int> shown;             // attributes after the apply phase
  bool refused_when_applied = false;            // the check accepts, the ROM refuses the write
};

// Status takes 4 for on and 3 for off, the other switches 3 for on and 2 for off. Switching on
// pulls up what it needs, dial-out taking dial-in and ASR; status off pulls the pager and dialling
// down. A refused follower makes the result -1, but the writes that worked stay. Rows with "write
// = fail" and verdict 0 prove that an unchanged value is not written. The count is stored with its
// terminator, hence the std::string of length 2: a plain literal would end at the zero byte and
// not match.
const set_case set_cases[] = {
    {"status off takes the pager and dialling with it", {{"TKHPGN", "value = \"1\""}, {"TKHDIS", "value = \"1\""}},
     "", ASR_STATUS, 3, nullptr, 0,
     {{"TKHSTS", "0"}, {"TKHPGN", "0"}, {"TKHDIS", "0"}, {"TKHDOS", "0"}},
     {{"tvkHeAsrStatus", 3}, {"tvkHeAsrPagerStatus", 2}, {"tvkHeAsrDialInStatus", 2}, {"tvkHeAsrDialOutStatus", 2}}},
    {"status off with one follower refused", {{"TKHDIS", "value = \"1\"\nwrite = fail"}}, "", ASR_STATUS, 3,
     nullptr, -1, {{"TKHSTS", "0"}, {"TKHPGN", "0"}, {"TKHDIS", "1"}, {"TKHDOS", "0"}},
     {{"tvkHeAsrStatus", 3}, {"tvkHeAsrPagerStatus", 2}, {"tvkHeAsrDialInStatus", 3}, {"tvkHeAsrDialOutStatus", 2}},
     true},
    {"status as it is", {}, "", ASR_STATUS, 4, nullptr, 0, {{"TKHSTS", "1"}}, {{"tvkHeAsrStatus", 4}}},
    {"status on", {{"TKHSTS", "value = \"0\""}}, "[tasr]\nstate = 0\n", ASR_STATUS, 4, nullptr, 0,
     {{"TKHSTS", "1"}}, {{"tvkHeAsrStatus", 4}}},
    {"status 5", {}, "", ASR_STATUS, 5, nullptr, -1, {{"TKHSTS", "1"}}, {{"tvkHeAsrStatus", 4}}},
    {"status without the driver", {}, "[device tasr]\nabsent = yes\n", ASR_STATUS, 4, nullptr, -1,
     {{"TKHSTS", "1"}}, {{"tvkHeAsrStatus", 2}}},
    {"status of an unusable watchdog", {}, "[tasr]\nstate = -1\n", ASR_STATUS, 3, nullptr, -1,
     {{"TKHSTS", "1"}}, {{"tvkHeAsrStatus", 1}}},
    {"reset 4", {}, "", ASR_RESET, 4, nullptr, 0, {{"TKHRST", "4"}}, {{"tvkHeAsrReset", 4}}},
    {"reset 2", {}, "", ASR_RESET, 2, nullptr, -1, {{"TKHRST", "1"}}, {{"tvkHeAsrReset", 3}}},
    {"reset 4 from reset 2", {{"TKHRST", "value = \"0\""}}, "", ASR_RESET, 4, nullptr, -1, {{"TKHRST", "0"}},
     {{"tvkHeAsrReset", 2}}},
    {"reboot off", {}, "", ASR_REBOOT, 2, nullptr, 0, {{"TKHBOS", "0"}}, {{"tvkHeAsrReboot", 2}}},
    {"reboot 4", {}, "", ASR_REBOOT, 4, nullptr, -1, {{"TKHBOS", "1"}}, {{"tvkHeAsrReboot", 3}}},
    {"reboot not readable", {{"TKHBOS", "value = \"x\""}}, "", ASR_REBOOT, 3, nullptr, -1, {{"TKHBOS", "x"}},
     {{"tvkHeAsrReboot", 1}}},
    {"reboot refused by the ROM", {{"TKHBOS", "value = \"1\"\nwrite = fail"}}, "", ASR_REBOOT, 2, nullptr, -1,
     {{"TKHBOS", "1"}}, {{"tvkHeAsrReboot", 3}}, true},
    {"count to 0", {{"TKHRCN", "value = \"2\""}}, "", ASR_REBOOT_COUNT, 0, nullptr, 0,
     {{"TKHRCN", std::string("0\0", 2)}}, {{"tvkHeAsrRebootCount", 0}}},
    {"count already 0: no write", {{"TKHRCN", "value = \"0\"\nwrite = fail"}}, "", ASR_REBOOT_COUNT, 0, nullptr,
     0, {{"TKHRCN", "0"}}, {{"tvkHeAsrRebootCount", 0}}},
    {"count 5", {{"TKHRCN", "value = \"2\""}}, "", ASR_REBOOT_COUNT, 5, nullptr, -1, {{"TKHRCN", "2"}},
     {{"tvkHeAsrRebootCount", 2}}},
    {"pager on switches ASR on", {{"TKHSTS", "value = \"0\""}}, "[tasr]\nstate = 0\n", ASR_PAGER_STATUS, 3,
     nullptr, 0, {{"TKHPGN", "1"}, {"TKHSTS", "1"}}, {{"tvkHeAsrPagerStatus", 3}, {"tvkHeAsrStatus", 4}}},
    {"pager as it is: no write", {{"TKHPGN", "value = \"0\"\nwrite = fail"}}, "", ASR_PAGER_STATUS, 2, nullptr,
     0, {{"TKHPGN", "0"}}, {{"tvkHeAsrPagerStatus", 2}}},
    {"pager 4", {}, "", ASR_PAGER_STATUS, 4, nullptr, -1, {{"TKHPGN", "0"}}, {{"tvkHeAsrPagerStatus", 2}}},
    {"pager number", {}, "", ASR_PAGER_NUMBER, 0, "5559876", 0, {{"TKHPNM", "5559876"}}, {}},
    {"pager number of 59 characters", {}, "", ASR_PAGER_NUMBER, 0,
     "12345678901234567890123456789012345678901234567890123456789", 0,
     {{"TKHPNM", "12345678901234567890123456789012345678901234567890123456789"}}, {}},
    {"pager number of 60 characters", {}, "", ASR_PAGER_NUMBER, 0,
     "123456789012345678901234567890123456789012345678901234567890", -1, {{"TKHPNM", "5551234"}}, {}},
    {"port 2", {}, "", ASR_COMM_PORT, 2, nullptr, 0, {{"TKHCOM", "1"}}, {{"tvkHeAsrCommPort", 2}}},
    {"port 3", {}, "", ASR_COMM_PORT, 3, nullptr, -1, {{"TKHCOM", "0"}}, {{"tvkHeAsrCommPort", 1}}},
    {"port not readable", {{"TKHCOM", "value = \"y\""}}, "", ASR_COMM_PORT, 1, nullptr, -1, {{"TKHCOM", "y"}},
     {{"tvkHeAsrCommPort", 0}}},
    {"pager message of digits, # and *", {}, "", ASR_PAGER_MESSAGE, 0, "12#*", 0, {{"TKHMSG", "12#*"}}, {}},
    {"pager message with a letter", {}, "", ASR_PAGER_MESSAGE, 0, "12a", -1, {{"TKHMSG", "42#"}}, {}},
    {"pager message of 8 digits", {}, "", ASR_PAGER_MESSAGE, 0, "12345678", -1, {{"TKHMSG", "42#"}}, {}},
    {"pager message of 7 digits", {}, "", ASR_PAGER_MESSAGE, 0, "1234567", 0, {{"TKHMSG", "1234567"}}, {}},
    {"dial-in on switches ASR on", {{"TKHSTS", "value = \"0\""}}, "[tasr]\nstate = 0\n", ASR_DIAL_IN, 3,
     nullptr, 0, {{"TKHDIS", "1"}, {"TKHSTS", "1"}}, {{"tvkHeAsrDialInStatus", 3}, {"tvkHeAsrStatus", 4}}},
    {"dial-out on takes dial-in and ASR with it", {{"TKHSTS", "value = \"0\""}}, "[tasr]\nstate = 0\n",
     ASR_DIAL_OUT, 3, nullptr, 0, {{"TKHDOS", "1"}, {"TKHDIS", "1"}, {"TKHSTS", "1"}},
     {{"tvkHeAsrDialOutStatus", 3}, {"tvkHeAsrDialInStatus", 3}, {"tvkHeAsrStatus", 4}}},
    {"dial-out off", {{"TKHDOS", "value = \"1\""}}, "", ASR_DIAL_OUT, 2, nullptr, 0, {{"TKHDOS", "0"}},
     {{"tvkHeAsrDialOutStatus", 2}}},
    {"dial-out not readable", {{"TKHDOS", "value = \"7\""}}, "", ASR_DIAL_OUT, 3, nullptr, -1, {{"TKHDOS", "7"}},
     {{"tvkHeAsrDialOutStatus", 1}}},
    {"dial-out number", {}, "", ASR_DIAL_OUT_NUMBER, 0, "5550000", 0, {{"TKHDON", "5550000"}}, {}},
    {"network access off", {}, "", ASR_NETWORK_ACCESS, 2, nullptr, 0, {{"TKHNET", "0"}},
     {{"tvkHeAsrNetworkAccessStatus", 2}}},
    {"a read-only attribute", {}, "", ASR_BAUD_RATE, 300, nullptr, -1, {{"TKHBPS", "4"}},
     {{"tvkHeAsrBaudRate", 9600}}},
    {"the condition", {}, "", ASR_CONDITION, 2, nullptr, -1, {}, {{"tvkHeAsrCondition", 3}}},
};

TEST_F(health_asr, every_writable_attribute_in_both_phases) {
  for (const auto& c : set_cases) {
    SCOPED_TRACE(c.what);
    rom(rom_with(c.rom));
    csm(c.tcsm.empty() ? std::string(health_test::plain_csm) : c.tcsm);
    ASSERT_EQ(start(), 0);
    std::string rom_before = tvk::test::read_file(root_ / "/dev/vrom");
    std::vector<char> data_before(object_data(row("asr")), object_data(row("asr")) + 192);
    auto apply = [&](int operation) {
      return c.text != nullptr ? set_string(operation, c.index, c.text) : set_number(operation, c.index, c.number);
    };
    // The check phase accepts or refuses, and changes nothing. Only a ROM or driver that
    // refuses the write makes the apply phase refuse what the check accepted.
    EXPECT_EQ(apply(SET_GET), c.verdict == 0 || c.refused_when_applied ? 0 : -1);
    EXPECT_EQ(tvk::test::read_file(root_ / "/dev/vrom"), rom_before);
    EXPECT_EQ(std::vector<char>(object_data(row("asr")), object_data(row("asr")) + 192), data_before);
    EXPECT_EQ(apply(SET_SET), c.verdict);
    for (const auto& [variable, value] : c.variables) EXPECT_EQ(rom_value(variable), value) << variable;
    for (const auto& [attribute, value] : c.shown) EXPECT_EQ(shown(attribute.c_str()), value) << attribute;
    if (c.text != nullptr) {
      const char* attribute = c.index == ASR_PAGER_NUMBER    ? "tvkHeAsrPagerNumber"
                              : c.index == ASR_PAGER_MESSAGE ? "tvkHeAsrPagerMessage"
                                                             : "tvkHeAsrDialOutNumber";
      // An accepted text must be in the row. After a refusal the row is compared with the written
      // file, so neither may have moved away from the other.
      EXPECT_EQ(value_text(row("asr"), attribute), c.verdict == 0 ? c.text : value_text(file_row("asr"), attribute));
    }
    agent_cleanup();
    // A case that switches ASR on may have started the daemon; left running, it would let a later
    // case succeed without starting its own.
    stop_daemon();
  }
}

}  // namespace
