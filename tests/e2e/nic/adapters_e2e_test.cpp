// The network interface agent on simulated adapters only, beside its SMUX daemon, Debian's
// snmpd and snmptrapd: a station walks the physical rows of a failover team and a single
// adapter, the team's, the single adapter's and the loopback's logical rows and the overall
// condition; a pulled cable and its return reach the trap receiver with the trap object's
// attributes; a changed network driver configuration rebuilds the rows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness/snmp_installation.h"
#include "tests/e2e/nic/nic_e2e.h"

namespace {

using namespace std::chrono_literals;

const std::string nic = ".1.3.6.1.4.1.3997711.18";
const std::string phys = nic + ".4.1.1";
const std::string logical = nic + ".5.1.1";
const std::string trap_lost = ".1.3.6.1.4.1.3997711.0.18006";
const std::string trap_restored = ".1.3.6.1.4.1.3997711.0.18005";

// Interface numbers from 2 to 9 that none of this machine's interfaces has: the SNMP
// daemon's rows of these are the simulated adapters'.
std::vector<int> free_numbers() {
  std::set<int> used;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/sys/class/net", ec))
    used.insert(std::atoi(tvk::test::read_file(e.path() / "ifindex").c_str()));
  std::vector<int> out;
  for (int n = 2; n <= 9; ++n)
    if (used.count(n) == 0) out.push_back(n);
  return out;
}

class nic_adapters_e2e : public nic_e2e::installation {
 protected:
  void SetUp() override {
    std::vector<int> numbers = free_numbers();
    if (numbers.size() < 3) GTEST_SKIP() << "this machine uses the interface numbers below 10";
    a_ = numbers[0];
    b_ = numbers[1];
    c_ = numbers[2];
    write_adapters("");
    std::string machine = snmp_.root().path() + "/no-machine";
    std::filesystem::create_directories(machine);
    start({{"TVK_NET_MACHINE", machine}});
  }

  // The team (a primary, b its standby, both ports of one board) and the single adapter c,
  // with the keys given to the single adapter and its speed.
  void write_adapters(const std::string& single_keys, const std::string& speed = "100") {
    std::string board = "board = \"Quenro VN4270 Dual Port Gigabit Server Adapter\"\n";
    std::string text =
        "[adapter net0]\nifindex = " + std::to_string(a_) +
        "\ndriver = e1008g0\nrole = primary\nsibling = net1\nslot = 3\nio = 0x2000\nmac = 00:50:8B:A0:00:10\n"
        "ipv4 = 10.20.0.5\nnetmask = 255.255.255.0\nspeed = 1000\n" + board +
        "[adapter net1]\nifindex = " + std::to_string(b_) +
        "\ndriver = e1008g1\nrole = standby\nsibling = net0\nslot = 3\nport = 2\nio = 0x3000\n"
        "mac = 00:50:8B:A0:00:11\nspeed = 1000\n" + board +
        "[adapter net2]\nifindex = " + std::to_string(c_) +
        "\ndriver = bcme0\nslot = 5\nio = 0x4000\nmac = 00:0B:CD:5E:21:04\nipv4 = 10.30.0.7\nnetmask = 255.255.0.0\n"
        "speed = " + speed + "\nboard = \"Quenro VN2380 Gigabit Embedded Server Adapter\"\n" + single_keys;
    ASSERT_TRUE(snmp_.write("/dev/nic", text));
  }
  static std::string at(const std::string& column, int n) { return column + "." + std::to_string(n); }
  // Waits until a walk of the OID shows the line.
  bool wait_walk(const std::string& oid, const std::string& line, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (snmp_.walk({oid}).find(line) != std::string::npos) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  int a_ = 0, b_ = 0, c_ = 0;
};

TEST_F(nic_adapters_e2e, rows_of_a_team_a_single_adapter_and_the_loopback) {
  std::string out = snmp_.walk({nic});
  std::vector<std::string> lines = {
      at(phys + ".1", a_) + " = INTEGER: " + std::to_string(a_),
      at(phys + ".3", a_) + " = INTEGER: 2",  // roles: primary, standby, stand-alone
      at(phys + ".3", b_) + " = INTEGER: 3",
      at(phys + ".3", c_) + " = INTEGER: 2",
      at(phys + ".4", b_) + " = Hex-STRING: 00 50 8B A0 00 11 ",
      at(phys + ".5", a_) + " = INTEGER: 3",
      at(phys + ".10", a_) + " = INTEGER: 1",  // ports of the dual-port board
      at(phys + ".10", b_) + " = INTEGER: 2",
      at(phys + ".12", a_) + " = INTEGER: 2",  // conditions, states
      at(phys + ".13", a_) + " = INTEGER: 2",
      at(phys + ".13", b_) + " = INTEGER: 3",
      at(phys + ".33", c_) + " = Gauge32: 100000000",
      at(logical + ".3", a_) + " = STRING: \"FailOver\"",
      at(logical + ".4", a_) + " = INTEGER: 4",
      at(logical + ".5", a_) + " = INTEGER: 2",
      at(logical + ".4", c_) + " = INTEGER: 2",
      at(logical + ".3", 1) + " = STRING: \"LoopBack\"",
      at(logical + ".4", 1) + " = INTEGER: 1",
      at(logical + ".10", a_) + " = INTEGER: 2",
      nic + ".6.1.0 = INTEGER: 2",
  };
  for (const auto& line : lines) EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n" << out;
  EXPECT_EQ(out.find(at(logical + ".1", b_) + " "), std::string::npos) << "a standby has no logical row";
  std::string members = snmp_.get({at(logical + ".7", a_)});
  char expected[32];
  std::snprintf(expected, sizeof expected, "%02X %02X", a_, b_);
  EXPECT_NE(members.find(expected), std::string::npos) << members;
  EXPECT_NE(snmp_.set({at(phys + ".5", a_), "i", "4"}).find("Error"), std::string::npos);
}

TEST_F(nic_adapters_e2e, a_pulled_cable_and_its_return_reach_the_trap_receiver) {
  write_adapters("condition = 4\n");
  ASSERT_TRUE(snmp_.wait_traps(trap_lost, 1, 30s)) << snmp_.traps() << daemon_->log() << agent_->log();
  std::string trap = snmp_.traps();
  trap = trap.substr(trap.find(trap_lost));
  for (const std::string& part : {std::string(".1.3.6.1.2.1.1.5.0 = STRING: "),
                                  phys + ".5.0 = INTEGER: 5", phys + ".10.0 = INTEGER: 1",
                                  std::string(".1.3.6.1.4.1.3997711.2.2.4.17.0 = \"\""),
                                  phys + ".14.0 = INTEGER: 4",
                                  std::string(".1.3.6.1.4.1.3997711.1.8.1.1.5.0 = STRING: \"Quenro VN2380 Gigabit "
                                              "Embedded Server Adap\""),
                                  phys + ".32.0 = STRING: \"430532-001\"",
                                  std::string(".1.3.6.1.2.1.4.20.1.1.0 = STRING: \"10.30.0.7\"")})
    EXPECT_NE(trap.find(part), std::string::npos) << part << "\n" << trap;
  EXPECT_TRUE(wait_walk(nic + ".6", nic + ".6.1.0 = INTEGER: 4", 10s)) << snmp_.walk({nic + ".6"});
  EXPECT_NE(snmp_.get({at(logical + ".11", c_)}).find("INTEGER: 3"), std::string::npos);

  write_adapters("");
  ASSERT_TRUE(snmp_.wait_traps(trap_restored, 1, 30s)) << snmp_.traps() << agent_->log();
  trap = snmp_.traps();
  trap = trap.substr(trap.find(trap_restored));
  EXPECT_NE(trap.find(phys + ".5.1 = INTEGER: 5"), std::string::npos) << "the next trap object\n" << trap;
  EXPECT_EQ(tvk::test::count_of(snmp_.traps(), trap_lost), 1) << "no more losses while it stayed out";
  EXPECT_TRUE(std::filesystem::exists(snmp_.root() / "/var/spool/torvek/nic/registry/nic/18006.0"));
}

TEST_F(nic_adapters_e2e, a_changed_driver_configuration_rebuilds_the_rows) {
  // The logical row takes its speed when it is made; a new speed shows after a rebuild only.
  std::string speed = at(logical + ".13", c_);
  ASSERT_NE(snmp_.get({speed}).find("Gauge32: 100000000"), std::string::npos) << snmp_.get({speed});
  write_adapters("", "1000");
  std::this_thread::sleep_for(3s);
  EXPECT_NE(snmp_.get({speed}).find("Gauge32: 100000000\n"), std::string::npos) << snmp_.get({speed});
  std::string netdrivers = snmp_.root() / "/etc/confnet.d/netdrivers";
  struct timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_NOW}, {.tv_sec = 0, .tv_nsec = UTIME_NOW}};
  ASSERT_EQ(utimensat(AT_FDCWD, netdrivers.c_str(), times, 0), 0);
  EXPECT_TRUE(wait_walk(speed, "Gauge32: 1000000000", 15s)) << snmp_.get({speed}) << agent_->log();
  EXPECT_NE(snmp_.get({at(logical + ".3", a_)}).find("FailOver"), std::string::npos) << "the team again";
}

}  // namespace
