// The board agent started by the server SMUX daemon on the demo server's simulated board,
// walked and set by a station through Debian's snmpd, and its board traps at snmptrapd.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "tests/e2e/harness/snmp_installation.h"

namespace {

using namespace std::chrono_literals;
using tvk::test::snmp_installation;

const std::string rmb = ".1.3.6.1.4.1.3997711.9";
const std::string ctlr = rmb + ".4.";

const std::map<std::string, std::string> quick = {{"TVK_SMUX_RETRY_MS", "1000"},
                                                  {"TVK_SMUX_STOP_PAUSE_MS", "300"}};

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class rmb_agent_e2e : public ::testing::Test {
 protected:
  void SetUp() override {
    board_ = read_all(tvk::test::source_dir() + "/sim/demo-server/dev/vrid");
    ASSERT_FALSE(board_.empty());
    ASSERT_TRUE(snmp_.write("/dev/vrid", board_));
    // Only the board agent, polling every second.
    ASSERT_TRUE(snmp_.write("/opt/torvek/server/etc/config",
                            "agent \"/opt/torvek/server/bin/tvgrmbd\" \"-p\" 1;\n"));
    daemon_ = &snmp_.start_daemon("server", quick);
    ASSERT_TRUE(daemon_->wait_log("Connect agent:             tvgrmbd", 30s)) << daemon_->log();
  }
  // The board's state file as the simulator keeps it.
  std::string board() const { return read_all(snmp_.root().path() + "/dev/vrid"); }
  // The station's answer comes before the agent applies the SET (the commit is not
  // answered): waits until the board holds the text.
  bool board_holds(const std::string& text) const {
    for (int i = 0; i < 100; ++i) {
      if (board().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // The demo board with one [status] line replaced.
  void change(const std::string& key, const std::string& line) {
    std::size_t at = board_.find("\n" + key + " = ");
    ASSERT_NE(at, std::string::npos) << key;
    board_.replace(at + 1, board_.find('\n', at + 1) - at - 1, line);
    ASSERT_TRUE(snmp_.write("/dev/vrid", board_));
  }

  snmp_installation snmp_;
  tvk::test::process* daemon_ = nullptr;
  std::string board_;
};

TEST_F(rmb_agent_e2e, station_walks_the_boards_groups) {
  std::string out = snmp_.walk({rmb});
  const char* expected[] = {
      ".1.3.6.1.4.1.3997711.9.1.1.0 = INTEGER: 1",
      ".1.3.6.1.4.1.3997711.9.1.2.0 = INTEGER: 7",
      ".1.3.6.1.4.1.3997711.9.1.3.0 = INTEGER: 2",
      ".1.3.6.1.4.1.3997711.9.2.4.0 = INTEGER: 1",
      ".1.3.6.1.4.1.3997711.9.3.1.1.2.1 = STRING: \"Remote Vistrel Board Agent\"",
      ".1.3.6.1.4.1.3997711.9.3.1.1.2.2 = STRING: \"vrid\"",
      ".1.3.6.1.4.1.3997711.9.3.1.1.3.1 = STRING: \"1.0\"",
      ".1.3.6.1.4.1.3997711.9.3.1.1.4.2 = Hex-STRING: 07 CF 03 04 00 00 00",
      ".1.3.6.1.4.1.3997711.9.4.1.0 = STRING: \"06/15/2001\"",
      ".1.3.6.1.4.1.3997711.9.4.2.0 = STRING: \"2.05\"",
      ".1.3.6.1.4.1.3997711.9.4.4.0 = Gauge32: 2",
      ".1.3.6.1.4.1.3997711.9.4.6.0 = Gauge32: 100",
      ".1.3.6.1.4.1.3997711.9.4.14.0 = Gauge32: 3",
      ".1.3.6.1.4.1.3997711.9.4.15.0 = STRING: \"VQ3-0042-DL\"",
      ".1.3.6.1.4.1.3997711.9.4.18.0 = STRING: \"4711\"",
      ".1.3.6.1.4.1.3997711.9.4.21.0 = Gauge32: 3",
  };
  for (const char* line : expected) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

TEST_F(rmb_agent_e2e, sets_reach_the_board) {
  std::string set = snmp_.set({ctlr + "4.0", "u", "3"});
  EXPECT_NE(set.find("Gauge32: 3"), std::string::npos) << set;
  EXPECT_TRUE(board_holds("\nflags = 0xA")) << board();
  set = snmp_.set({ctlr + "18.0", "s", "20240101"});
  EXPECT_NE(set.find("STRING: \"20240101\""), std::string::npos) << set;
  EXPECT_TRUE(board_holds("\nid = \"20240101\"")) << board();
  std::string get;
  for (int i = 0; i < 20 && get.find("STRING: \"20240101\"") == std::string::npos; ++i) {
    if (i > 0) std::this_thread::sleep_for(100ms);
    get = snmp_.get({ctlr + "18.0"});
  }
  EXPECT_NE(get.find("STRING: \"20240101\""), std::string::npos) << get;
  // Refused: a system identifier with a letter, the cold reboot, the same battery state.
  for (auto&& [oid, type, value] : {std::tuple{ctlr + "18.0", "s", "12A"}, std::tuple{ctlr + "13.0", "u", "2"},
                                    std::tuple{ctlr + "4.0", "u", "3"}}) {
    std::string refused = snmp_.set({oid, type, value});
    EXPECT_NE(refused.find("badValue"), std::string::npos) << oid << "\n" << refused;
  }
  EXPECT_NE(board().find("\nid = \"20240101\""), std::string::npos);
  // The action resets the board.
  EXPECT_NE(snmp_.set({ctlr + "29.0", "u", "1"}).find("Gauge32: 1"), std::string::npos);
  EXPECT_TRUE(board_holds("\nresets = 1")) << board();
}

TEST_F(rmb_agent_e2e, board_alarms_become_traps) {
  change("battery", "battery = 0x8064");
  ASSERT_TRUE(snmp_.wait_traps(".1.3.6.1.4.1.3997711.0.9004", 1, 20s)) << snmp_.traps() << daemon_->log();
  std::string traps = snmp_.traps();
  std::size_t at = traps.find(".1.3.6.1.4.1.3997711.0.9004");
  std::string line = traps.substr(at, traps.find('\n', at) - at);
  EXPECT_NE(line.find(".1.3.6.1.2.1.1.5.0 = STRING:"), std::string::npos) << line;
  EXPECT_NE(line.find(".1.3.6.1.4.1.3997711.11.2.11.1.0 = INTEGER:"), std::string::npos) << line;
  EXPECT_NE(snmp_.get({rmb + ".1.3.0"}).find("INTEGER: 3"), std::string::npos);
  // A self-test error carries the attribute.
  change("self-test", "self-test = 5");
  ASSERT_TRUE(snmp_.wait_traps(".1.3.6.1.4.1.3997711.0.9005", 1, 20s)) << snmp_.traps();
  traps = snmp_.traps();
  at = traps.find(".1.3.6.1.4.1.3997711.0.9005");
  line = traps.substr(at, traps.find('\n', at) - at);
  EXPECT_NE(line.find(ctlr + "9.0 = Counter32: 5"), std::string::npos) << line;
}

}  // namespace
