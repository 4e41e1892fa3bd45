// The SCSI agent on a simulated SCSI subsystem, with the storage SMUX daemon, Debian's
// snmpd and snmptrapd: the adapter rows a station walks, a failed adapter's trap, the poll
// frequency SET, and a machine without adapters.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "tests/e2e/harness/snmp_installation.h"

namespace {

using namespace std::chrono_literals;
using tvk::test::snmp_installation;

const std::string scsi = ".1.3.6.1.4.1.3997711.5";
const std::string poll_freq = scsi + ".2.1.0";
const std::string cntlr = scsi + ".4.1.1";  // columns .1 to .14, instance slot.bus

const char* cold_start = ".1.3.6.1.6.3.1.1.5.1\t.1.3.6.1.6.3.1.1.4.3.0 = OID: .1.3.6.1.4.1.3997711";

const std::map<std::string, std::string> quick = {{"TVK_SMUX_RETRY_MS", "1000"},
                                                  {"TVK_SMUX_STOP_PAUSE_MS", "300"}};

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
    ASSERT_TRUE(snmp_.write("/dev/sdi", adapter("tvksc", 0) + adapter("tvksc", 1) +
                                            adapter("adst70", 2)));
    ASSERT_TRUE(snmp_.write("/dev/hba/c0b0t7",
                            "[device]\ndriver = tvksc\n[information]\nslot = 1\nworking = 1\n"
                            "board = 0x000C1000\nbase = 0x6000\n"
                            "[statistics]\ntimeouts = 7\nwidth = 16\nserial = \"HBA-1\"\n"));
    ASSERT_TRUE(snmp_.write("/dev/hba/c1b0t7",
                            "[device]\ndriver = tvksc\n[information]\nslot = 2\nerror = 8\n"));
    ASSERT_TRUE(snmp_.write("/dev/hba/c2b0t7",
                            "[device]\ndriver = adst70\n[information]\nslot = 4\nworking = 1\n"
                            "board = 0x00809005\n[statistics]\nsoft-resets = 3\n"));
  }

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
  // The second poll brings the statistics.
  std::string out = walk_until(cntlr + ".8.1.0 = Gauge32: 7", 20s);
  for (const std::string& row : {cntlr + ".1.1.0 = Gauge32: 1", cntlr + ".1.2.0 = Gauge32: 2",
                                 cntlr + ".1.4.0 = Gauge32: 4", cntlr + ".3.1.0 = Gauge32: 10",
                                 cntlr + ".3.4.0 = Gauge32: 12", cntlr + ".5.1.0 = Gauge32: 2",
                                 cntlr + ".5.2.0 = Gauge32: 3", cntlr + ".7.4.0 = Gauge32: 3",
                                 cntlr + ".10.2.0 = Gauge32: 4", cntlr + ".11.1.0 = Gauge32: 3",
                                 cntlr + ".14.1.0 = STRING: \"HBA-1\"",
                                 scsi + ".1.3.0 = INTEGER: 4", poll_freq + " = Gauge32: 1",
                                 scsi + ".3.1.1.3.1 = STRING: \"Torvek SCSI Vistrel Agent for UnixWare 7\""})
    EXPECT_NE(out.find(row), std::string::npos) << row << "\n" << out << agent->log();

  ASSERT_TRUE(snmp_.wait_traps(".1.3.6.1.4.1.3997711.0.5005", 1, 20s))
      << snmp_.traps() << agent->log() << daemon_->log();
  std::string traps = snmp_.traps();
  std::string trap = traps.substr(traps.find(".1.3.6.1.4.1.3997711.0.5005"));
  trap = trap.substr(0, trap.find('\n'));
  for (const std::string& part : {std::string(".1.3.6.1.2.1.1.5.0 = STRING: "),
                                  std::string(".1.3.6.1.4.1.3997711.11.2.11.1.0 = INTEGER: "),
                                  cntlr + ".5.2.0 = Counter32: 3"})
    EXPECT_NE(trap.find(part), std::string::npos) << part << "\n" << trap;
  EXPECT_EQ(tvk::test::count_of(traps, ".1.3.6.1.4.1.3997711.0.5005"), 1) << traps;
}

TEST_F(scsi_agent_e2e, poll_frequency_set_is_checked_and_applied) {
  write_subsystem();
  auto agent = start_agent("/var/log/tvgscsid.log");
  ASSERT_TRUE(daemon_->wait_log("Connect agent:            tvgscsid", 20s)) << daemon_->log();
  for (const char* refused : {"5", "9", "601"}) {
    std::string answer = snmp_.set({poll_freq, "u", refused});
    EXPECT_NE(answer.find("Error"), std::string::npos) << refused << "\n" << answer;
  }
  // A text, even one whose byte would be a frequency in range, is of the wrong type.
  std::string text = snmp_.set({poll_freq, "s", "\x14"});
  EXPECT_NE(text.find("Error"), std::string::npos) << text;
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
  walk_until(cntlr + ".8.1.0 = Gauge32: 7", 20s);
  auto second = start_agent("/var/log/tvgscsid.2.log");
  auto status = second->wait_exit(20s);
  ASSERT_TRUE(status.has_value()) << second->log();
  EXPECT_NE(second->log().find("tvgscsid: Already Running\n"), std::string::npos) << second->log();
  EXPECT_TRUE(agent->running());
  EXPECT_TRUE(std::filesystem::exists(registry("scsi/ha.1.0")));
  EXPECT_TRUE(std::filesystem::exists(registry("stsys/mib")));
  std::this_thread::sleep_for(2s);  // rows are rewritten only on change: none must be missing
  std::string out = snmp_.walk({scsi});
  for (const std::string& row : {cntlr + ".8.1.0 = Gauge32: 7", cntlr + ".1.4.0 = Gauge32: 4",
                                 poll_freq + " = Gauge32: 1", scsi + ".1.3.0 = INTEGER: 4"})
    EXPECT_NE(out.find(row), std::string::npos) << row << "\n" << out;
}

TEST_F(scsi_agent_e2e, a_machine_without_adapters_is_left_at_once) {
  ASSERT_TRUE(snmp_.write("/dev/sdi", adapter("adss", 0)));
  auto agent = start_agent("/var/log/tvgscsid.log");
  auto status = agent->wait_exit(20s);
  ASSERT_TRUE(status.has_value()) << agent->log();
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(std::filesystem::exists(snmp_.root().path() + "/tmp/.no_scsi_found"));
  EXPECT_FALSE(std::filesystem::exists(registry("scsi")));
  EXPECT_EQ(snmp_.walk({scsi}).find(cntlr), std::string::npos);
}

}  // namespace
