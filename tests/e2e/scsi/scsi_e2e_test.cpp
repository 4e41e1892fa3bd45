// The SCSI agent on a simulated SCSI subsystem, with the storage SMUX daemon, Debian's
// snmpd and snmptrapd: the adapter, target, disk and box rows a station walks, a failed
// adapter's trap, a disk's and a box fan's status traps, the poll frequency SET, and a
// machine without adapters.
#include <gtest/gtest.h>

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

// The fixture starts only the daemon; a test first writes the simulated hardware as text files
// under /dev and then starts the agent itself, because the agent reads that state from its first
// poll on. From there a test rewrites the files to play a failure or a repair and watches the
// outcome as walked rows, as traps or in the registry directory. Rows appear over several polls,
// so they are waited for with a time limit. The agent is a local object of the test and so ends
// before the installation whose root it runs in.
const std::string scsi = ".1.3.6.1.4.1.3997711.5";
const std::string poll_freq = scsi + ".2.1.0";
const std::string cntlr = scsi + ".4.1.1";  // columns .1 to .14, instance slot.bus

// The tab and the enterprise variable belong to the match: a coldStart that names another
// enterprise, such as one from snmpd itself, must not be taken for the daemon's.
const char* cold_start = ".1.3.6.1.6.3.1.1.5.1\t.1.3.6.1.6.3.1.1.4.3.0 = OID: .1.3.6.1.4.1.3997711";

const std::map<std::string, std::string> quick = {{"TVK_SMUX_RETRY_MS", "1000"},
                                                  {"TVK_SMUX_STOP_PAUSE_MS", "300"}};

// Builds one adapter entry at target 7. The controller number pairs it with its state file:
// controller 1 goes with /dev/hba/c1b0t7.
std::string adapter(const std::string& driver, int controller) {
  return "[entry]\ntype = 3\ntarget = 7\ncontroller = " + std::to_string(controller) +
         "\ntext = \"(" + driver + "," + std::to_string(controller) + ") adapter\"\n";
}

class scsi_agent_e2e : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon_ = &snmp_.start_daemon("storage", quick);
    // The daemon's SMUX session is open once its coldStart trap is out: traps sent before
    // it would be lost.
    ASSERT_TRUE(snmp_.wait_traps(cold_start, 1, 60s)) << daemon_->log() << snmp_.traps();
  }

  // Two tvksc adapters (the second found failed) and an adst70 adapter.
  void write_subsystem() {
    // Rows are numbered by the slot in the state file, not by the controller: controller 2 sits in
    // slot 4, so its rows end in .4.0.
    ASSERT_TRUE(snmp_.write("/dev/sdi", adapter("tvksc", 0) + adapter("tvksc", 1) +
                                            adapter("adst70", 2)));
    ASSERT_TRUE(snmp_.write("/dev/hba/c0b0t7",
                            "[device]\ndriver = tvksc\n[information]\nslot = 1\nworking = 1\n"
                            "board = 0x000C1000\nbase = 0x6000\n"
                            "[statistics]\ntimeouts = 7\nwidth = 16\nserial = \"HBA-1\"\n"));
    // This adapter has an error and no working line, which turns its status row .5.2.0 to 3 where
    // the healthy one in slot 1 shows 2.
    ASSERT_TRUE(snmp_.write("/dev/hba/c1b0t7",
                            "[device]\ndriver = tvksc\n[information]\nslot = 2\nerror = 8\n"));
    ASSERT_TRUE(snmp_.write("/dev/hba/c2b0t7",
                            "[device]\ndriver = adst70\n[information]\nslot = 4\nworking = 1\n"
                            "board = 0x00809005\n[statistics]\nsoft-resets = 3\n"));
  }

  // The caller owns the process and must keep the pointer for as long as the agent is to run. Each
  // copy needs a log path of its own if their outputs are to be told apart. The 1 after -p is also
  // the value the poll frequency object shows at the start.
  std::unique_ptr<tvk::test::process> start_agent(const std::string& log) {
    return std::make_unique<tvk::test::process>(
        std::vector<std::string>{snmp_.root().path() + "/opt/torvek/storage/bin/tvgscsid", "-p",
                                 "1"},
        snmp_.root().path(),
        std::map<std::string, std::string>{{"TVK_SDI_PAUSE_MS", "0"}, {"TVK_SDI_RETRY_MS", "0"}},
        snmp_.root().path() + log);
  }

  // Walks until the text shows, at most the time given.
  std::string walk_until(const std::string& text, std::chrono::milliseconds wait) {
    auto end = std::chrono::steady_clock::now() + wait;
    std::string out;
    // Walks at least once, even with no time left. The last walk is returned whether or not the
    // text was in it, so a caller that depends on the text must check for it.
    do {
      out = snmp_.walk({scsi});
      if (out.find(text) != std::string::npos) break;
      std::this_thread::sleep_for(200ms);
    } while (std::chrono::steady_clock::now() < end);
    return out;
  }

  std::string registry(const std::string& name) const {
    return snmp_.root().path() + "/var/spool/torvek/storage/registry/" + name;
  }

  snmp_installation snmp_;
  tvk::test::process* daemon_ = nullptr;
};

TEST_F(scsi_agent_e2e, station_walks_the_adapters_and_gets_the_failed_ones_trap) {
  write_subsystem();
  auto agent = start_agent("/var/log/tvgscsid.log");
  // The second poll brings the statistics; a walk can fall between two adapters' rows of
  // one poll, so walk until every row is there.
  const std::vector<std::string> rows = {cntlr + ".1.1.0 = Gauge32: 1", cntlr + ".1.2.0 = Gauge32: 2",
                                         cntlr + ".1.4.0 = Gauge32: 4", cntlr + ".3.1.0 = Gauge32: 10",
                                         cntlr + ".3.4.0 = Gauge32: 12", cntlr + ".5.1.0 = Gauge32: 2",
                                         cntlr + ".5.2.0 = Gauge32: 3", cntlr + ".7.4.0 = Gauge32: 3",
                                         cntlr + ".8.1.0 = Gauge32: 7", cntlr + ".10.2.0 = Gauge32: 4",
                                         cntlr + ".11.1.0 = Gauge32: 3", cntlr + ".14.1.0 = STRING: \"HBA-1\"",
                                         scsi + ".1.3.0 = INTEGER: 4", poll_freq + " = Gauge32: 1",
                                         scsi + ".3.1.1.3.1 = STRING: \"Torvek SCSI Vistrel Agent for UnixWare 7\""};
  // Gives the first row a walk lacks, or "" when it has them all, so the result serves both as the
  // loop's condition and as the failure text.
  auto missing = [&rows](const std::string& out) {
    for (const std::string& row : rows)
      if (out.find(row) == std::string::npos) return row;
    return std::string();
  };
  std::string out;
  auto end = std::chrono::steady_clock::now() + 60s;
  // All rows must be present in one and the same walk, which walk_until, looking for a single
  // text, can't tell.
  do {
    out = snmp_.walk({scsi});
    if (missing(out).empty()) break;
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < end);
  EXPECT_EQ(missing(out), "") << out << agent->log();

  // Has to stop the test on failure, because the substr() below throws when the trap isn't in the
  // log.
  ASSERT_TRUE(snmp_.wait_traps(".1.3.6.1.4.1.3997711.0.5005", 1, 20s))
      << snmp_.traps() << agent->log() << daemon_->log();
  std::string traps = snmp_.traps();
  std::string trap = traps.substr(traps.find(".1.3.6.1.4.1.3997711.0.5005"));
  trap = trap.substr(0, trap.find('\n'));
  // The value that a walk shows as Gauge32 arrives in the trap as Counter32, so the row texts used
  // above can't be reused here.
  for (const std::string& part : {std::string(".1.3.6.1.2.1.1.5.0 = STRING: "),
                                  std::string(".1.3.6.1.4.1.3997711.11.2.11.1.0 = INTEGER: "),
                                  cntlr + ".5.2.0 = Counter32: 3"})
    EXPECT_NE(trap.find(part), std::string::npos) << part << "\n" << trap;
  // The adapter stays failed over many polls but must be reported once, not at each poll.
  EXPECT_EQ(tvk::test::count_of(traps, ".1.3.6.1.4.1.3997711.0.5005"), 1) << traps;
}

// The trap's line in the snmptrapd log, "" when none.
std::string trap_line(const std::string& traps, const std::string& trap) {
  // The tab after the number makes the match exact, so a longer trap number with the same
  // beginning isn't found. With several such traps in the log, the first one counts.
  std::size_t at = traps.find(trap + "\t");
  if (at == std::string::npos) return "";
  return traps.substr(at, traps.find('\n', at) - at);
}

TEST_F(scsi_agent_e2e, disks_and_box_are_walked_and_their_status_traps_arrive) {
  const std::string disk = "00 00 03 02 5B 00 00 32 \"QUANTUM \" \"ATLAS10K2-TY092L\" \"DA40\"";
  // Only the prefail byte varies: "00" leaves the disk's status row at 2, "5D" turns it to 8.
  // Everything else stays the same, so a rewrite changes nothing but the disk's health.
  auto adapter_state = [&](const std::string& prefail) {
    return "[device]\ndriver = tvksc\n[information]\nslot = 1\nworking = 1\nbase = 0x6000\n"
           "[statistics]\nwidth = 16\n[negotiation 0]\nspeed = 80000000\nwidth = 16\n"
           "[unit 0.0]\ninquiry = " + disk + "\ncapacity = 01 0F 5A 27 00 00 02 00\n"
           "vpd.80 = 00 80 00 0C \"118022A1B2C3\"\nmode.1c = 00 00 00 00\n"
           "log.2f = 2F 00 00 06 00 00 00 00 " + prefail + " 00\n";
  };
  // The fan number goes unchanged into the box's status row: 2 is ok, 3 is failed.
  auto box_state = [](int fan) {
    return "[enclosure]\ndriver = tvksc\n[bay 0]\nflags = 0x300\n[status]\nflags = 2\n"
           "vendor = \"TORVEK\"\nmodel = \"QUARLENT 4UAI   \"\nfirmware = \"1.40\"\nfan = " +
           std::to_string(fan) + "\n";
  };
  // The targets here must agree with the file names: the box at target 6 is read from
  // /dev/vled/c0b0t6, the adapter at target 7 from /dev/hba/c0b0t7. The disk at target 0 has no
  // file of its own and is the [unit 0.0] section of its adapter's.
  ASSERT_TRUE(snmp_.write("/dev/sdi", "[entry]\ntype = 3\ncontroller = 0\ntarget = 6\n"
                                      "text = \"TORVEK  QUARLENT 4UAI\"\n" +
                                          adapter("tvksc", 0) +
                                          "[entry]\ntype = 0\ncontroller = 0\ntarget = 0\n"));
  ASSERT_TRUE(snmp_.write("/dev/hba/c0b0t7", adapter_state("00")));
  ASSERT_TRUE(snmp_.write("/dev/vled/c0b0t6", box_state(2)));
  auto agent = start_agent("/var/log/tvgscsid.log");
  const std::string hd = scsi + ".10.1.1", id = scsi + ".11.1.1";
  const std::string box = ".1.3.6.1.4.1.3997711.8.2.1.1";
  std::string out = walk_until(hd + ".7.1.0.0 = Gauge32: 8683", 20s);
  for (const std::string& row : {hd + ".30.1.0.0 = STRING: \"118022A1B2C3\"",
                                 hd + ".9.1.0.0 = Gauge32: 2", hd + ".35.1.0.0 = Gauge32: 2",
                                 id + ".4.1.0.0 = Gauge32: 2", id + ".10.1.0.0 = Gauge32: 80000000",
                                 id + ".14.1.0.0 = Gauge32: 6",
                                 id + ".15.1.0.0 = STRING: \"ATLAS10K2-TY092L\""})
    EXPECT_NE(out.find(row), std::string::npos) << row << "\n" << out << agent->log();
  // The box table lies under .8, outside the SCSI subtree that walk_until covers, so it needs its
  // own walk.
  std::string boxes = snmp_.walk({box});
  for (const std::string& row : {box + ".8.1.0 = Gauge32: 5", box + ".9.1.0 = Gauge32: 10",
                                 box + ".10.1.0 = Gauge32: 2",
                                 box + ".13.1.0 = STRING: \"QUARLENT 4UAI   \""})
    EXPECT_NE(boxes.find(row), std::string::npos) << row << "\n" << boxes;

  // Changes in the first five polls are taken without a trap: fail the fan and the disk,
  // and mend them again, until the polls after the fifth raise the traps.
  const std::string fan_trap = ".1.3.6.1.4.1.3997711.0.8029", disk_trap = ".1.3.6.1.4.1.3997711.0.5017";
  // Even rounds fail both parts and odd rounds mend them, so each round is a fresh change. A
  // single change could fall into the first five polls and would then never raise a trap.
  for (int round = 0; round < 10; ++round) {
    bool failed = round % 2 == 0;
    ASSERT_TRUE(snmp_.write("/dev/hba/c0b0t7", adapter_state(failed ? "5D" : "00")));
    ASSERT_TRUE(snmp_.write("/dev/vled/c0b0t6", box_state(failed ? 3 : 2)));
    // Gives the agent time to take in the disk's new state before the next round overwrites it.
    // The result isn't checked, as the traps decide the test.
    walk_until(hd + ".9.1.0.0 = Gauge32: " + (failed ? "8" : "2"), 10s);
    walk_until(box + ".3.1.0 = Gauge32: " + (failed ? "3" : "2"), 10s);
    if (snmp_.wait_traps(fan_trap, 1, 2s) && snmp_.wait_traps(disk_trap, 1, 2s)) break;
  }
  // The loop may also end by running out of rounds, so the traps are asserted here; otherwise
  // trap_line would return "" and the checks below would fail with little to go by.
  ASSERT_TRUE(snmp_.wait_traps(fan_trap, 1, 1s)) << snmp_.traps() << agent->log();
  ASSERT_TRUE(snmp_.wait_traps(disk_trap, 1, 1s)) << snmp_.traps() << agent->log();
  std::string traps = snmp_.traps();
  // The traps carry the row's new value: the fan failed (3) or mended (2), the disk in
  // pre-failure (8) or ok (2).
  std::string fan = trap_line(traps, fan_trap);
  // Which round got past the fifth poll isn't known, so the first trap may stem from a failure or
  // from a repair, and both values are right.
  EXPECT_TRUE(fan.find(box + ".3.1.0 = Counter32: 3") != std::string::npos ||
              fan.find(box + ".3.1.0 = Counter32: 2") != std::string::npos)
      << fan;
  for (const std::string& part : {std::string(".1.3.6.1.2.1.1.5.0 = STRING: "),
                                  std::string(".1.3.6.1.4.1.3997711.11.2.11.1.0 = INTEGER: "),
                                  box + ".1.1.0 = Counter32: 1", box + ".15.1.0 = STRING: \"TORVEK\"",
                                  box + ".17.1.0 = STRING: \"Slot 1\""})
    EXPECT_NE(fan.find(part), std::string::npos) << part << "\n" << fan;
  std::string drive = trap_line(traps, disk_trap);
  EXPECT_TRUE(drive.find(hd + ".9.1.0.0 = Counter32: 8") != std::string::npos ||
              drive.find(hd + ".9.1.0.0 = Counter32: 2") != std::string::npos)
      << drive;
  // The vendor keeps the blank that pads it in the inquiry data: "QUANTUM " is compared with its
  // trailing space.
  for (const std::string& part : {hd + ".1.1.0.0 = Counter32: 1", hd + ".3.1.0.0 = Counter32: 0",
                                  hd + ".30.1.0.0 = STRING: \"118022A1B2C3\"",
                                  hd + ".6.1.0.0 = STRING: \"QUANTUM \""})
    EXPECT_NE(drive.find(part), std::string::npos) << part << "\n" << drive;
}

TEST_F(scsi_agent_e2e, cd_and_tape_tables_are_walked_and_the_door_traps_arrive) {
  // The door byte in the library's log page is the one thing that varies: "08" leads to the opened
  // trap, "00" to the closed one.
  auto adapter_state = [](const std::string& door) {
    return "[device]\ndriver = tvksc\n[information]\nslot = 1\nworking = 1\nbase = 0x6000\n"
           "[unit 2.0]\ninquiry = 03 00 02 02 5B 00 00 00 \"TORVEK  \" \"CD Storage 7    \" "
           "\"1.20\"\nlog.3e = 3E 00 00 06 00 01 00 02 00 01\n"
           "[unit 2.1]\ninquiry = 05 80 02 02 5B 00 00 00 \"TOSHIBA \" \"CD-ROM XM-6702B \" \"1017\"\n"
           "[unit 4.0]\ninquiry = 01 80 02 02 5B 00 00 30 \"QUANTUM \" \"DLT7000         \" "
           "\"2560\" 00 00 00 00 00 3C\nvpd.80 = 00 80 00 0A \"CX940P1234\"\n"
           "log.02 = 02 00 00 05 00 02 00 01 03\n"
           "[unit 5.0]\ninquiry = 08 80 02 02 5B 00 00 00 \"TORVEK  \" \"TL4800 LIBRARY  \" \"1.10\"\n"
           "vpd.80 = 00 80 00 06 \"LIB042\"\nlog.3e = 3E 00 00 06 00 01 00 02 " + door + " 01\n"
           "elements = 00 00 00 01 00 00 00 00 00 00 00 10 00*16 00 00 00 00 \"CX940P1234\"\n";
  };
  // Only targets are listed here. The CD-ROM drive is [unit 2.1], a second unit on target 2
  // without an entry, yet its row is expected below, so the agent has to find it on its own.
  ASSERT_TRUE(snmp_.write("/dev/sdi", adapter("tvksc", 0) +
                                          "[entry]\ntype = 5\ncontroller = 0\ntarget = 2\n"
                                          "[entry]\ntype = 1\ncontroller = 0\ntarget = 4\n"
                                          "[entry]\ntype = 8\ncontroller = 0\ntarget = 5\n"));
  ASSERT_TRUE(snmp_.write("/dev/hba/c0b0t7", adapter_state("00")));
  auto agent = start_agent("/var/log/tvgscsid.log");
  // Rows in these tables end in slot, bus, target and unit: .5.1.0.2.1 is column 5 of the drive in
  // [unit 2.1] behind the adapter in slot 1.
  const std::string cd = scsi + ".5.1.1", cdlib = scsi + ".6.1.1", phy = scsi + ".7.1.1",
                    counter = scsi + ".8.1.1", lib = scsi + ".9.1.1";
  // The tables fill over a poll: each row is waited for, not only the library's.
  for (const std::string& row : {lib + ".11.1.0.5.0 = STRING: \"LIB042\"",
                                 cd + ".5.1.0.2.1 = STRING: \"CD-ROM XM-6702B \"",
                                 cdlib + ".5.1.0.2.0 = Gauge32: 2",
                                 phy + ".5.1.0.4.0 = Gauge32: 8",
                                 phy + ".8.1.0.4.0 = STRING: \"CX940P1234\"",
                                 counter + ".5.1.0.4.0 = Gauge32: 3",
                                 lib + ".7.1.0.5.0 = Gauge32: 2"}) {
    std::string out = walk_until(row, 20s);
    EXPECT_NE(out.find(row), std::string::npos) << row << "\n" << out << agent->log();
  }

  const std::string opened = ".1.3.6.1.4.1.3997711.0.5013", closed = ".1.3.6.1.4.1.3997711.0.5014";
  // The library's row has been walked by now, so the agent already knows the closed door and can
  // see the opening as a change.
  ASSERT_TRUE(snmp_.write("/dev/hba/c0b0t7", adapter_state("08")));
  ASSERT_TRUE(snmp_.wait_traps(opened, 1, 20s)) << snmp_.traps() << agent->log();
  std::string line = trap_line(snmp_.traps(), opened);
  // The serial number in the trap tells the station which library was opened.
  for (const std::string& part : {std::string(".1.3.6.1.2.1.1.5.0 = STRING: "),
                                  lib + ".11.1.0.5.0 = STRING: \"LIB042\""})
    EXPECT_NE(line.find(part), std::string::npos) << part << "\n" << line;
  // Must come after the opened trap has arrived. Closing the door earlier could fall between two
  // polls, and the agent would see no change at all.
  ASSERT_TRUE(snmp_.write("/dev/hba/c0b0t7", adapter_state("00")));
  EXPECT_TRUE(snmp_.wait_traps(closed, 1, 20s)) << snmp_.traps() << agent->log();
}

TEST_F(scsi_agent_e2e, poll_frequency_set_is_checked_and_applied) {
  write_subsystem();
  auto agent = start_agent("/var/log/tvgscsid.log");
  // The SETs need the agent's session with the daemon; an error answer before that would prove
  // nothing about the range check.
  ASSERT_TRUE(daemon_->wait_log("Connect agent:            tvgscsid", 20s)) << daemon_->log();
  // 9 and 601 lie just outside the range whose two ends, 10 and 600, are accepted further down.
  for (const char* refused : {"5", "9", "601"}) {
    std::string answer = snmp_.set({poll_freq, "u", refused});
    EXPECT_NE(answer.find("Error"), std::string::npos) << refused << "\n" << answer;
  }
  // A text, even one whose byte would be a frequency in range, is of the wrong type.
  std::string text = snmp_.set({poll_freq, "s", "\x14"});
  EXPECT_NE(text.find("Error"), std::string::npos) << text;
  // None of the refused values may stick: the object still shows the 1 from the command line,
  // although a SET of 9 is already too low.
  EXPECT_NE(snmp_.get({poll_freq}).find("Gauge32: 1"), std::string::npos);
  std::string answer = snmp_.set({poll_freq, "u", "600"});
  EXPECT_NE(answer.find("Gauge32: 600"), std::string::npos) << answer;
  EXPECT_NE(snmp_.get({poll_freq}).find("Gauge32: 600"), std::string::npos);
  EXPECT_NE(snmp_.set({poll_freq, "u", "10"}).find("Gauge32: 10"), std::string::npos);
  EXPECT_NE(snmp_.get({poll_freq}).find("Gauge32: 10"), std::string::npos);
}

TEST_F(scsi_agent_e2e, a_second_copy_is_refused_and_leaves_the_rows_in_place) {
  write_subsystem();
  auto agent = start_agent("/var/log/tvgscsid.log");
  // The second copy must meet an agent that is fully at work, so this waits for a statistics row,
  // which comes with the second poll.
  walk_until(cntlr + ".8.1.0 = Gauge32: 7", 20s);
  auto second = start_agent("/var/log/tvgscsid.2.log");
  auto status = second->wait_exit(20s);
  // No value means the second copy was still running after 20 seconds instead of giving way.
  ASSERT_TRUE(status.has_value()) << second->log();
  EXPECT_NE(second->log().find("tvgscsid: Already Running\n"), std::string::npos) << second->log();
  EXPECT_TRUE(agent->running());
  // The second copy must not clear the registry on its way out, since the files there belong to
  // the first.
  EXPECT_TRUE(std::filesystem::exists(registry("scsi/ha.1.0")));
  EXPECT_TRUE(std::filesystem::exists(registry("stsys/mib")));
  std::this_thread::sleep_for(2s);  // rows are rewritten only on change: none must be missing
  std::string out = snmp_.walk({scsi});
  for (const std::string& row : {cntlr + ".8.1.0 = Gauge32: 7", cntlr + ".1.4.0 = Gauge32: 4",
                                 poll_freq + " = Gauge32: 1", scsi + ".1.3.0 = INTEGER: 4"})
    EXPECT_NE(out.find(row), std::string::npos) << row << "\n" << out;
}

TEST_F(scsi_agent_e2e, a_machine_without_adapters_is_left_at_once) {
  // The driver name is what matters here: the entry looks like the others, but adss isn't counted
  // as an adapter, so the agent finds none.
  ASSERT_TRUE(snmp_.write("/dev/sdi", adapter("adss", 0)));
  auto agent = start_agent("/var/log/tvgscsid.log");
  auto status = agent->wait_exit(20s);
  ASSERT_TRUE(status.has_value()) << agent->log();
  // Finding no adapter is a normal end with status 0, not a failure; the marker file under /tmp
  // records it.
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(std::filesystem::exists(snmp_.root().path() + "/tmp/.no_scsi_found"));
  // The agent must leave before it creates its registry directory, so that no empty table is
  // offered to a station.
  EXPECT_FALSE(std::filesystem::exists(registry("scsi")));
  EXPECT_EQ(snmp_.walk({scsi}).find(cntlr), std::string::npos);
}

}  // namespace
