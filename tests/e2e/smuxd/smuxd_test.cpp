// The SMUX daemons against Debian's snmpd: registration of every subtree, the coldStart
// trap at the trap receiver, requests reaching the right daemon, the agents started from
// config and mailcfg and stopped with the daemon, reconnection after an snmpd restart.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "tests/e2e/harness/snmp_installation.h"

namespace {

using namespace std::chrono_literals;
using tvk::test::count_of;
using tvk::test::process;
using tvk::test::snmp_installation;
using tvk::test::write_file;

// A daemon's coldStart as snmptrapd logs it (snmpd's own names another enterprise).
const char* cold_start = ".1.3.6.1.6.3.1.1.5.1\t.1.3.6.1.6.3.1.1.4.3.0 = OID: .1.3.6.1.4.1.3997711";

// Answers of the SNMP daemon for a name that a peer refuses and for one no peer holds.
const char* reached_peer = "No Such Instance";
const char* no_peer = "No Such Object";

const std::map<std::string, std::vector<std::string>> subtrees = {
    {"foundation", {"1.3.6.1.4.1.3997711.10", "1.3.6.1.4.1.3997711.11"}},
    {"server",
     {"1.3.6.1.4.1.3997711.1", "1.3.6.1.4.1.3997711.2", "1.3.6.1.4.1.3997711.6", "1.3.6.1.4.1.3997711.9"}},
    {"storage",
     {"1.3.6.1.4.1.3997711.3", "1.3.6.1.4.1.3997711.5", "1.3.6.1.4.1.3997711.14", "1.3.6.1.4.1.3997711.8",
      "1.3.6.1.4.1.3997711.16"}},
    {"nic", {"1.3.6.1.4.1.3997711.18", "1.3.6.1.2.1.10"}},
};

const std::map<std::string, std::string> quick = {{"TVK_SMUX_RETRY_MS", "1000"},
                                                  {"TVK_SMUX_STOP_PAUSE_MS", "300"}};

// The answer to a GET of a name inside the subtree that no agent publishes (a scalar's
// instance is .0), so that the agents the daemons start do not change it.
std::string get_inside(const snmp_installation& snmp, const std::string& subtree) {
  return snmp.snmp("snmpget", {subtree + ".1.1.99"});
}

bool wait_answer(const snmp_installation& snmp, const std::string& subtree, const char* answer,
                 std::chrono::milliseconds wait) {
  auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (get_inside(snmp, subtree).find(answer) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(100ms);
  }
}

TEST(SmuxDaemons, AllFourRegisterEverySubtreeAndRequestsReachTheRightOne) {
  snmp_installation snmp;
  std::map<std::string, process*> daemons;
  for (const auto& [package, list] : subtrees) daemons[package] = &snmp.start_daemon(package, quick);
  ASSERT_TRUE(snmp.wait_traps(cold_start, 4, 60s)) << snmp.traps();
  for (const auto& [package, list] : subtrees) {
    for (const auto& subtree : list)
      EXPECT_NE(get_inside(snmp, subtree).find(reached_peer), std::string::npos) << package << " " << subtree;
  }
  // A walk of a subtree reaches its daemon, which holds no object yet.
  std::string walk = snmp.snmp("snmpwalk", {"1.3.6.1.4.1.3997711.6"});
  EXPECT_NE(walk.find(reached_peer), std::string::npos) << walk;
  // Once the storage daemon stops, its subtrees have no peer; the others still have theirs.
  daemons["storage"]->signal(SIGTERM);
  EXPECT_EQ(daemons["storage"]->wait_exit(20s), 1);
  for (const auto& subtree : subtrees.at("storage")) EXPECT_NE(get_inside(snmp, subtree).find(no_peer), std::string::npos);
  for (const auto& subtree : subtrees.at("server"))
    EXPECT_NE(get_inside(snmp, subtree).find(reached_peer), std::string::npos);
  EXPECT_EQ(count_of(snmp.traps(), cold_start), 4);
}

TEST(SmuxDaemons, AgentsOfConfigAndMailcfgStartAndStopWithTheDaemon) {
  snmp_installation snmp;
  const std::string root = snmp.root().path();
  tvk::test::remove_agents(snmp.root(), "server");
  // The server's config names tvgstdeqd, tvghealthd and tvgrmbd; only tvgstdeqd is there
  // (a skeleton agent in place of the installed one), and mailcfg adds a second one.
  std::string skeleton = tvk::test::build_dir() + "/agents/skeleton/tvgskeletond_server";
  std::filesystem::remove(root + "/opt/torvek/server/bin/tvgstdeqd");
  std::filesystem::create_symlink(skeleton, root + "/opt/torvek/server/bin/tvgstdeqd");
  std::filesystem::create_symlink(skeleton, root + "/opt/torvek/server/bin/tvgextrad");
  ASSERT_TRUE(write_file(root + "/opt/torvek/mailcfg", "agent \"/opt/torvek/server/bin/tvgextrad\" \"-p\" 1;\n"));
  process& daemon = snmp.start_daemon("server", quick);
  for (const char* agent : {"tvgstdeqd", "tvgextrad"}) {
    char line[64];
    std::snprintf(line, sizeof line, "[tvgsvrsmux] Connect agent:     %15s\n", agent);
    ASSERT_TRUE(daemon.wait_log(line, 20s)) << daemon.log();
  }
  EXPECT_EQ(daemon.log_count("tvgsvrsmuxd: Can't find executable to fork: /opt/torvek/server/bin/tvghealthd  (SMUX4023)"), 1);
  EXPECT_EQ(daemon.log_count("tvgsvrsmuxd: Can't find executable to fork: /opt/torvek/server/bin/tvgrmbd  (SMUX4023)"), 1);
  ASSERT_TRUE(snmp.wait_traps(cold_start, 1, 60s));
  key_t key = ftok((root + "/opt/torvek/server").c_str(), 90916);
  ASSERT_GE(msgget(key, 0), 0);

  daemon.signal(SIGTERM);
  ASSERT_TRUE(daemon.wait_log("Terminating Server Agents SMUX Manager...", 5s));
  // Unregistered at once: the SNMP daemon has no peer for the server's subtrees.
  EXPECT_TRUE(wait_answer(snmp, "1.3.6.1.4.1.3997711.6", no_peer, 2s));
  EXPECT_EQ(daemon.wait_exit(20s), 1);
  // Both agents were told to stop, and the queue is gone.
  EXPECT_TRUE(daemon.wait_log("skeleton: cleanup", 20s, 2)) << daemon.log();
  EXPECT_EQ(msgget(key, 0), -1);
  EXPECT_NE(daemon.log().find("[tvgsvrsmux] Done."), std::string::npos);
}

// The daemon's lines begin with the time stamp and go on with its message, which names the
// program itself: no "<node> tvgsvrsmuxd[<pid>]: " before it.
TEST(SmuxDaemons, DaemonLinesCarryNoLogPrefixOfTheirOwn) {
  snmp_installation snmp;
  tvk::test::remove_agents(snmp.root(), "server");  // the daemon's own lines, whatever is built
  process& daemon = snmp.start_daemon("server", quick);
  ASSERT_TRUE(daemon.wait_log("Started Server Agents SMUX Manager", 20s)) << daemon.log();
  std::string log = daemon.log();
  const std::string stamp = "[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} ";
  for (const std::string& line :
       {std::string("tvgsvrsmuxd: Can't find executable to fork: /opt/torvek/server/bin/tvghealthd  \\(SMUX4023\\)"),
        std::string("Started Server Agents SMUX Manager")}) {
    EXPECT_TRUE(std::regex_search(log, std::regex("(^|\n)" + stamp + line + "\n"))) << line << "\n" << log;
  }
  EXPECT_EQ(log.find("tvgsvrsmuxd["), std::string::npos) << log;
}

// Agents that registered are told to stop by mail; an agent the daemon started that never
// registered hears nothing, and the daemon stops it itself rather than leave it waiting for
// ever for a daemon that is gone.
TEST(SmuxDaemons, AStoppingDaemonStopsTheAgentsItStartedThatNeverRegistered) {
  snmp_installation snmp;
  const std::string root = snmp.root().path();
  ASSERT_TRUE(snmp.write("/opt/torvek/server/bin/tvgstdeqd",
                         "#!/bin/sh\necho $$ > \"$TVK_ROOT/tmp/quiet.pid\"\nexec sleep 600\n"));
  std::filesystem::permissions(root + "/opt/torvek/server/bin/tvgstdeqd", std::filesystem::perms::owner_all);
  ASSERT_TRUE(snmp.write("/tmp/.keep", ""));
  // A registered agent with -i outlives its daemon: it is not the daemon's to stop.
  std::string skeleton = tvk::test::build_dir() + "/agents/skeleton/tvgskeletond_server";
  snmp.install_program("/opt/torvek/server/bin/tvghealthd", skeleton);
  ASSERT_TRUE(snmp.write("/opt/torvek/server/etc/config",
                         "agent \"/opt/torvek/server/bin/tvgstdeqd\" \"-p\" 1;\n"
                         "agent \"/opt/torvek/server/bin/tvghealthd\" \"-p\" 1 \"-i\";\ndebug 0;\n"));
  process& daemon = snmp.start_daemon("server", quick);
  char connected[64];
  std::snprintf(connected, sizeof connected, "[tvgsvrsmux] Connect agent:     %15s\n", "tvghealthd");
  ASSERT_TRUE(daemon.wait_log(connected, 20s)) << daemon.log();
  ASSERT_TRUE(daemon.wait_log("skeleton: poll 1", 5s)) << daemon.log();
  std::smatch m;
  std::string log = daemon.log();
  ASSERT_TRUE(std::regex_search(log, m, std::regex("tvghealthd\\[([0-9]+)\\]"))) << log;
  pid_t registered = static_cast<pid_t>(std::stol(m[1]));
  pid_t quiet = -1;
  for (int i = 0; i < 100 && quiet <= 0; ++i) {
    std::string text = tvk::test::read_file(root + "/tmp/quiet.pid");
    if (!text.empty()) quiet = static_cast<pid_t>(std::stol(text));
    else std::this_thread::sleep_for(50ms);
  }
  ASSERT_GT(quiet, 0);

  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.wait_exit(20s), 1);
  bool quiet_gone = false;
  for (int i = 0; i < 100 && !quiet_gone; ++i) {
    quiet_gone = kill(quiet, 0) != 0;
    if (!quiet_gone) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(quiet_gone) << "the agent that never registered still runs";
  EXPECT_EQ(kill(registered, 0), 0) << "the registered agent with -i was stopped\n" << daemon.log();
  kill(registered, SIGTERM);
}

TEST(SmuxDaemons, RestartOfTheSnmpDaemonIsFollowedByANewRegistration) {
  snmp_installation snmp;
  process& daemon = snmp.start_daemon("nic", quick);
  ASSERT_TRUE(snmp.wait_traps(cold_start, 1, 60s)) << daemon.log();
  snmp.stop_snmpd();
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(snmp.start_snmpd());
  ASSERT_TRUE(snmp.wait_traps(cold_start, 2, 60s)) << daemon.log() << snmp.traps();
  EXPECT_TRUE(wait_answer(snmp, "1.3.6.1.4.1.3997711.18", reached_peer, 5s));
  EXPECT_TRUE(daemon.running());
  // The loss and the return are in the daemon's log, the loss with its reason.
  std::string log = daemon.log();
  EXPECT_TRUE(std::regex_search(log, std::regex("tvgnicsmuxd: SMUX session lost: [a-z].*; next attempt in 1 s\n")))
      << log;
  EXPECT_LT(log.find("SMUX session lost"), log.find("tvgnicsmuxd: SMUX session open again\n")) << log;
}

TEST(SmuxDaemons, UninitialisedDaemonAnswersNoSuchName) {
  snmp_installation snmp;
  // A config error leaves the foundation daemon uninitialised: each of its two subtrees'
  // initialisation tries the start-up again.
  ASSERT_TRUE(write_file(snmp.root().path() + "/opt/torvek/foundation/etc/config", "bogus\n"));
  process& daemon = snmp.start_daemon("foundation", quick);
  ASSERT_TRUE(snmp.wait_traps(cold_start, 1, 60s)) << daemon.log();
  EXPECT_EQ(daemon.log_count("tvgfdtnsmuxd: Can't interpret file: config  (SMUX4020)"), 2);
  std::string answer = snmp.snmp("snmpget", {"-v1", "1.3.6.1.4.1.3997711.11.1.1.0"});
  EXPECT_NE(answer.find("noSuchName"), std::string::npos) << answer;
  // Without a signal handler of its own, the default action ends it.
  daemon.signal(SIGTERM);
  EXPECT_TRUE(daemon.wait_exit(5s));
}

}  // namespace
