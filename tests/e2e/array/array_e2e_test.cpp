// The drive-array agent started beside the storage SMUX daemon on the demo server's host
// adapter, as the demo starts it, asked by a station through Debian's snmpd: the misc and
// common objects, the poll frequency SET (refused for 0, applied at once otherwise), the
// collection reset that is always refused, and an agent started with SETs disabled.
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

const std::map<std::string, std::string> quick = {{"TVK_SMUX_RETRY_MS", "1000"},
                                                  {"TVK_SMUX_STOP_PAUSE_MS", "300"}};

class array_agent_e2e : public ::testing::Test {
 protected:
  void start(const std::vector<std::string>& options) {
    const std::string sim = tvk::test::source_dir() + "/sim/demo-server";
    std::filesystem::create_directories(snmp_.root() / "/dev/hba");
    std::filesystem::copy_file(sim + "/dev/hba/hba0", snmp_.root() / "/dev/hba/hba0");
    ASSERT_TRUE(snmp_.write("/var/sadm/pkg/qra/pkginfo", tvk::test::read_file(sim + "/pkg/qra")));
    daemon_ = &snmp_.start_daemon("storage", quick);
    std::vector<std::string> argv = {snmp_.root() / "/opt/torvek/storage/bin/tvgarrayd"};
    argv.insert(argv.end(), options.begin(), options.end());
    agent_ = std::make_unique<tvk::test::process>(
        argv, snmp_.root() / "/opt/torvek/storage/etc",
        std::map<std::string, std::string>{{"TVK_ROOT", snmp_.root().path()}},
        snmp_.root() / "/var/log/tvgarrayd.log");
    ASSERT_TRUE(daemon_->wait_log("Connect agent:", 30s)) << daemon_->log() << agent_->log();
    ASSERT_TRUE(daemon_->wait_log("tvgarrayd", 5s)) << daemon_->log();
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
      if (stat(path.c_str(), &now) != 0) continue;
      if (now.st_mtim.tv_sec != last.st_mtim.tv_sec || now.st_mtim.tv_nsec != last.st_mtim.tv_nsec)
        ++writes;
      last = now;
    }
    return writes;
  }

  snmp_installation snmp_;
  tvk::test::process* daemon_ = nullptr;
  std::unique_ptr<tvk::test::process> agent_;
};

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
  EXPECT_EQ(set(poll_freq, "0").find("INTEGER: 0"), std::string::npos);
  EXPECT_NE(get(poll_freq).find("INTEGER: 30"), std::string::npos);
  EXPECT_EQ(misc_writes(2500ms), 0);  // polls every 30 seconds

  std::string reply = set(poll_freq, "2");
  EXPECT_NE(reply.find("INTEGER: 2"), std::string::npos) << reply;
  // The next poll comes at the new interval, not at the old one.
  EXPECT_GE(misc_writes(5000ms), 2);
  EXPECT_NE(get(poll_freq).find("INTEGER: 2"), std::string::npos);
}

TEST_F(array_agent_e2e, collection_reset_is_always_refused) {
  start({"-p", "30"});
  for (const char* value : {"1", "2", "3"}) {
    std::string reply = set(collection_reset, value);
    EXPECT_EQ(reply.find("INTEGER: " + std::string(value)), std::string::npos) << reply;
  }
  EXPECT_NE(get(collection_reset).find("INTEGER: 3"), std::string::npos);
}

TEST_F(array_agent_e2e, with_sets_disabled_every_set_is_refused) {
  start({"-p", "30", "-s", "NOT_OK"});
  std::string reply = set(poll_freq, "45");
  EXPECT_EQ(reply.find("INTEGER: 45"), std::string::npos) << reply;
  EXPECT_NE(get(poll_freq).find("INTEGER: 30"), std::string::npos);
  EXPECT_EQ(set(collection_reset, "3").find("= INTEGER"), std::string::npos);
}

TEST_F(array_agent_e2e, agent_stops_with_a_signal_and_leaves_no_rows) {
  start({"-p", "30"});
  EXPECT_TRUE(std::filesystem::exists(snmp_.root() / misc_file));
  agent_->signal(SIGTERM);
  EXPECT_TRUE(agent_->wait_exit(10s).has_value());
  EXPECT_FALSE(std::filesystem::exists(snmp_.root() / "/var/spool/torvek/storage/registry/qra"));
  EXPECT_TRUE(daemon_->wait_log("Disconnect agent:", 5s)) << daemon_->log();
}

}  // namespace
