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
#include "tests/support/process.h"
#include "tests/support/test_root.h"

namespace {

using namespace std::chrono_literals;
using tvk::test::snmp_installation;

// Each test starts from a copy of the demo board's state, which SetUp puts at /dev/vrid before it
// starts the daemon. The tests then work from two ends: the station's requests go through snmp_,
// while the board is read and altered as a text file. An effect reaches the other end only after
// some delay, so such checks repeat until a time limit instead of looking once. Traps are read
// from the text that snmptrapd's side of the harness collects, cut down to the line of the trap in
// question.
const std::string rmb = ".1.3.6.1.4.1.3997711.9";
// Ends in a dot so that a test appends only column and instance: "4.0" gives .9.4.4.0.
const std::string ctlr = rmb + ".4.";

const std::map<std::string, std::string> quick = {{"TVK_SMUX_RETRY_MS", "1000"},
                                                  {"TVK_SMUX_STOP_PAUSE_MS", "300"}};

// A file that can't be opened yields an empty string and no error, so a caller that needs the
// content must check for that, as SetUp does.
std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class rmb_agent_e2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // Board file and configuration must both be in place before the daemon starts, since the
    // daemon launches the agent from the one and the agent reads the other.
    board_ = read_all(tvk::test::source_dir() + "/sim/demo-server/dev/vrid");
    ASSERT_FALSE(board_.empty());
    ASSERT_TRUE(snmp_.write("/dev/vrid", board_));
    // Only the board agent, polling every second.
    ASSERT_TRUE(snmp_.write("/opt/torvek/server/etc/config",
                            "agent \"/opt/torvek/server/bin/tvgrmbd\" \"-p\" 1;\n"));
    daemon_ = &snmp_.start_daemon("server", quick);
    // The run of spaces before the agent's name is part of the text looked for. Until this line is
    // logged, requests below the agent's OID have nobody to answer them.
    ASSERT_TRUE(daemon_->wait_log("Connect agent:             tvgrmbd", 30s)) << daemon_->log();
  }
  // The board's state file as the simulator keeps it.
  std::string board() const { return read_all(snmp_.root().path() + "/dev/vrid"); }
  // The station's answer comes before the agent applies the SET (the commit is not
  // answered): waits until the board holds the text.
  bool board_holds(const std::string& text) const {
    // 100 tries 50 ms apart make about five seconds. Running out returns false rather than failing
    // here, so that the caller can print the board.
    for (int i = 0; i < 100; ++i) {
      if (board().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // The demo board with one [status] line replaced.
  void change(const std::string& key, const std::string& line) {
    // The leading newline ties the key to the start of a line, so a key that merely ends another
    // one doesn't match. The replacement runs from at + 1 up to the next newline, which keeps both
    // line ends.
    std::size_t at = board_.find("\n" + key + " = ");
    ASSERT_NE(at, std::string::npos) << key;
    board_.replace(at + 1, board_.find('\n', at + 1) - at - 1, line);
    // Writes the text held in memory, not the current file: earlier changes by the same test stay
    // in, but whatever the agent wrote to the file since is overwritten.
    ASSERT_TRUE(snmp_.write("/dev/vrid", board_));
  }

  snmp_installation snmp_;
  tvk::test::process* daemon_ = nullptr;
  // The text the test last wrote. It doesn't follow the agent's own writes; board() reads those.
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
  // Looks for substrings, so additional rows don't disturb the test, and EXPECT lets one run
  // report all the missing rows.
  for (const char* line : expected) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

TEST_F(rmb_agent_e2e, sets_reach_the_board) {
  std::string set = snmp_.set({ctlr + "4.0", "u", "3"});
  EXPECT_NE(set.find("Gauge32: 3"), std::string::npos) << set;
  // The walk test finds this object at 2 on the untouched board, so setting 3 is a real change.
  // The echo in the SET's answer doesn't prove that it was applied; the flags line does.
  EXPECT_TRUE(board_holds("\nflags = 0xA")) << board();
  set = snmp_.set({ctlr + "18.0", "s", "20240101"});
  EXPECT_NE(set.find("STRING: \"20240101\""), std::string::npos) << set;
  EXPECT_TRUE(board_holds("\nid = \"20240101\"")) << board();
  std::string get;
  // The agent's answer may lag behind the board file, so up to 20 GETs are made with 100 ms
  // between them, the first one without a pause.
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
  // The refused "12A" must not have replaced the identifier set earlier.
  EXPECT_NE(board().find("\nid = \"20240101\""), std::string::npos);
  // The action resets the board.
  EXPECT_NE(snmp_.set({ctlr + "29.0", "u", "1"}).find("Gauge32: 1"), std::string::npos);
  EXPECT_TRUE(board_holds("\nresets = 1")) << board();
}

TEST_F(rmb_agent_e2e, board_alarms_become_traps) {
  change("battery", "battery = 0x8064");
  // Must be an ASSERT: without the trap, find() below gives npos and substr() throws.
  ASSERT_TRUE(snmp_.wait_traps(".1.3.6.1.4.1.3997711.0.9004", 1, 20s)) << snmp_.traps() << daemon_->log();
  std::string traps = snmp_.traps();
  std::size_t at = traps.find(".1.3.6.1.4.1.3997711.0.9004");
  // Cuts out the one line of this trap, so that the variables checked next can't come from another
  // trap in the log.
  std::string line = traps.substr(at, traps.find('\n', at) - at);
  EXPECT_NE(line.find(".1.3.6.1.2.1.1.5.0 = STRING:"), std::string::npos) << line;
  EXPECT_NE(line.find(".1.3.6.1.4.1.3997711.11.2.11.1.0 = INTEGER:"), std::string::npos) << line;
  // The same object reads 2 on the untouched board, so the alarm must also have moved the value
  // that a station can poll.
  EXPECT_NE(snmp_.get({rmb + ".1.3.0"}).find("INTEGER: 3"), std::string::npos);
  // A self-test error carries the attribute.
  change("self-test", "self-test = 5");
  // The battery change is still in board_, so this step adds a second alarm to the first and
  // doesn't replace it.
  ASSERT_TRUE(snmp_.wait_traps(".1.3.6.1.4.1.3997711.0.9005", 1, 20s)) << snmp_.traps();
  traps = snmp_.traps();
  at = traps.find(".1.3.6.1.4.1.3997711.0.9005");
  line = traps.substr(at, traps.find('\n', at) - at);
  EXPECT_NE(line.find(ctlr + "9.0 = Counter32: 5"), std::string::npos) << line;
}

TEST_F(rmb_agent_e2e, ports_log_and_network_walk_and_the_log_clears) {
  std::string out = snmp_.walk({rmb});
  const char* expected[] = {
      ".1.3.6.1.4.1.3997711.9.5.1.1.3.1 = INTEGER: 57600",
      ".1.3.6.1.4.1.3997711.9.5.1.1.20.1 = STRING: \"Vistrel 56K Modem Card\"",
      ".1.3.6.1.4.1.3997711.9.6.1.0 = INTEGER: 3",
      ".1.3.6.1.4.1.3997711.9.6.2.1.1.4.2 = STRING: \"Board initialised\"",
      ".1.3.6.1.4.1.3997711.9.7.1.1.5.2 = Hex-STRING: C0 A8 01 0A",
      ".1.3.6.1.4.1.3997711.9.8.1.1.2.2 = Gauge32: 1843200",
  };
  for (const char* line : expected) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  // The log holds 3 entries here. Writing another count is refused; only the 0 that follows is
  // taken, and it clears the log.
  EXPECT_NE(snmp_.set({rmb + ".6.1.0", "i", "5"}).find("badValue"), std::string::npos);
  EXPECT_NE(snmp_.set({rmb + ".6.1.0", "i", "0"}).find("INTEGER: 0"), std::string::npos);
  EXPECT_TRUE(board_holds("cleared = yes")) << board();
  std::string after;
  // Up to 40 walks with 100 ms before each. Count and rows are then judged on the same answer, so
  // a count of 0 beside leftover rows fails.
  for (int i = 0; i < 40 && after.find(".9.6.1.0 = INTEGER: 0") == std::string::npos; ++i) {
    std::this_thread::sleep_for(100ms);
    after = snmp_.walk({rmb + ".6"});
  }
  EXPECT_NE(after.find(".9.6.1.0 = INTEGER: 0"), std::string::npos) << after;
  EXPECT_EQ(after.find(".9.6.2.1.1"), std::string::npos) << after;
}

TEST_F(rmb_agent_e2e, a_get_through_the_board_answers_as_snmpget) {
  for (const std::string& oid : std::vector<std::string> {rmb + ".4.15.0", rmb + ".6.2.1.1.4.0", rmb + ".7.1.1.13.2"}) {
    // Starts at -1 so that a status never filled in can't pass for a successful exit.
    int status = -1;
    std::string relayed = tvk::test::run_capture(
        {"/usr/bin/env", "TVK_ROOT=" + snmp_.root().path(), tvk::test::build_dir() + "/platform/dev/tvkboard",
         "get", snmp_.values().read_community, oid},
        &status);
    EXPECT_EQ(status, 0) << relayed << daemon_->log();
    std::string direct = snmp_.get({oid});
    // Both name the object and carry the same value text.
    std::string value = direct.substr(direct.find(": ") + 2);
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    // Brings snmpget's notation down to the bare text the board tool prints: STRING: "VQ3-0042-DL"
    // has already lost its type and line end, and here loses its quotes, leaving VQ3-0042-DL.
    if (value.front() == '"') value = value.substr(1, value.size() - 2);
    // The tool prints the name without the leading dot, hence substr(1).
    EXPECT_NE(relayed.find("Name: " + oid.substr(1)), std::string::npos) << relayed;
    EXPECT_NE(relayed.find("Value: " + value), std::string::npos) << relayed << "\n" << direct;
  }
  int status = -1;
  std::string refused = tvk::test::run_capture(
      {"/usr/bin/env", "TVK_ROOT=" + snmp_.root().path(), tvk::test::build_dir() + "/platform/dev/tvkboard",
       "get", "no-such-community", rmb + ".4.15.0"},
      &status);
  // With an unknown community the tool must report failure through its exit status as well as its
  // text.
  EXPECT_EQ(status, 1);
  EXPECT_NE(refused.find("No response"), std::string::npos) << refused;
}

}  // namespace
