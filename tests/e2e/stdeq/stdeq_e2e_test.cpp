// The standard equipment agent started by the server SMUX daemon on the demo server's
// devices, walked and set by a station through Debian's snmpd, and its shared segment
// awaiting the health agent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/dev/fwimage.h"
#include "tests/e2e/harness/snmp_installation.h"
#include "tests/support/healthpeer/health_peer.h"

namespace {

using namespace std::chrono_literals;
using tvk::test::health_peer;
using tvk::test::snmp_installation;
namespace shm = tvk::test::shm;

const std::string std_equipment = ".1.3.6.1.4.1.3997711.1";
const std::string poll_freq = std_equipment + ".2.2.0";

const std::map<std::string, std::string> quick = {{"TVK_SMUX_RETRY_MS", "1000"},
                                                  {"TVK_SMUX_STOP_PAUSE_MS", "300"}};

// The demo server's devices and firmware in the installation's /dev.
void install_demo_server(const snmp_installation& snmp) {
  std::string fixture = tvk::test::source_dir() + "/sim/demo-server";
  std::filesystem::copy(fixture + "/dev", snmp.root() / "/dev",
                        std::filesystem::copy_options::recursive |
                            std::filesystem::copy_options::overwrite_existing);
  std::vector<std::uint8_t> image;
  std::string reason;
  ASSERT_EQ(tvk::fw_build(tvk::test::read_file(fixture + "/firmware.txt"), &image, &reason), 0)
      << reason;
  ASSERT_TRUE(snmp.write("/dev/mem", std::string(image.begin(), image.end())));
}

class stdeq_e2e : public ::testing::Test {
 protected:
  void SetUp() override {
    install_demo_server(snmp_);
    // A poll a second, so that a posting is consumed at once.
    snmp_.write("/opt/torvek/server/etc/config",
                "agent \"/opt/torvek/server/bin/tvgstdeqd\" \"-p\" 1;\ndebug 0;\n");
    daemon_ = &snmp_.start_daemon("server", quick);
    ASSERT_TRUE(daemon_->wait_log("Connect agent:           tvgstdeqd", 30s)) << daemon_->log();
    ASSERT_TRUE(wait_answers()) << daemon_->log();
  }
  void TearDown() override { health_peer::remove(); }

  bool wait_answers() {
    for (int i = 0; i < 100; ++i) {
      if (snmp_.get({std_equipment + ".1.1.0"}).find("INTEGER: 1") != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  snmp_installation snmp_;
  tvk::test::process* daemon_ = nullptr;
};

TEST_F(stdeq_e2e, station_walks_misc_and_the_module_row) {
  std::string out = snmp_.walk({std_equipment});
  const char* expected[] = {
      ".1.1.0 = INTEGER: 1",
      ".1.2.0 = INTEGER: 19",
      ".1.3.0 = INTEGER: 2",
      ".2.1.1.1.1 = INTEGER: 1",
      ".2.1.1.2.1 = STRING: \"Standard Equipment Agent for UnixWare 7\"",
      ".2.1.1.3.1 = STRING: \"1.0\"",
      ".2.1.1.4.1 = Hex-STRING: 00 00 00 00 00 00 00",
      ".2.1.1.5.1 = STRING: \"To gather Standard Equipment data for UnixWare.\"",
      ".2.2.0 = INTEGER: 1",
      ".3.6.0 = Gauge32: 640",
      ".3.8.0 = STRING: \"VGA-compatible Adapter\"",
      ".3.13.0 = STRING: \"2.3\"",
  };
  for (const char* line : expected)
    EXPECT_NE(out.find(std_equipment + line), std::string::npos) << line << "\n" << out;
  EXPECT_NE(out.find(std_equipment + ".3.7.0 = Gauge32: "), std::string::npos) << out;
  EXPECT_NE(out.find(std_equipment + ".3.10.0 = Hex-STRING: 00 00 00"), std::string::npos) << out;
}

TEST_F(stdeq_e2e, poll_frequency_set_in_both_phases) {
  for (const char* refused : {"0", "-1"}) {
    std::string set = snmp_.set({poll_freq, "i", refused});
    EXPECT_EQ(set.find(poll_freq + " = INTEGER:"), std::string::npos) << refused << "\n" << set;
    EXPECT_NE(snmp_.get({poll_freq}).find("INTEGER: 1"), std::string::npos) << refused;
  }
  // A value of another type is refused before it reaches the agent.
  EXPECT_EQ(snmp_.set({poll_freq, "s", "45"}).find(poll_freq + " = "), std::string::npos);
  std::string set = snmp_.set({poll_freq, "i", "45"});
  EXPECT_NE(set.find(poll_freq + " = INTEGER: 45"), std::string::npos) << set;
  EXPECT_NE(snmp_.get({poll_freq}).find("INTEGER: 45"), std::string::npos);
  // The daemon is running still.
  EXPECT_NE(snmp_.get({std_equipment + ".1.1.0"}).find("INTEGER: 1"), std::string::npos);
}

TEST_F(stdeq_e2e, segment_awaits_the_health_agent) {
  health_peer peer;
  ASSERT_TRUE(peer.attach());
  EXPECT_EQ(peer.byte(shm::valid), 1);
  EXPECT_EQ(peer.byte(shm::stdeq_ready), 1);
  EXPECT_EQ(peer.byte(shm::attach_count), 1);
  EXPECT_EQ(peer.word(shm::eisa_unavailable), -1);  // the demo server is no EISA machine
  EXPECT_EQ(peer.word(shm::system_id_status), -1);
  // A posting is consumed on the agent's next tick, and another may follow.
  ASSERT_TRUE(peer.post({}));
  EXPECT_TRUE(peer.wait_consumed(5s));
  ASSERT_TRUE(peer.post({{1, 1}}));
  EXPECT_TRUE(peer.wait_consumed(5s));
  peer.detach();

  // The agent ends with its daemon: its files and its segment go with it.
  daemon_->signal(SIGTERM);
  EXPECT_TRUE(daemon_->wait_exit(30s).has_value());
  EXPECT_FALSE(std::filesystem::exists(snmp_.root() / "/var/spool/torvek/server/registry/stdeq"));
  EXPECT_FALSE(health_peer::exists());
}

TEST_F(stdeq_e2e, a_second_copy_leaves_the_running_one_alone) {
  int status = -2;
  std::string out = tvk::test::run_capture(
      {snmp_.root() / "/opt/torvek/server/bin/tvgstdeqd", "-p", "5"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("tvgstdeqd: Already Running"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::exists(snmp_.root() / "/var/spool/torvek/server/registry/stdeq/misc"));
  EXPECT_NE(snmp_.get({std_equipment + ".3.8.0"}).find("VGA-compatible Adapter"), std::string::npos);
  health_peer peer;
  ASSERT_TRUE(peer.attach());
  EXPECT_EQ(peer.byte(shm::attach_count), 1);
}

// The program itself, started by hand: a start that fails ends through the exit path and
// leaves neither registry files nor a segment.
TEST(stdeq_program, failed_starts_end_cleanly) {
  tvk::test::test_root root;
  std::string program = root / "/opt/torvek/server/bin/tvgstdeqd";
  struct row {
    const char* what;
    std::vector<std::string> args;
    bool demo_server;
    bool foreign_segment;
    const char* message;
  } rows[] = {
      {"bad option", {"-x"}, true, false, "tvgstdeqd: Unknown command line option: x  (SMUX3022)"},
      {"no maker's signature", {"-p", "5"}, false, false,
       "Cannot run this utility on a non-Torvek machine"},
      {"segment cannot be made", {"-p", "5"}, true, true, "shmget failed, key = "},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::filesystem::remove_all(root / "/dev");
    std::filesystem::create_directories(root / "/dev");
    if (r.demo_server) {
      std::string fixture = tvk::test::source_dir() + "/sim/demo-server";
      std::vector<std::uint8_t> image;
      std::string reason;
      ASSERT_EQ(tvk::fw_build(tvk::test::read_file(fixture + "/firmware.txt"), &image, &reason), 0);
      ASSERT_TRUE(tvk::test::write_file(root / "/dev/mem", std::string(image.begin(), image.end())));
      std::filesystem::copy_file(fixture + "/dev/xram", root / "/dev/xram");
    }
    int foreign = -1;
    if (r.foreign_segment) foreign = shmget(health_peer::key(), 16, IPC_CREAT | 0600);
    int status = -2;
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    std::string out = tvk::test::run_capture(argv, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find(r.message), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(root / "/var/spool/torvek/server/registry/stdeq"));
    EXPECT_FALSE(health_peer::exists());
    if (foreign >= 0) shmctl(foreign, IPC_RMID, nullptr);
  }
}

}  // namespace
