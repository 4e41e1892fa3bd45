// The network interface agent started beside the network interface SMUX daemon, as the demo
// starts it, on this machine's adapters and the demo's simulated ones: a station walks its
// misc and common groups through Debian's snmpd and sets its poll frequency; the interface
// table and the platform's tools show both kinds of adapters.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness/snmp_installation.h"

namespace {

using namespace std::chrono_literals;
using tvk::test::snmp_installation;

const std::string nic = ".1.3.6.1.4.1.3997711.18";
const std::string poll_freq = nic + ".2.4.0";
const std::string if_descr = ".1.3.6.1.2.1.2.2.1.2";

const std::map<std::string, std::string> quick = {{"TVK_SMUX_RETRY_MS", "1000"},
                                                  {"TVK_SMUX_STOP_PAUSE_MS", "300"}};

// This machine's adapters: its interfaces with a device behind them.
std::vector<std::string> machine_adapters() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/sys/class/net", ec))
    if (std::filesystem::exists(e.path() / "device")) out.push_back(e.path().filename().string());
  return out;
}

// Whether one of this machine's interfaces has the number (then snmpd's row is its own).
bool machine_number(int ifindex) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/sys/class/net", ec))
    if (tvk::test::read_file(e.path() / "ifindex") == std::to_string(ifindex) + "\n") return true;
  return false;
}

class nic_agent_e2e : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& root = snmp_.root();
    ASSERT_TRUE(snmp_.write("/dev/nic", tvk::test::read_file(tvk::test::source_dir() + "/sim/demo-server/dev/nic")));
    // The SNMP daemon's configuration again, now with the simulated adapters' rows.
    int status = 0;
    std::string out = tvk::test::run_capture({tvk::test::source_dir() + "/tools/snmpconf", root.path()}, &status);
    ASSERT_EQ(status, 0) << out;
    snmp_.stop_snmpd();
    ASSERT_TRUE(snmp_.start_snmpd());
    daemon_ = &snmp_.start_daemon("nic", quick);
    const auto& v = snmp_.values();
    agent_ = std::make_unique<tvk::test::process>(
        std::vector<std::string>{root / "/opt/torvek/nic/bin/tvgnicd", "-p", "1"}, root / "/opt/torvek/nic/etc",
        std::map<std::string, std::string>{{"TVK_ROOT", root.path()},
                                           {"TVK_SNMP_ADDR", v.address + ":" + std::to_string(v.snmp_port)}},
        root / "/var/log/tvgnicd.log");
    ASSERT_TRUE(daemon_->wait_log("Connect agent:             tvgnicd", 30s)) << daemon_->log() << agent_->log();
  }
  void TearDown() override {
    if (agent_) agent_->stop(10s);
  }
  std::string registry(const std::string& name) const {
    return snmp_.root() / ("/var/spool/torvek/nic/registry/" + name);
  }

  snmp_installation snmp_;
  tvk::test::process* daemon_ = nullptr;
  std::unique_ptr<tvk::test::process> agent_;
};

TEST_F(nic_agent_e2e, station_walks_the_misc_and_common_groups) {
  std::string out = snmp_.walk({nic});
  const char* expected[] = {
      ".1.3.6.1.4.1.3997711.18.1.1.0 = INTEGER: 1",
      ".1.3.6.1.4.1.3997711.18.1.2.0 = INTEGER: 12",
      ".1.3.6.1.4.1.3997711.18.1.3.0 = INTEGER: 1",
      ".1.3.6.1.4.1.3997711.18.2.4.0 = INTEGER: 1",
      ".1.3.6.1.4.1.3997711.18.3.1.1.1.1 = INTEGER: 1",
      ".1.3.6.1.4.1.3997711.18.3.1.1.2.1 = STRING: \"Torvek UNIXWARE NIC Os MIB\"",
      ".1.3.6.1.4.1.3997711.18.3.1.1.3.1 = STRING: \"1.0\"",
      ".1.3.6.1.4.1.3997711.18.3.1.1.4.1 = \"\"",
      ".1.3.6.1.4.1.3997711.18.3.1.1.5.1 = STRING: \"To test NIC OS Common group data collection.\"",
  };
  for (const char* line : expected) EXPECT_NE(out.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << out;
  EXPECT_EQ(tvk::test::count_of(out, nic), 9) << out;
  EXPECT_TRUE(std::filesystem::is_directory(registry("transmission")));
}

TEST_F(nic_agent_e2e, poll_frequency_set_through_both_phases) {
  for (const char* refused : {"1", "0", "-5"}) {
    std::string set = snmp_.set({poll_freq, "i", refused});
    EXPECT_NE(set.find("Error"), std::string::npos) << refused << ": " << set;
  }
  std::string set = snmp_.set({poll_freq, "i", "7"});
  EXPECT_NE(set.find("INTEGER: 7"), std::string::npos) << set;
  // The station's answer comes before the agent applies the value.
  std::string get;
  for (int i = 0; i < 100 && get.find("INTEGER: 7") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    get = snmp_.get({poll_freq});
  }
  EXPECT_NE(get.find("INTEGER: 7"), std::string::npos) << get;
  std::string refused = snmp_.set({nic + ".1.3.0", "i", "3"});
  EXPECT_NE(refused.find("Error"), std::string::npos) << refused;
}

TEST_F(nic_agent_e2e, interface_table_and_tools_show_both_kinds_of_adapter) {
  std::string table = snmp_.walk({if_descr});
  struct {
    int ifindex;
    const char* name;
  } simulated[] = {{11, "net0"}, {12, "net1"}, {13, "net2"}};
  for (const auto& a : simulated) {
    std::string line = if_descr + "." + std::to_string(a.ifindex) + " = STRING: \"" + a.name + "\"";
    // A number this machine uses keeps its own row (tools/snmpconf leaves the adapter out).
    bool own_row = machine_number(a.ifindex);
    EXPECT_EQ(table.find(line) == std::string::npos, own_row) << line << "\n" << table;
  }
  std::string listed = snmp_.platform_tool({"netinfo", "-l", "dev"});
  for (const auto& name : machine_adapters()) {
    EXPECT_NE(table.find("\"" + name + "\""), std::string::npos) << name << "\n" << table;
    EXPECT_NE(listed.find(name + "\n"), std::string::npos) << name << "\n" << listed;
  }
  EXPECT_NE(listed.find("net0\nnet1\nnet2\n"), std::string::npos) << listed;
  // The agent's read of an interface number: getone of the installation.
  std::string one = snmp_.platform_tool({"getone", "127.0.0.1", snmp_.values().read_community, "1.3.6.1.2.1.2.2.1.2.12"});
  EXPECT_EQ(one.find("\nValue: net1") != std::string::npos, !machine_number(12)) << one;
  EXPECT_NE(tvk::test::read_file(snmp_.root() / "/etc/inst/nd/dlpimdi").find("net0:e1008g0\nnet1:e1008g1\nnet2:bcme0\n"),
            std::string::npos);
}

TEST_F(nic_agent_e2e, agent_stops_with_its_daemon_and_leaves_no_files) {
  EXPECT_TRUE(std::filesystem::exists(registry("nic/misc")));
  daemon_->signal(SIGTERM);
  EXPECT_TRUE(daemon_->wait_exit(30s).has_value());
  EXPECT_TRUE(agent_->wait_exit(10s).has_value()) << agent_->log();
  EXPECT_FALSE(std::filesystem::exists(registry("nic")));
  EXPECT_FALSE(std::filesystem::exists(registry("transmission")));
}

}  // namespace
