// The health agent started by the server SMUX daemon on the demo server, beside the
// standard equipment agent that makes its segment: walked and set by a station through
// Debian's snmpd, its recovery trap at snmptrapd; and the program started by hand.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/dev/fwimage.h"
#include "tests/e2e/harness/snmp_installation.h"
#include "tests/support/healthpeer/health_peer.h"

namespace {

using namespace std::chrono_literals;
using tvk::test::health_peer;
using tvk::test::snmp_installation;

const std::string health = ".1.3.6.1.4.1.3997711.6";
const std::string asr = health + ".4.";

const std::map<std::string, std::string> quick = {{"TVK_SMUX_RETRY_MS", "1000"},
                                                  {"TVK_SMUX_STOP_PAUSE_MS", "300"}};

const char* const both_agents =
    "agent \"/opt/torvek/server/bin/tvgstdeqd\" \"-p\" 1;\n"
    "agent \"/opt/torvek/server/bin/tvghealthd\" \"-p\" 1;\ndebug 0;\n";

// A simulated server of sim/: the demo server, or sim/rom-log-server (the demo server
// without the management event log, whose ROM logs and POST codes then publish rows).
std::string sim_dir(const std::string& server) { return tvk::test::source_dir() + "/sim/" + server; }
std::string demo_server() { return sim_dir("demo-server"); }

// The demo server's firmware image at "/dev/mem" of the root.
void install_firmware(const std::string& root) {
  std::vector<std::uint8_t> image;
  std::string reason;
  ASSERT_EQ(tvk::fw_build(tvk::test::read_file(demo_server() + "/firmware.txt"), &image, &reason), 0)
      << reason;
  ASSERT_TRUE(tvk::test::write_file(root + "/dev/mem", std::string(image.begin(), image.end())));
}

// The demo server's devices (all of them, or only those the names give) and its driver
// packages under the root.
void install_demo_server(const std::string& root, const std::vector<std::string>& only = {},
                         const std::string& server = "demo-server") {
  namespace fs = std::filesystem;
  if (only.empty()) {
    fs::copy(sim_dir(server) + "/dev", root + "/dev",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  } else {
    for (const auto& name : only)
      fs::copy_file(demo_server() + "/dev/" + name, root + "/dev/" + name, fs::copy_options::overwrite_existing);
  }
  for (const auto& package : fs::directory_iterator(demo_server() + "/pkg")) {
    fs::create_directories(root + "/var/sadm/pkg/" + package.path().filename().string());
    fs::copy_file(package.path(), root + "/var/sadm/pkg/" + package.path().filename().string() + "/pkginfo",
                  fs::copy_options::overwrite_existing);
  }
  install_firmware(root);
}

class health_e2e : public ::testing::Test {
 protected:
  void start(const std::vector<std::string>& devices = {},
             const std::string& server = "demo-server") {
    install_demo_server(snmp_.root().path(), devices, server);
    ASSERT_TRUE(snmp_.write("/opt/torvek/server/etc/config", both_agents));
    daemon_ = &snmp_.start_daemon("server", quick);
    ASSERT_TRUE(daemon_->wait_log("Connect agent:          tvghealthd", 30s)) << daemon_->log();
    ASSERT_TRUE(answers(health + ".1.2.0", "INTEGER: 21")) << daemon_->log();
  }
  void TearDown() override { health_peer::remove(); }

  bool answers(const std::string& oid, const std::string& text, std::chrono::milliseconds wait = 10s) {
    auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (snmp_.get({oid}).find(text) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(100ms);
    }
  }
  std::string rom() const { return tvk::test::read_file(snmp_.root() / "/dev/vrom"); }
  // The station's answer comes before the agent applies the SET: waits until the ROM's
  // state holds the text.
  bool rom_holds(const std::string& text) const {
    for (int i = 0; i < 100; ++i) {
      if (rom().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  void expect_in(const std::string& walk, const std::vector<std::string>& lines) {
    for (const auto& line : lines) EXPECT_NE(walk.find(health + line + "\n"), std::string::npos) << line << "\n" << walk;
  }

  snmp_installation snmp_;
  tvk::test::process* daemon_ = nullptr;
};

TEST_F(health_e2e, station_walks_the_start_objects_and_server_recovery) {
  start();
  std::string walk = snmp_.walk({health});
  expect_in(walk, {
      ".1.1.0 = INTEGER: 1",
      ".1.2.0 = INTEGER: 21",
      ".1.3.0 = INTEGER: 3",  // server recovery degraded: it rebooted once, below its limit
      ".2.1.0 = INTEGER: 1",
      ".3.1.1.1.0 = INTEGER: 0",
      ".3.1.1.1.1 = INTEGER: 1",
      ".3.1.1.2.0 = STRING: \"Health Agent for UnixWare 7\"",
      ".3.1.1.2.1 = STRING: \"Health Driver for UnixWare 7\"",
      ".3.1.1.3.0 = STRING: \"1.0\"",
      ".3.1.1.3.1 = STRING: \"7.74\"",
      ".3.1.1.4.0 = Hex-STRING: 00 00 00 00 00 00 00 ",
      ".3.1.1.5.0 = STRING: \"To collect server Health data.\"",
      ".3.1.1.5.1 = STRING: \"To provide Agent the server Health data.\"",
      ".4.1.0 = INTEGER: 4",
      ".4.2.0 = INTEGER: 2",
      ".4.3.0 = INTEGER: 10",
      ".4.4.0 = INTEGER: 10",
      ".4.5.0 = INTEGER: 3200",
      ".4.6.0 = INTEGER: 3",
      ".4.7.0 = INTEGER: 3",
      ".4.8.0 = INTEGER: 3",
      ".4.9.0 = INTEGER: 1",
      ".4.10.0 = INTEGER: 2",
      ".4.11.0 = \"\"",
      ".4.12.0 = INTEGER: 1",
      ".4.13.0 = INTEGER: 9600",
      ".4.14.0 = \"\"",
      ".4.15.0 = INTEGER: 3",
      ".4.16.0 = INTEGER: 2",
      ".4.17.0 = INTEGER: 2",
      ".4.18.0 = \"\"",
      ".4.19.0 = INTEGER: 3",
      ".16.1.0 = INTEGER: 4",
  });
  // The recovery at the start reaches the station, once.
  ASSERT_TRUE(snmp_.wait_traps(".1.3.6.1.4.1.3997711.0.6025", 1, 20s)) << snmp_.traps() << daemon_->log();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(tvk::test::count_of(snmp_.traps(), ".1.3.6.1.4.1.3997711.0.6025"), 1) << snmp_.traps();
}

TEST_F(health_e2e, sets_reach_the_rom_and_refusals_change_nothing) {
  start();
  // Refused: a port that does not exist, a pager message with a letter, a frequency of 0.
  for (const auto& [oid, type, value] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {asr + "12.0", "i", "3"}, {asr + "14.0", "s", "12a"}, {health + ".2.1.0", "i", "0"}}) {
    std::string out = snmp_.set({oid, type, value});
    EXPECT_EQ(out.find(oid + " = "), std::string::npos) << oid << "\n" << out;
  }
  std::string before = rom();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(rom(), before);
  EXPECT_TRUE(answers(asr + "12.0", "INTEGER: 1"));

  // The reboot count cleared: the ROM holds "0" with its terminator.
  std::string out = snmp_.set({asr + "9.0", "i", "0"});
  EXPECT_NE(out.find(asr + "9.0 = INTEGER: 0"), std::string::npos) << out;
  EXPECT_TRUE(rom_holds("[variable TKHRCN]\nvalue = 30 00\n")) << rom();
  EXPECT_TRUE(answers(asr + "9.0", "INTEGER: 0"));

  // Texts, the port, the reset action.
  out = snmp_.set({asr + "11.0", "s", "5551234", asr + "14.0", "s", "12#*", asr + "12.0", "i", "2",
                   asr + "6.0", "i", "4"});
  EXPECT_NE(out.find(asr + "11.0 = STRING: \"5551234\""), std::string::npos) << out;
  EXPECT_TRUE(rom_holds("[variable TKHPNM]\nvalue = 35 35 35 31 32 33 34\n")) << rom();
  EXPECT_TRUE(rom_holds("[variable TKHMSG]\nvalue = 31 32 23 2a\n")) << rom();
  EXPECT_TRUE(rom_holds("[variable TKHCOM]\nvalue = 31\n")) << rom();
  EXPECT_TRUE(rom_holds("[variable TKHRST]\nvalue = 34\n")) << rom();
  EXPECT_TRUE(answers(asr + "11.0", "STRING: \"5551234\""));
  EXPECT_TRUE(answers(asr + "12.0", "INTEGER: 2"));
  // Reset 4 makes recovery ok at the next cycle (the overall condition follows once the
  // memory logs and POST codes are cleared too: memory_logs_post_and_memory_protection).
  EXPECT_TRUE(answers(asr + "15.0", "INTEGER: 2")) << snmp_.walk({health + ".4"});

  // ASR off takes the pager and dialling with it and switches the watchdog off; on again
  // starts the installation's server-recovery daemon.
  out = snmp_.set({asr + "1.0", "i", "3"});
  EXPECT_NE(out.find(asr + "1.0 = INTEGER: 3"), std::string::npos) << out;
  EXPECT_TRUE(rom_holds("[variable TKHSTS]\nvalue = 30\n")) << rom();
  EXPECT_TRUE(answers(asr + "1.0", "INTEGER: 3"));
  EXPECT_NE(tvk::test::read_file(snmp_.root() / "/dev/tcsm").find("state = 0"), std::string::npos);
  out = snmp_.set({asr + "10.0", "i", "3"});
  EXPECT_NE(out.find(asr + "10.0 = INTEGER: 3"), std::string::npos) << out;
  EXPECT_TRUE(rom_holds("[variable TKHPGN]\nvalue = 31\n")) << rom();
  EXPECT_TRUE(rom_holds("[variable TKHSTS]\nvalue = 31\n")) << rom();
  EXPECT_TRUE(answers(asr + "1.0", "INTEGER: 4"));
  EXPECT_NE(tvk::test::read_file(snmp_.root() / "/var/run/tvkasrd.pid"), "");

  // The poll frequency.
  out = snmp_.set({health + ".2.1.0", "i", "60"});
  EXPECT_NE(out.find(health + ".2.1.0 = INTEGER: 60"), std::string::npos) << out;
  EXPECT_TRUE(answers(health + ".2.1.0", "INTEGER: 60"));
  std::string pid = tvk::test::read_file(snmp_.root() / "/var/run/tvkasrd.pid");
  if (!pid.empty()) kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
}

TEST_F(health_e2e, a_second_copy_leaves_the_running_one_alone_and_the_end_cleans_up) {
  start();
  int status = -2;
  std::string out = tvk::test::run_capture({snmp_.root() / "/opt/torvek/server/bin/tvghealthd", "-p", "5"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("tvghealthd: Already Running"), std::string::npos) << out;
  EXPECT_TRUE(answers(asr + "1.0", "INTEGER: 4"));
  EXPECT_TRUE(std::filesystem::exists(snmp_.root() / "/var/spool/torvek/server/registry/health/asr"));
  // The agent ends with its daemon and takes its files with it.
  daemon_->signal(SIGTERM);
  EXPECT_TRUE(daemon_->wait_exit(30s).has_value());
  EXPECT_FALSE(std::filesystem::exists(snmp_.root() / "/var/spool/torvek/server/registry/health"));
}

// The demo server's memory error logs, POST codes and memory cartridges through the station,
// the traps of the start, and the SETs that clear them reaching the ROM: with recovery reset
// too, the overall condition becomes ok.
TEST_F(health_e2e, memory_logs_post_and_memory_protection) {
  start({}, "rom-log-server");
  ASSERT_TRUE(answers(health + ".5.2.0", "INTEGER: 3")) << snmp_.walk({health + ".5"});  // a module to replace
  std::string walk = snmp_.walk({health});
  expect_in(walk, {
      ".5.1.0 = INTEGER: 4",
      ".5.3.0 = INTEGER: 5",
      ".6.1.1.1.0 = INTEGER: 1",
      ".6.1.1.2.0 = INTEGER: 5",
      ".6.1.1.5.0 = Hex-STRING: 00 16 ",
      ".6.1.1.6.0 = STRING: \"!\t12/20/2026  9am\tProcessor board, Replace Memory Module 1\"",
      ".6.1.1.6.1 = STRING: \" \t12/18/2026  2pm\tCorrected Memory Event\"",
      ".6.1.1.6.3 = STRING: \" \t11/02/2026  0am\tProcessor board, Memory Module 6 Replaced\"",
      ".7.1.0 = INTEGER: 3",
      ".7.2.0 = INTEGER: 3",
      ".7.3.0 = STRING: \"Abnormal end: kernel trap 0x0E in module tvkfs\"",
      ".8.1.1.2.3 = INTEGER: 2",
      ".8.1.1.3.2 = INTEGER: 27",
      ".8.1.1.6.2 = STRING: \"! * 12/21/2026  1pm Abnormal Program Termination\"",
      ".8.1.1.6.3 = STRING: \"  11/15/2026 10pm   NMI - Uncorrectable memory error (Processor, SIMM 1)\"",
      ".10.1.0 = INTEGER: 3",
      ".10.2.0 = Hex-STRING: 0B 00 00 00 00 00 00 00 00 ",
      ".11.1.1.3.1 = STRING: \"201-Memory Error\"",
      ".11.1.1.3.3 = STRING: \"1610- Temperature violation detected. Waiting for system to cool\"",
      ".17.1.0 = INTEGER: 3",
      ".17.4.0 = INTEGER: 3",
      ".18.1.1.1.2 = INTEGER: 1",
      ".18.1.1.1.3 = INTEGER: 2",
      ".19.1.1.2.3.4 = INTEGER: 4",
      ".19.1.1.3.2.1 = STRING: \"170515-B21\"",
  });
  EXPECT_EQ(walk.find(health + ".6.1.1.1.2 "), std::string::npos);  // an empty entry has no row
  ASSERT_TRUE(snmp_.wait_traps(".1.3.6.1.4.1.3997711.0.6027", 1, 20s)) << snmp_.traps();
  ASSERT_TRUE(snmp_.wait_traps(".1.3.6.1.4.1.3997711.0.6047", 1, 20s)) << snmp_.traps();

  // Refused: a count other than 0, a status other than 2; the ROM keeps its logs.
  std::string before = rom();
  for (const auto& [oid, value] : std::vector<std::pair<std::string, std::string>>{
           {health + ".6.1.1.2.0", "1"}, {health + ".8.1.1.2.1", "1"}}) {
    std::string out = snmp_.set({oid, "i", value});
    EXPECT_EQ(out.find(oid + " = "), std::string::npos) << oid << "\n" << out;
  }
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(rom(), before);

  std::string out = snmp_.set({health + ".6.1.1.2.0", "i", "0"});
  EXPECT_NE(out.find(health + ".6.1.1.2.0 = INTEGER: 0"), std::string::npos) << out;
  EXPECT_TRUE(rom_holds("entries = 02 4e b2 06 40 00 04 00 00 89 b2 06")) << rom();
  EXPECT_TRUE(answers(health + ".6.1.1.6.0", "Processor board, Memory Module 1 Replaced"));
  out = snmp_.set({health + ".8.1.1.2.1", "i", "2", health + ".8.1.1.2.2", "i", "2", health + ".8.1.1.2.4", "i", "2"});
  EXPECT_NE(out.find(health + ".8.1.1.2.4 = INTEGER: 2"), std::string::npos) << out;
  EXPECT_TRUE(rom_holds("entries = 89 43 a8 06")) << rom();
  EXPECT_TRUE(rom_holds("99 ad b2 06 00 00 00 01 a5 c0 b2 06")) << rom();
  EXPECT_TRUE(answers(health + ".8.1.1.6.1", "STRING: \"    12/22/2026"));
  out = snmp_.set({health + ".10.2.0", "x", "00"});
  EXPECT_NE(out.find(health + ".10.2.0 = "), std::string::npos) << out;
  EXPECT_TRUE(rom_holds("[variable TKHPMS]\nvalue = 00*9\n")) << rom();
  EXPECT_TRUE(answers(health + ".10.1.0", "INTEGER: 2"));
  EXPECT_EQ(snmp_.walk({health + ".11"}).find(health + ".11.1.1"), std::string::npos);
  out = snmp_.set({asr + "6.0", "i", "4"});
  EXPECT_NE(out.find(asr + "6.0 = INTEGER: 4"), std::string::npos) << out;
  EXPECT_TRUE(answers(health + ".5.2.0", "INTEGER: 2"));
  EXPECT_TRUE(answers(health + ".7.2.0", "INTEGER: 2"));
  EXPECT_TRUE(answers(health + ".1.3.0", "INTEGER: 2")) << snmp_.walk({health});
}

// The demo server's management event log through the station: rows with their decoded
// texts, the log's condition, a repaired mark and a clear reaching the driver, and trap 6056
// of its memory entry.
TEST_F(health_e2e, management_event_log) {
  start();
  const std::string log = health + ".21.1.1.";
  ASSERT_TRUE(answers(log + "8.3", "Memory Module 3, Serial Number SN17051A")) << snmp_.walk({health + ".21"});
  std::string walk = snmp_.walk({health});
  expect_in(walk, {
      ".20.1.0 = INTEGER: 3",
      ".20.2.0 = INTEGER: 3",  // the memory entry's severity 9
      ".21.1.1.1.10 = INTEGER: 10",
      ".21.1.1.6.3 = Hex-STRING: 07 EA 0C 05 11 2A ",
      ".21.1.1.8.2 = STRING: \"POST Error: 1779-Slot 1 Drive Array - Replacement drive(s) detected\"",
      ".21.1.1.8.8 = STRING: \"PCI Bus Error (Slot 4, Bus 5, Device 6, Function 7)\"",
  });
  // With the event log the ROM's logs publish no rows.
  EXPECT_EQ(walk.find(health + ".6.1.1.1."), std::string::npos);
  ASSERT_TRUE(snmp_.wait_traps(".1.3.6.1.4.1.3997711.0.6056", 1, 20s)) << snmp_.traps();

  std::string out = snmp_.set({log + "2.3", "i", "5"});
  EXPECT_EQ(out.find(log + "2.3 = "), std::string::npos) << out;
  out = snmp_.set({log + "2.3", "i", "6"});
  EXPECT_NE(out.find(log + "2.3 = INTEGER: 6"), std::string::npos) << out;
  EXPECT_TRUE(answers(log + "2.3", "INTEGER: 6"));
  out = snmp_.set({health + ".20.1.0", "i", "4"});
  EXPECT_NE(out.find(health + ".20.1.0 = INTEGER: 4"), std::string::npos) << out;
  EXPECT_TRUE(answers(health + ".20.2.0", "INTEGER: 2", 20s));
  EXPECT_EQ(snmp_.walk({health + ".21"}).find(log), std::string::npos);
  EXPECT_EQ(tvk::test::read_file(snmp_.root() / "/dev/tcsm").find("\n[event "), std::string::npos);
}

// The demo server's temperature sensors, redundant fans, thermal object and driver fans
// through the station; a sensor turning degraded between two polls reaches snmptrapd with
// its trap object's values at the row's instance; the degraded action lands in TKHCSM.
TEST_F(health_e2e, temperatures_fans_and_the_thermal_condition) {
  start();
  const std::string temperature = health + ".22.1.1.";
  const std::string fan = health + ".23.1.1.";
  ASSERT_TRUE(answers(fan + "8.1.2", "INTEGER: 1")) << snmp_.walk({health + ".23"});
  std::string walk = snmp_.walk({health});
  expect_in(walk, {
      ".14.1.0 = INTEGER: 2",
      ".14.2.0 = INTEGER: 2",
      ".14.3.0 = INTEGER: 2",
      ".14.4.0 = INTEGER: 2",
      ".14.5.0 = INTEGER: 2",
      ".15.1.1.1.1 = INTEGER: 1",
      ".15.1.1.2.1 = INTEGER: 3",
      ".15.1.1.2.3 = INTEGER: 2",
      ".15.1.1.4.3 = INTEGER: 3",
      ".15.1.1.5.3 = INTEGER: 2",
      ".22.1.1.1.1.1 = INTEGER: 1",
      ".22.1.1.2.1.5 = INTEGER: 5",
      ".22.1.1.3.1.2 = INTEGER: 4",
      ".22.1.1.4.1.2 = INTEGER: 66",
      ".22.1.1.5.1.2 = INTEGER: 70",
      ".22.1.1.6.1.2 = INTEGER: 2",
      ".22.1.1.7.1.2 = INTEGER: 9",
      ".22.1.1.7.1.3 = INTEGER: 15",
      ".22.1.1.3.1.5 = INTEGER: 11",
      ".22.1.1.4.1.5 = INTEGER: 24",
      ".23.1.1.3.1.3 = INTEGER: 4",
      ".23.1.1.4.1.4 = INTEGER: 3",
      ".23.1.1.7.1.1 = INTEGER: 3",
      ".23.1.1.8.1.1 = INTEGER: 2",
      ".23.1.1.8.1.3 = INTEGER: 4",
      ".23.1.1.8.1.4 = INTEGER: 3",
      ".23.1.1.9.1.2 = INTEGER: 2",
      ".23.1.1.10.1.1 = INTEGER: 3",
  });
  EXPECT_EQ(walk.find(temperature + "1.1.4 "), std::string::npos);  // number 4 has no sensor
  EXPECT_EQ(snmp_.traps().find(".1.3.6.1.4.1.3997711.0.6041"), std::string::npos) << snmp_.traps();

  // Sensor 2 turns degraded: 6041 with the degraded action, the chassis and the locale.
  ASSERT_TRUE(snmp_.append("/dev/tcsm", "[command 253.2]\nreply = 01 00 00 u16:1\n"));
  ASSERT_TRUE(snmp_.wait_traps(".1.3.6.1.4.1.3997711.0.6041", 1, 20s)) << snmp_.traps() << daemon_->log();
  std::string traps = snmp_.traps();
  for (const auto& varbind : {temperature + "3.1.2 = INTEGER: 2", temperature + "1.1.2 = INTEGER: 1",
                              temperature + "2.1.2 = INTEGER: 4"})
    EXPECT_NE(traps.find(varbind), std::string::npos) << varbind << "\n" << traps;
  EXPECT_EQ(traps.find(temperature + "1.0 "), std::string::npos) << traps;
  ASSERT_TRUE(snmp_.wait_traps(".1.3.6.1.4.1.3997711.0.6018", 1, 20s)) << snmp_.traps();
  EXPECT_TRUE(answers(temperature + "6.1.2", "INTEGER: 3"));
  EXPECT_TRUE(answers(health + ".14.1.0", "INTEGER: 3"));

  // The degraded action: 4 refused, 3 sets bit 0 of TKHCSM.
  std::string out = snmp_.set({health + ".14.2.0", "i", "4"});
  EXPECT_EQ(out.find(health + ".14.2.0 = "), std::string::npos) << out;
  out = snmp_.set({health + ".14.2.0", "i", "3"});
  EXPECT_NE(out.find(health + ".14.2.0 = INTEGER: 3"), std::string::npos) << out;
  EXPECT_TRUE(rom_holds("[variable TKHCSM]\nvalue = 01 00")) << rom();
  EXPECT_TRUE(answers(health + ".14.2.0", "INTEGER: 3"));
}

// A server whose only system-management device is the ROM: the agent starts all the same,
// with server recovery and the correctable memory log not available; the ROM's critical
// log and POST codes keep the overall condition degraded.
TEST_F(health_e2e, a_rom_only_server) {
  start({"vrom", "xram"});
  std::string walk = snmp_.walk({health});
  expect_in(walk, {
      ".1.3.0 = INTEGER: 3",
      ".5.1.0 = INTEGER: 1",
      ".5.2.0 = INTEGER: 1",
      ".7.2.0 = INTEGER: 3",
      ".17.3.0 = INTEGER: 1",
      ".2.1.0 = INTEGER: 1",
      ".4.1.0 = INTEGER: 2",
      ".4.6.0 = INTEGER: 1",
      ".4.9.0 = INTEGER: 0",
      ".4.15.0 = INTEGER: 1",
      ".16.1.0 = INTEGER: 4",
  });
  std::string out = snmp_.set({asr + "1.0", "i", "3"});
  EXPECT_EQ(out.find(asr + "1.0 = "), std::string::npos) << out;
  EXPECT_NE(daemon_->log().find("WARNING: Cannot open /dev/tasr."), std::string::npos) << daemon_->log();
}

// The program started by hand: a stop while it waits for the segment ends it through the
// exit path at once, its files gone.
TEST(health_program, a_stop_during_the_segment_wait_ends_it_cleanly) {
  tvk::test::test_root root;
  install_demo_server(root.path());
  tvk::test::process agent({root / "/opt/torvek/server/bin/tvghealthd", "-p", "5"}, root / "/agent.log");
  ASSERT_TRUE(agent.started());
  std::string dir = root / "/var/spool/torvek/server/registry/health";
  for (int i = 0; i < 200 && !std::filesystem::exists(dir); ++i) std::this_thread::sleep_for(25ms);
  ASSERT_TRUE(std::filesystem::exists(dir)) << agent.log();
  std::this_thread::sleep_for(300ms);
  auto began = std::chrono::steady_clock::now();
  agent.signal(SIGTERM);
  auto status = agent.wait_exit(5s);
  ASSERT_TRUE(status.has_value()) << agent.log();
  EXPECT_EQ(*status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(agent.log().find("Failed to communicate"), std::string::npos) << agent.log();
}

}  // namespace
