// The drive-array agent started beside the storage SMUX daemon on the demo server's host
// adapter, as the demo starts it, asked by a station through Debian's snmpd: the misc and
// common objects, the poll frequency SET (refused for 0, applied at once otherwise), the
// collection reset that is always refused, an agent started with SETs disabled; the
// controller, accelerator, logical drive, spare, physical drive, threshold, error-log and
// storage box tables, the tape drive and counter tables, a drive's blink SET, and the traps that a failure made in the
// simulated adapter raises at snmptrapd.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness/snmp_installation.h"

namespace {

using namespace std::chrono_literals;
using tvk::test::snmp_installation;

const std::string drive_array = ".1.3.6.1.4.1.3997711.3";
const std::string poll_freq = drive_array + ".2.2.0";
const std::string collection_reset = drive_array + ".2.3.0";
const std::string misc_file = "/var/spool/torvek/storage/registry/qra/misc";
const std::string box_file = "/var/spool/torvek/storage/registry/stsys/ss.3.1";
const std::string storage_sys = ".1.3.6.1.4.1.3997711.8";
// Ends in a dot so that a trap number can be appended. A leading part of a number works too: 30
// finds both 3034 and 3046.
const std::string trap_oid = ".1.3.6.1.4.1.3997711.0.";

const std::map<std::string, std::string> quick = {{"TVK_SMUX_RETRY_MS", "1000"},
                                                  {"TVK_SMUX_STOP_PAUSE_MS", "300"}};

// Each test has its own installation root, with the simulated adapter as a text file in it. The
// agent reads that file while it runs, so a test causes a failure by editing it and then watches
// the results from the station's side, through GETs, walks and received traps.
class array_agent_e2e : public ::testing::Test {
 protected:
  void start(const std::vector<std::string>& options) {
    const std::string sim = tvk::test::source_dir() + "/sim/demo-server";
    std::filesystem::create_directories(snmp_.root() / "/dev/hba");
    // The adapter file is copied because tests edit it and the agent's commands are recorded in
    // it; the source tree stays as it was. copy_file throws when the target exists, so a test can
    // call start once only.
    std::filesystem::copy_file(sim + "/dev/hba/hba0", snmp_.root() / "/dev/hba/hba0");
    std::filesystem::create_directories(snmp_.root() / "/dev/rmt");
    std::filesystem::copy_file(sim + "/dev/rmt/c0b1t0l0", snmp_.root() / "/dev/rmt/c0b1t0l0");
    ASSERT_TRUE(snmp_.write("/var/sadm/pkg/qra/pkginfo", tvk::test::read_file(sim + "/pkg/qra")));
    // The daemon is started before the agent, and its address is kept for reading its log later.
    daemon_ = &snmp_.start_daemon("storage", quick);
    std::vector<std::string> argv = {snmp_.root() / "/opt/torvek/storage/bin/tvgarrayd"};
    argv.insert(argv.end(), options.begin(), options.end());
    agent_ = std::make_unique<tvk::test::process>(
        argv, snmp_.root() / "/opt/torvek/storage/etc",
        std::map<std::string, std::string>{{"TVK_ROOT", snmp_.root().path()}},
        snmp_.root() / "/var/log/tvgarrayd.log");
    // Waits until the daemon has logged the connection and the agent's name. A request sent
    // earlier could find no agent to answer it.
    ASSERT_TRUE(daemon_->wait_log("Connect agent:", 30s)) << daemon_->log() << agent_->log();
    ASSERT_TRUE(daemon_->wait_log("tvgarrayd", 5s)) << daemon_->log();
  }
  // Started with a poll every second, until the first refresh of the rows has written them.
  void start_refreshing() {
    start({"-p", "1"});
    auto end = std::chrono::steady_clock::now() + 30s;
    // The storage box file serves as the sign that a refresh has written the rows. The loop also
    // ends at the deadline, so the check after it is what tells success from a timeout.
    while (!std::filesystem::exists(snmp_.root() / box_file) &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(std::filesystem::exists(snmp_.root() / box_file)) << agent_->log();
  }
  // Replaces a line's text in the adapter's state file while the agent runs.
  void change_adapter(const std::string& from, const std::string& to) {
    std::string path = snmp_.root() / "/dev/hba/hba0";
    std::string text = tvk::test::read_file(path);
    std::size_t at = text.find(from);
    // A text that is not found fails here; otherwise the test would go on to wait for the effects
    // of a change that was never made.
    ASSERT_NE(at, std::string::npos) << from;
    // Replaces the first match only, so the text given must be long enough to pick out the
    // intended place.
    text.replace(at, from.size(), to);
    ASSERT_TRUE(tvk::test::write_file(path, text));
  }
  // The value the station reads, once it shows within the time given (the pass that made it
  // may still be writing).
  bool shows(const std::string& oid, const std::string& value, std::chrono::milliseconds wait) {
    auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      // Looks for the value anywhere in the reply, so callers can give the type and value or just
      // part of a text. The read comes before the deadline check, so even a wait of zero reads
      // once.
      if (get(oid).find(value) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(100ms);
    }
  }
  std::string get(const std::string& oid) { return snmp_.get({oid}); }
  std::string set(const std::string& oid, const std::string& value) {
    return snmp_.set({oid, "i", value});
  }
  // Times the misc object was written within the time given.
  int misc_writes(std::chrono::milliseconds within) {
    std::string path = snmp_.root() / misc_file;
    auto end = std::chrono::steady_clock::now() + within;
    struct stat last{};
    stat(path.c_str(), &last);
    int writes = 0;
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(50ms);
      struct stat now{};
      // The file may be absent for a moment; that look is skipped and the last known time is kept.
      if (stat(path.c_str(), &now) != 0) continue;
      // The nanoseconds are compared as well, since two writes can fall within the same second.
      if (now.st_mtim.tv_sec != last.st_mtim.tv_sec || now.st_mtim.tv_nsec != last.st_mtim.tv_nsec)
        ++writes;
      last = now;
    }
    return writes;
  }

  snmp_installation snmp_;
  tvk::test::process* daemon_ = nullptr;
  // Declared after snmp_ and therefore destroyed before it, while the installation root that the
  // agent works in still exists.
  std::unique_ptr<tvk::test::process> agent_;
};

// Uses start alone, as none of the expected lines belongs to the rows that the refresh writes. The
// poll frequency of 30 is the value of the -p option, read back through the station.
TEST_F(array_agent_e2e, station_walks_misc_and_common) {
  start({"-p", "30"});
  std::string out = snmp_.walk({drive_array});
  for (const std::string& line : {
           drive_array + ".1.1.0 = INTEGER: 1",
           drive_array + ".1.2.0 = INTEGER: 33",
           drive_array + ".1.3.0 = INTEGER: 2",
           drive_array + ".2.1.1.1.0 = INTEGER: 0",
           drive_array + ".2.1.1.1.1 = INTEGER: 1",
           drive_array + ".2.1.1.2.0 = STRING: \"Torvek QRA Agent\"",
           drive_array + ".2.1.1.2.1 = STRING: \"Torvek QRA Driver\"",
           drive_array + ".2.1.1.3.0 = STRING: \"1.0\"",
           drive_array + ".2.1.1.3.1 = STRING: \"7.74\"",
           drive_array + ".2.1.1.4.0 = Hex-STRING: 00 00 00 00 00 00 00",
           drive_array + ".2.1.1.5.1 = STRING: \"Torvek driver for QRA/QRA-2/QRA-EX/VREXA controller\"",
           poll_freq + " = INTEGER: 30",
           collection_reset + " = INTEGER: 3",
       })
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  EXPECT_EQ(agent_->log().find("failed"), std::string::npos) << agent_->log();
}

TEST_F(array_agent_e2e, poll_frequency_is_refused_for_0_and_applied_at_once_otherwise) {
  start({"-p", "30"});
  // A refused SET must not echo the new value, and the read after it must still give the old one.
  EXPECT_EQ(set(poll_freq, "0").find("INTEGER: 0"), std::string::npos);
  EXPECT_NE(get(poll_freq).find("INTEGER: 30"), std::string::npos);
  // The misc object is written at each poll, so its writes reveal the timer. None within 2.5
  // seconds shows that the refused 0 did not set off quick polling.
  EXPECT_EQ(misc_writes(2500ms), 0);  // polls every 30 seconds

  std::string reply = set(poll_freq, "2");
  EXPECT_NE(reply.find("INTEGER: 2"), std::string::npos) << reply;
  // The next poll comes at the new interval, not at the old one.
  EXPECT_GE(misc_writes(5000ms), 2);
  EXPECT_NE(get(poll_freq).find("INTEGER: 2"), std::string::npos);
}

TEST_F(array_agent_e2e, collection_reset_is_always_refused) {
  start({"-p", "30"});
  // The last of these, 3, is the value the object already holds; even writing that back is
  // refused.
  for (const char* value : {"1", "2", "3"}) {
    std::string reply = set(collection_reset, value);
    EXPECT_EQ(reply.find("INTEGER: " + std::string(value)), std::string::npos) << reply;
  }
  EXPECT_NE(get(collection_reset).find("INTEGER: 3"), std::string::npos);
}

TEST_F(array_agent_e2e, with_sets_disabled_every_set_is_refused) {
  start({"-p", "30", "-s", "NOT_OK"});
  // An interval above 0 is accepted when SETs are enabled, so the refusal of 45 comes from the
  // option and not from the value.
  std::string reply = set(poll_freq, "45");
  EXPECT_EQ(reply.find("INTEGER: 45"), std::string::npos) << reply;
  EXPECT_NE(get(poll_freq).find("INTEGER: 30"), std::string::npos);
  // Looks for any integer in the reply, because the value sent equals the one the object holds.
  EXPECT_EQ(set(collection_reset, "3").find("= INTEGER"), std::string::npos);
}

TEST_F(array_agent_e2e, agent_stops_with_a_signal_and_leaves_no_rows) {
  start({"-p", "30"});
  // Checked before the signal so that the absence afterwards proves a removal and not a file that
  // was never written.
  EXPECT_TRUE(std::filesystem::exists(snmp_.root() / misc_file));
  agent_->signal(SIGTERM);
  EXPECT_TRUE(agent_->wait_exit(10s).has_value());
  // The whole qra directory has to be gone, not just the misc file in it.
  EXPECT_FALSE(std::filesystem::exists(snmp_.root() / "/var/spool/torvek/storage/registry/qra"));
  EXPECT_TRUE(daemon_->wait_log("Disconnect agent:", 5s)) << daemon_->log();
}

// The instance after the column begins with the controller, here 3, followed by the drive or box
// where the table has one: .6.1.1.12.3.4 is column 12 for drive 4 on controller 3.
TEST_F(array_agent_e2e, station_walks_the_controller_accelerator_drive_spare_and_box_tables) {
  start_refreshing();
  std::string array = snmp_.walk({drive_array});
  std::string boxes = snmp_.walk({storage_sys});
  for (const std::string& line : {
           drive_array + ".3.1.1.1.3 = Gauge32: 3",
           drive_array + ".3.1.1.2.3 = Gauge32: 13",
           drive_array + ".3.1.1.3.3 = STRING: \"3.10\"",
           drive_array + ".3.1.1.6.3 = Gauge32: 2",
           drive_array + ".3.1.1.15.3 = STRING: \"PBCDF0CRH1Q2A7\"",
           drive_array + ".3.1.1.20.3 = STRING: \"Slot 3\"",
           drive_array + ".3.2.1.3.3.1 = Gauge32: 1",
           drive_array + ".3.2.1.6.3.1 = Gauge32: 1500",
           drive_array + ".4.1.1.2.3 = Gauge32: 3",
           drive_array + ".4.1.1.11.3 = STRING: \"PA82C0H9SUW6AJ\"",
           drive_array + ".4.1.1.12.3 = Gauge32: 128",
           drive_array + ".5.1.1.4.3.1 = Gauge32: 2",
           drive_array + ".5.1.1.9.3.2 = Gauge32: 34732",
           drive_array + ".5.1.1.10.3.2 = Hex-STRING: 02 03",
           drive_array + ".5.1.1.13.3.1 = Gauge32: 64",
           drive_array + ".5.2.1.2.3.2.1 = Gauge32: 2",
           drive_array + ".6.1.1.3.3.4 = Gauge32: 4",
           drive_array + ".6.1.1.12.3.4 = STRING: \"SCSI Port 1 Drive 4\"",
       })
    EXPECT_NE(array.find(line), std::string::npos) << line << "\n" << array;
  for (const std::string& line : {
           storage_sys + ".2.1.1.1.3.1 = Gauge32: 3",
           storage_sys + ".2.1.1.4.3.1 = Gauge32: 2",
           storage_sys + ".2.1.1.8.3.1 = Gauge32: 4",
           storage_sys + ".2.1.1.16.3.1 = STRING: \"E4400BX0123\"",
           storage_sys + ".2.1.1.22.3.1 = STRING: \"Port 1\"",
       })
    EXPECT_NE(boxes.find(line), std::string::npos) << line << "\n" << boxes;
  // The demo array starts healthy.
  EXPECT_EQ(snmp_.traps().find(trap_oid + "30"), std::string::npos) << snmp_.traps();
  // The prefix 80 takes in 8012 and 8013, the two numbers that the side panel test looks for.
  EXPECT_EQ(snmp_.traps().find(trap_oid + "80"), std::string::npos) << snmp_.traps();
}

TEST_F(array_agent_e2e, a_failed_logical_drive_raises_its_trap_and_the_conditions_follow) {
  start_refreshing();
  // Only the first byte of the unit's state changes, from 00 to 01; the rest is repeated so that
  // the match is unambiguous.
  change_adapter("unit.0 = 00 00*497 21", "unit.0 = 01 00*497 21");
  ASSERT_TRUE(snmp_.wait_traps(trap_oid + "3034", 1, 15s)) << snmp_.traps() << agent_->log();
  // The trap's varbinds carry the trap file's instance.
  std::string traps = snmp_.traps();
  // The instance is 0 here, while the tables use 3 and 3.1, so the controller and drive numbers
  // travel as varbinds of their own: 3 and 1.
  for (const std::string& varbind : {
           drive_array + ".3.1.1.20.0 = STRING: \"Slot 3\"",
           drive_array + ".5.1.1.1.0 = INTEGER: 3",
           drive_array + ".5.1.1.2.0 = INTEGER: 1",
           drive_array + ".5.1.1.4.0 = INTEGER: 3",
       })
    EXPECT_NE(traps.find(varbind), std::string::npos) << varbind << "\n" << traps;
  // The failure spreads upwards. The drive's status goes from 2 to 3 and its condition becomes 4,
  // then the controller's condition and the agent's overall one both go from 2 to 4.
  EXPECT_TRUE(shows(drive_array + ".5.1.1.4.3.1", "Gauge32: 3", 2s));
  EXPECT_TRUE(shows(drive_array + ".5.1.1.11.3.1", "Gauge32: 4", 2s));
  EXPECT_TRUE(shows(drive_array + ".3.1.1.6.3", "Gauge32: 4", 2s));
  EXPECT_TRUE(shows(drive_array + ".1.3.0", "INTEGER: 4", 2s));
  std::this_thread::sleep_for(3s);  // later passes raise nothing
  // The zero wait only asks whether a second trap has already come. With a poll every second, the
  // pause before it leaves room for about three more passes.
  EXPECT_FALSE(snmp_.wait_traps(trap_oid + "3034", 2, 0ms)) << snmp_.traps();
}

TEST_F(array_agent_e2e, a_removed_side_panel_raises_its_trap_once) {
  start_refreshing();
  // Changes the byte after the run of 70 zeros from 00 to 04.
  change_adapter("01 00*70 00 00 0F", "01 00*70 04 00 0F");
  ASSERT_TRUE(snmp_.wait_traps(trap_oid + "8013", 1, 15s)) << snmp_.traps() << agent_->log();
  // This trap's varbind carries the box's real instance, 3.1, unlike those of the drive array
  // traps.
  EXPECT_NE(snmp_.traps().find(storage_sys + ".2.1.1.6.3.1 = Counter32: 3"), std::string::npos)
      << snmp_.traps();
  EXPECT_TRUE(shows(storage_sys + ".2.1.1.4.3.1", "Gauge32: 3", 2s));
  // The box's condition of 3 reaches the drive array's overall condition, although the box table
  // lies in another subtree.
  EXPECT_TRUE(shows(drive_array + ".1.3.0", "INTEGER: 3", 2s));
  std::this_thread::sleep_for(3s);
  EXPECT_FALSE(snmp_.wait_traps(trap_oid + "8013", 2, 0ms)) << snmp_.traps();
  // The neighbouring number 8012 must not be raised by the same change.
  EXPECT_EQ(snmp_.traps().find(trap_oid + "8012"), std::string::npos);
}

// Some expected texts have no closing quote, so whatever follows the model or serial number is
// left open. In the error-log table the instance has a third part, the entry, which counts from 0.
TEST_F(array_agent_e2e, station_walks_the_drive_threshold_and_error_log_tables) {
  start_refreshing();
  std::string array = snmp_.walk({drive_array + ".7"});
  for (const std::string& line : {
           drive_array + ".7.1.1.2.3.1 = Gauge32: 1",
           drive_array + ".7.1.1.3.3.1 = STRING: \"TORVEK BF036863B9",
           drive_array + ".7.1.1.6.3.1 = Gauge32: 2",
           drive_array + ".7.1.1.9.3.1 = Gauge32: 12000",
           drive_array + ".7.1.1.23.3.1 = Gauge32: 100",
           drive_array + ".7.1.1.37.3.4 = Gauge32: 2",
           drive_array + ".7.1.1.45.3.1 = Gauge32: 34732",
           drive_array + ".7.1.1.51.3.1 = STRING: \"3KQ0A1SH00007432",
           drive_array + ".7.1.1.63.3.1 = STRING: \"Port 1I Box 1 Bay 1\"",
           drive_array + ".7.2.1.3.3.1.2 = Gauge32: 2",
           drive_array + ".7.2.1.14.3.1.0 = STRING: \"Drive Failure\"",
           drive_array + ".7.2.1.14.3.1.2 = STRING: \"Drive I/O Error\"",
           drive_array + ".7.2.1.15.3.1.2 = Gauge32: 3",
           drive_array + ".7.3.1.4.3.1 = Gauge32: 50000",
           drive_array + ".7.3.1.30.3.1 = Gauge32: 1",
       })
    EXPECT_NE(array.find(line), std::string::npos) << line << "\n" << array;
  // The dot after the drive number keeps the search to drive 0 of controller 3.
  EXPECT_EQ(array.find(drive_array + ".7.2.1.1.3.0."), std::string::npos) << "drive 0 has no log";
}

TEST_F(array_agent_e2e, station_walks_the_tape_drive_and_counter_tables) {
  start_refreshing();
  const std::string tapes = drive_array + ".8";
  // The tape counters can appear later than the box file that start_refreshing waits for, so the
  // walk is held back until one of them shows its value.
  ASSERT_TRUE(shows(tapes + ".2.1.9.3.0.5.0", "Gauge32: 370370367", 15s))
      << snmp_.walk({tapes}) << agent_->log();
  std::string walk = snmp_.walk({tapes});
  for (const std::string& line : {
           tapes + ".1.1.1.3.0.5.0 = Gauge32: 3",
           tapes + ".1.1.3.3.0.5.0 = Gauge32: 5",
           tapes + ".1.1.5.3.0.5.0 = STRING: \"TORVEK TU-400 AUTO\"",
           tapes + ".1.1.6.3.0.5.0 = STRING: \"HU10TAPE42\"",
           tapes + ".1.1.7.3.0.5.0 = STRING: \"2.10\"",
           tapes + ".1.1.8.3.0.5.0 = Gauge32: 2",
           tapes + ".1.1.9.3.0.5.0 = Gauge32: 2",
           tapes + ".1.1.11.3.0.5.0 = Gauge32: 12",
           tapes + ".1.1.14.3.0.5.0 = Gauge32: 12",
           tapes + ".1.1.16.3.0.5.0 = Gauge32: 10",
           tapes + ".1.1.18.3.0.5.0 = Gauge32: 2",
           tapes + ".1.1.19.3.0.5.0 = Gauge32: 3",
           tapes + ".1.1.20.3.0.5.0 = Gauge32: 4",
           tapes + ".1.1.21.3.0.5.0 = Gauge32: 2",
           tapes + ".2.1.2.3.0.5.0 = Gauge32: 1",
           tapes + ".2.1.5.3.0.5.0 = Gauge32: 3",
           tapes + ".2.1.6.3.0.5.0 = Gauge32: 5",
           tapes + ".2.1.7.3.0.5.0 = Gauge32: 11",
           tapes + ".2.1.8.3.0.5.0 = Gauge32: 1",
       })
    EXPECT_NE(walk.find(line), std::string::npos) << line << "\n" << walk;
  EXPECT_EQ(agent_->log().find("tape"), std::string::npos) << agent_->log();
}

TEST_F(array_agent_e2e, a_failed_drive_raises_one_status_trap) {
  start_refreshing();
  // The first byte stays 00, so the logical drive itself does not fail. The added 16-bit value
  // lands at offset 1 + 497 + 1 + 40 = 539 of the unit's state.
  change_adapter("unit.0 = 00 00*497 21", "unit.0 = 00 00*497 21 00*40 u16:0x0002");
  ASSERT_TRUE(snmp_.wait_traps(trap_oid + "3046", 1, 15s)) << snmp_.traps() << agent_->log();
  std::string traps = snmp_.traps();
  for (const std::string& varbind : {
           drive_array + ".7.1.1.1.0 = INTEGER: 3",
           drive_array + ".7.1.1.2.0 = INTEGER: 1",
           drive_array + ".7.1.1.6.0 = INTEGER: 3",
       })
    EXPECT_NE(traps.find(varbind), std::string::npos) << varbind << "\n" << traps;
  // The status in the trap goes from 2 to 3, while the condition column goes from 2 to 4.
  EXPECT_TRUE(shows(drive_array + ".7.1.1.37.3.1", "Gauge32: 4", 2s));
  // The location text changes with the failure: the same drive reads Port 1I Box 1 Bay 1 while it
  // is healthy.
  EXPECT_TRUE(shows(drive_array + ".7.1.1.63.3.1", "SCSI Port 1 Drive 1", 2s));
  std::this_thread::sleep_for(3s);
  EXPECT_FALSE(snmp_.wait_traps(trap_oid + "3046", 2, 0ms)) << snmp_.traps();
}

TEST_F(array_agent_e2e, a_drive_blink_set_reaches_the_controller) {
  start_refreshing();
  const std::string blink = drive_array + ".7.1.1.56.3.1";
  // Waits for the row to show 0 first, so that the 20 read later can only come from the SET.
  ASSERT_TRUE(shows(blink, "Gauge32: 0", 5s)) << get(blink);
  // No poll comes between the SET and the read-back, which would show the controller's state.
  ASSERT_NE(set(poll_freq, "30").find("INTEGER: 30"), std::string::npos);
  // Sent as unsigned to match the Gauge32 the object reads as; the fixture's own set sends a
  // signed integer.
  std::string reply = snmp_.set({blink, "u", "20"});
  EXPECT_NE(reply.find("Gauge32: 20"), std::string::npos) << reply;
  EXPECT_NE(get(blink).find("Gauge32: 20"), std::string::npos);
  // The blink time, then drive 1's flag among the drive ids from 8 + 128.
  std::string state = tvk::test::read_file(snmp_.root() / "/dev/hba/hba0");
  // The blink time of 20 is 14 in hex. It and 136 zeros fill offsets 0 to 136, which puts the 01
  // at 137, or 136 + drive 1; with the 374 zeros after it the data comes to 512 bytes. The count
  // of 1 shows a single command.
  EXPECT_NE(state.find("[sent 0:0x16]\ncount = 1\ndata = 14 00*136 01 00*374"), std::string::npos)
      << state;
}

}  // namespace
