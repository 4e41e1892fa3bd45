// The network interface agent started beside the network interface SMUX daemon, as the demo
// starts it, on this machine's adapters and the demo's simulated ones: a station walks its
// misc and common groups and the adapters' rows through Debian's snmpd and sets its poll
// frequency; the interface table and the platform's tools show both kinds of adapters.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness/snmp_installation.h"
#include "tests/e2e/nic/nic_e2e.h"

namespace {

using namespace std::chrono_literals;

const std::string nic = ".1.3.6.1.4.1.3997711.18";
const std::string poll_freq = nic + ".2.4.0";
const std::string if_descr = ".1.3.6.1.2.1.2.2.1.2";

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

class nic_agent_e2e : public nic_e2e::installation {
 protected:
  void SetUp() override {
    ASSERT_TRUE(snmp_.write("/dev/nic", tvk::test::read_file(tvk::test::source_dir() + "/sim/demo-server/dev/nic")));
    start();
  }
  std::string registry(const std::string& name) const {
    return snmp_.root() / ("/var/spool/torvek/nic/registry/" + name);
  }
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
  int groups = 0;
  for (const char* group : {".1.", ".2.", ".3."}) groups += tvk::test::count_of(out, nic + group);
  EXPECT_EQ(groups, 9) << out;
  // The adapters' rows follow: this machine's and the simulated ones the SNMP daemon numbers.
  for (const auto& [ifindex, name] : std::vector<std::pair<int, std::string>>{{7, "net0"}, {8, "net1"}, {9, "net2"}}) {
    if (machine_number(ifindex)) continue;
    std::string n = std::to_string(ifindex);
    EXPECT_NE(out.find(nic + ".4.1.1.1." + n + " = INTEGER: " + n), std::string::npos) << name << "\n" << out;
  }
  EXPECT_NE(out.find(nic + ".5.1.1.3.1 = STRING: \"LoopBack\""), std::string::npos) << out;
  EXPECT_NE(out.find(nic + ".6.1.0 = INTEGER: "), std::string::npos) << out;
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
  } simulated[] = {{7, "net0"}, {8, "net1"}, {9, "net2"}};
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
  std::string one = snmp_.platform_tool({"getone", "127.0.0.1", snmp_.values().read_community, "1.3.6.1.2.1.2.2.1.2.8"});
  EXPECT_EQ(one.find("\nValue: net1") != std::string::npos, !machine_number(8)) << one;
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
