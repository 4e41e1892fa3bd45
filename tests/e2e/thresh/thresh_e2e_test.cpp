// The threshold agent as a station uses it: an alarm made by the row-status protocol on a
// host agent variable and its trap at the trap receiver, a MIB-II variable read through
// the SNMP daemon, a permanent alarm over a restart of the foundation daemon, and the
// threshold MIB in the host agent's status array.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness/snmp_installation.h"

namespace {

using namespace std::chrono_literals;
using tvk::test::snmp_installation;

const std::string tvk = ".1.3.6.1.4.1.3997711";
const std::string next_index = tvk + ".10.2.5.0";
const std::string alarm_entry = tvk + ".10.4.1.1";
const std::string status_array = tvk + ".11.2.11.1.0";
const std::string host_condition = tvk + ".11.1.3.0";  // tvkHoMibCondition, 1

const std::map<std::string, std::string> quick = {{"TVK_SMUX_RETRY_MS", "1000"},
                                                  {"TVK_SMUX_STOP_PAUSE_MS", "300"}};
// Both agents poll every second or two, so that alarms are sampled while the test waits.
const char* fast_config =
    "agent \"/opt/torvek/foundation/bin/tvghostd\" \"-p\" 2;\n"
    "agent \"/opt/torvek/foundation/bin/tvgthreshd\" \"-p\" 1;\n"
    "debug 0;\n";

std::string column(int n, int row) { return alarm_entry + "." + std::to_string(n) + "." + std::to_string(row); }

class thresh_agent_e2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(snmp_.write("/opt/torvek/foundation/etc/config", fast_config));
    start();
  }
  void start() {
    daemon_ = &snmp_.start_daemon("foundation", quick);
    // Each agent waits 5 seconds, makes its objects, then registers.
    for (const char* agent : {"Connect agent:          tvgthreshd", "Connect agent:            tvghostd"})
      ASSERT_TRUE(daemon_->wait_log(agent, 40s)) << daemon_->log();
  }
  std::string set(const std::vector<std::string>& triples) {
    std::vector<std::string> args = {"-t15"};
    args.insert(args.end(), triples.begin(), triples.end());
    return snmp_.set(args);
  }
  // An alarm by the protocol: the next index, a create request, its columns, valid.
  int create_alarm(const std::vector<std::vector<std::string>>& columns) {
    std::string got = snmp_.get({next_index});
    std::size_t at = got.find("INTEGER: ");
    EXPECT_NE(at, std::string::npos) << got;
    if (at == std::string::npos) return -1;
    int row = std::stoi(got.substr(at + 9));
    std::string out = set({column(11, row), "i", "2"});
    EXPECT_NE(out.find("INTEGER: 2"), std::string::npos) << out;
    for (const auto& c : columns) {
      out = set({column(std::stoi(c[0]), row), c[1], c[2]});
      EXPECT_EQ(out.find("Error"), std::string::npos) << c[0] << " " << out;
    }
    out = set({column(11, row), "i", "1"});
    EXPECT_NE(out.find("INTEGER: 1"), std::string::npos) << out;
    return row;
  }
  // The trap receiver's record of the first trap with that OID, up to the next record's
  // header line (an octet string's hex lines belong to it).
  std::string trap_line(const std::string& trap_oid) {
    std::string traps = snmp_.traps();
    std::size_t at = traps.find(trap_oid);
    if (at == std::string::npos) return "";
    std::size_t next = traps.find("[UDP: ", at);
    std::size_t end = next == std::string::npos ? std::string::npos : traps.rfind('\n', next);
    return traps.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }

  snmp_installation snmp_;
  tvk::test::process* daemon_ = nullptr;
};

TEST_F(thresh_agent_e2e, station_creates_an_alarm_on_a_host_variable_and_gets_its_trap) {
  int row = create_alarm({{"3", "o", host_condition},
                          {"2", "i", "2"},
                          {"7", "i", "1"},
                          {"10", "s", "e2e station"},
                          {"13", "s", "host condition"}});
  ASSERT_EQ(row, 1);
  // The next template is row 2 at once.
  EXPECT_NE(snmp_.get({next_index}).find("INTEGER: 2"), std::string::npos);
  ASSERT_TRUE(snmp_.wait_traps(tvk + ".0.10005", 1, 20s)) << snmp_.traps() << daemon_->log();
  std::string trap = trap_line(tvk + ".0.10005");
  for (const std::string& part :
       {std::string(".1.3.6.1.2.1.1.5.0 = STRING: "), status_array + " = Hex-STRING: 01 ",
        column(3, 1) + " = OID: " + host_condition, column(4, 1) + " = INTEGER: 1",
        column(5, 1) + " = INTEGER: 1", column(7, 1) + " = INTEGER: 1",
        column(10, 1) + " = STRING: \"e2e station\"", column(12, 1) + " = INTEGER: 1",
        column(13, 1) + " = STRING: \"host condition\""})
    EXPECT_NE(trap.find(part), std::string::npos) << part << "\n" << trap;
  // The host variable was read from its registry file: the row reads its value, valid.
  std::string values = snmp_.get({column(5, 1), column(11, 1)});
  EXPECT_NE(values.find(column(5, 1) + " = INTEGER: 1"), std::string::npos) << values;
  EXPECT_NE(values.find(column(11, 1) + " = INTEGER: 1"), std::string::npos) << values;
  // A value out of range is refused, and the row stays as it was.
  EXPECT_NE(set({column(12, 1), "i", "9"}).find("badValue"), std::string::npos);
  EXPECT_NE(snmp_.get({column(12, 1)}).find("INTEGER: 1"), std::string::npos);
}

TEST_F(thresh_agent_e2e, a_mib2_variable_is_read_through_the_snmp_daemon) {
  // sysUpTime is no object of the foundation daemon: the agent asks snmpd with getone.
  int row = create_alarm({{"3", "o", ".1.3.6.1.2.1.1.3.0"},
                          {"6", "i", "2"},
                          {"8", "i", "2147483647"},
                          {"12", "i", "6"}});
  ASSERT_EQ(row, 1);
  ASSERT_TRUE(snmp_.wait_traps(tvk + ".0.10008", 1, 20s)) << snmp_.traps() << daemon_->log();
  std::string trap = trap_line(tvk + ".0.10008");
  EXPECT_NE(trap.find(column(3, 1) + " = OID: .1.3.6.1.2.1.1.3.0"), std::string::npos) << trap;
  EXPECT_NE(trap.find(column(8, 1) + " = INTEGER: 2147483647"), std::string::npos) << trap;
  std::string value = snmp_.get({column(5, 1)});
  std::size_t at = value.find("INTEGER: ");
  ASSERT_NE(at, std::string::npos) << value;
  EXPECT_GT(std::stol(value.substr(at + 9)), 0) << value;
}

TEST_F(thresh_agent_e2e, a_permanent_alarm_survives_a_restart) {
  ASSERT_EQ(create_alarm({{"3", "o", host_condition}, {"7", "i", "5"}, {"9", "i", "2"},
                          {"10", "s", "kept"}}),
            1);
  ASSERT_EQ(create_alarm({{"3", "o", host_condition}, {"10", "s", "dropped"}}), 2);
  daemon_->signal(SIGTERM);
  ASSERT_EQ(daemon_->wait_exit(30s), 1) << daemon_->log();
  start();
  std::string walk = snmp_.walk({alarm_entry});
  EXPECT_NE(walk.find(column(10, 1) + " = STRING: \"kept\""), std::string::npos) << walk;
  EXPECT_NE(walk.find(column(7, 1) + " = INTEGER: 5"), std::string::npos) << walk;
  EXPECT_NE(walk.find(column(9, 1) + " = INTEGER: 2"), std::string::npos) << walk;
  EXPECT_EQ(walk.find("dropped"), std::string::npos) << walk;
  // Row 2 is the template now.
  EXPECT_NE(walk.find(column(11, 2) + " = INTEGER: 4"), std::string::npos) << walk;
  EXPECT_EQ(walk.find(column(1, 3)), std::string::npos) << walk;
  EXPECT_NE(snmp_.get({next_index}).find("INTEGER: 2"), std::string::npos);
}

TEST_F(thresh_agent_e2e, the_host_status_array_shows_the_threshold_mib) {
  // Overall condition 2 (the threshold MIB's); MIB 10 present, condition 2, revision 1.4.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  std::string got;
  while (std::chrono::steady_clock::now() < deadline) {
    got = snmp_.get({status_array});
    if (got.find("01 02 01 04 01 01 01 15") != std::string::npos) break;
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_NE(got.find("Hex-STRING: 01 02 08 00"), std::string::npos) << got;
  EXPECT_NE(got.find("00 00 00 00 00 00 00 00 01 02 01 04 01 01 01 15"), std::string::npos) << got;
  std::string misc = snmp_.walk({tvk + ".10"});
  for (const std::string& line :
       {tvk + ".10.1.1.0 = INTEGER: 1", tvk + ".10.1.2.0 = INTEGER: 4", tvk + ".10.1.3.0 = INTEGER: 2",
        tvk + ".10.2.4.0 = INTEGER: 1", tvk + ".10.2.5.0 = INTEGER: 1",
        tvk + ".10.3.1.1.2.1 = STRING: \"Torvek Alarm Agent for UnixWare 7\"",
        tvk + ".10.3.1.1.4.1 = Hex-STRING: 00 5D 01 01 00 00 00",
        column(3, 1) + " = OID: .1.3.6.1.4.1.3997711.1.2.5.4.1.1"})
    EXPECT_NE(misc.find(line), std::string::npos) << line << "\n" << misc;
}

}  // namespace
