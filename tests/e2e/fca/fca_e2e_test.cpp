// tvgfcad on the demo server's host controllers and storage systems, beside the storage
// SMUX daemon, walked by a station through Debian's snmpd: the fibre array tables and the
// storage systems' environment tables, the traps of the start in the trap receiver's log,
// and blink-time SETs.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/e2e/harness/snmp_installation.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tvk::test::count_of;
using tvk::test::snmp_installation;

const std::string fibre = ".1.3.6.1.4.1.3997711.16";
const std::string storage = ".1.3.6.1.4.1.3997711.8";

class fca_agent_e2e : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& root = snmp_.root();
    fs::copy(tvk::test::source_dir() + "/sim/demo-server/dev/hba", root / "/dev/hba", fs::copy_options::recursive);
    daemon_ = &snmp_.start_daemon("storage", {{"TVK_SMUX_RETRY_MS", "1000"}, {"TVK_SMUX_STOP_PAUSE_MS", "300"}});
    agent_ = std::make_unique<tvk::test::process>(
        std::vector<std::string>{root / "/opt/torvek/storage/bin/tvgfcad", "-p", "2", "-c", "/dev/hba/fc0",
                                 "/dev/hba/fcx0"},
        root / "/opt/torvek/storage/etc", std::map<std::string, std::string>{}, root / "/var/log/tvgfcad.log");
    ASSERT_TRUE(daemon_->wait_log("Connect agent:", 30s)) << daemon_->log() << agent_->log();
  }
  void TearDown() override {
    if (agent_) agent_->stop(10s);
  }

  snmp_installation snmp_;
  tvk::test::process* daemon_ = nullptr;
  std::unique_ptr<tvk::test::process> agent_;
};

TEST_F(fca_agent_e2e, station_walks_the_arrays_of_the_demo_server) {
  std::string out = snmp_.walk({fibre});
  struct {
    std::string oid, value;
  } expected[] = {
      {fibre + ".1.2.0", "INTEGER: 19"},
      {fibre + ".2.4.0", "Gauge32: 2"},                                         // poll frequency
      {fibre + ".3.1.1.2.1", "STRING: \"Quenro Vistrel Storage Agent\""},      // common module
      {fibre + ".4.1.1.6.0", "STRING: \"200000E08B0A31C4\""},                  // host controller
      {fibre + ".4.1.1.10.0", "STRING: \"Slot 3\""},
      {fibre + ".5.1.1.9.1.1", "STRING: \"P56350B9SD001A\""},                  // array controllers
      {fibre + ".5.1.1.9.1.2", "STRING: \"P56350B9SD001B\""},
      {fibre + ".5.1.1.10.1.2", "Gauge32: 4"},                                  // standby
      {fibre + ".5.1.1.9.2.1", "STRING: \"P56350B9SD002A\""},
      {fibre + ".6.1.1.12.1.1", "STRING: \"AC0A0001\""},                        // accelerators
      {fibre + ".6.1.1.12.2.1", "STRING: \"AC0B0001\""},
      {fibre + ".7.1.1.3.1.1", "Gauge32: 3"},                                   // fault tolerances
      {fibre + ".7.1.1.3.1.2", "Gauge32: 5"},
      {fibre + ".7.1.1.3.1.3", "Gauge32: 2"},
      {fibre + ".7.1.1.3.2.2", "Gauge32: 7"},
      {fibre + ".7.1.1.10.1.2", "Hex-STRING: 02 03 08 "},                      // its drives
      {fibre + ".8.1.1.43.2.147", "STRING: \"DQ01B014\""},                      // physical drives
      {fibre + ".8.1.1.42.1.9", "Gauge32: 2"},                                  // drive 9: bus 2
      {fibre + ".9.1.1.3.1.0", "Gauge32: 500"},                                 // thresholds
      {fibre + ".9.1.1.4.2.128", "Gauge32: 3000"},
      {fibre + ".10.1.1.2.1.7", "Gauge32: 7"},                                  // spares
      {fibre + ".10.1.1.2.2.131", "Gauge32: 131"},
  };
  for (const auto& e : expected) EXPECT_NE(out.find(e.oid + " = " + e.value + "\n"), std::string::npos) << e.oid << "\n" << out;
  EXPECT_EQ(count_of(out, fibre + ".4.1.1.1."), 1) << out;  // the VXIS host controller has no row
  EXPECT_EQ(count_of(out, fibre + ".7.1.1.1."), 5) << out;
  EXPECT_EQ(count_of(out, fibre + ".8.1.1.1."), 15) << out;

  std::string systems = snmp_.walk({storage});
  EXPECT_NE(systems.find(storage + ".3.1.1.4.1 = STRING: \"Lab array A\""), std::string::npos) << systems;
  EXPECT_NE(systems.find(storage + ".3.1.1.4.2 = STRING: \"Lab array B\""), std::string::npos) << systems;
  EXPECT_NE(systems.find(storage + ".3.1.1.2.1 = Gauge32: 2"), std::string::npos) << systems;  // fibre attached
  EXPECT_NE(systems.find(storage + ".5.1.1.7.1.1 = STRING: \"PS0A0001\""), std::string::npos) << systems;
  EXPECT_NE(systems.find(storage + ".5.1.1.9.1.2 = STRING: \"1.20\""), std::string::npos) << systems;
  // Per storage system: two I/O slots, two power supplies, two fans, four sensors, eight
  // backplanes.
  struct {
    int arc, rows;
  } tables[] = {{3, 2}, {4, 4}, {5, 4}, {6, 4}, {7, 8}, {8, 16}};
  for (const auto& t : tables)
    EXPECT_EQ(count_of(systems, storage + "." + std::to_string(t.arc) + ".1.1.1."), t.rows) << t.arc << "\n" << systems;

  // A read-only attribute refuses a SET.
  EXPECT_NE(snmp_.set({fibre + ".8.1.1.6.1.0", "u", "3"}).find("Error"), std::string::npos);
}

TEST_F(fca_agent_e2e, statuses_conditions_lists_and_attachments) {
  std::string out = snmp_.walk({fibre});
  std::string systems = snmp_.walk({storage});
  out += systems;
  struct {
    std::string oid, value;
  } expected[] = {
      {fibre + ".1.3.0", "INTEGER: 3"},                   // the agent's condition: a degraded array
      {fibre + ".4.1.1.5.0", "Gauge32: 2"},               // host controller condition
      {fibre + ".4.1.1.7.0", "Hex-STRING: 01 00 01 00 "},  // storage system 1, by both paths
      {fibre + ".4.1.1.8.0", "Gauge32: 3"},               // its overall condition
      {fibre + ".5.1.1.5.1.1", "Gauge32: 2"},             // controllers ok
      {fibre + ".5.1.1.5.2.1", "Gauge32: 2"},
      {fibre + ".5.1.1.10.1.1", "Gauge32: 3"},            // active
      {fibre + ".5.1.1.13.1.2", "Gauge32: 4294967295"},   // a standby controller cannot blink
      {fibre + ".6.1.1.3.1.1", "Gauge32: 3"},             // accelerator enabled
      {fibre + ".6.1.1.6.2.1", "Gauge32: 2"},             // its batteries charged
      {fibre + ".7.1.1.4.1.1", "Gauge32: 7"},             // rebuilding
      {fibre + ".7.1.1.6.1.1", "Gauge32: 25"},            // a quarter of the way
      {fibre + ".7.1.1.11.1.1", "Gauge32: 3"},
      {fibre + ".7.1.1.15.1.1", "Gauge32: 7"},            // onto drive 7
      {fibre + ".7.1.1.8.1.1", "Hex-STRING: 07 "},        // the spare it uses stays available to it
      {fibre + ".7.1.1.8.2.2", "Hex-STRING: 83 "},
      {fibre + ".8.1.1.6.1.1", "Gauge32: 6"},             // the failed drive
      {fibre + ".8.1.1.47.1.1", "Gauge32: 11"},           // and its failure code
      {fibre + ".8.1.1.6.1.0", "Gauge32: 3"},
      {fibre + ".10.1.1.3.1.7", "Gauge32: 4"},            // the spare rebuilding
      {fibre + ".10.1.1.5.1.7", "Gauge32: 25"},
      {fibre + ".10.1.1.4.1.7", "Gauge32: 1"},            // in place of bay 1
      {storage + ".3.1.1.11.1", "Gauge32: 3"},            // chassis overall
      {storage + ".3.1.1.17.1", "Gauge32: 4"},            // physical drives
      {storage + ".3.1.1.12.1", "Gauge32: 2"},            // power supplies, from the pages
      {storage + ".3.1.1.20.2", "Gauge32: 2"},            // backplanes
      {storage + ".5.1.1.4.1.1", "Gauge32: 3"},           // power supply 1 ok
      {storage + ".6.1.1.3.1.1", "Gauge32: 3"},           // the fan
      {storage + ".7.1.1.6.1.1", "Gauge32: 28"},          // a temperature
      {storage + ".8.1.1.4.2.1", "Gauge32: 14"},          // backplane bays, from its model text
      {storage + ".8.1.1.10.2.2", "Gauge32: 6"},          // the second internal backplane
      {storage + ".9.1.1.5.4", "Gauge32: 1"},             // storage system 1 is fibre attached
      {storage + ".10.1.1.6.83886080", "Gauge32: 2"},     // storage system 2 SCSI attached
      {storage + ".10.1.1.8.83886080", "Gauge32: 2"},
  };
  for (const auto& e : expected) EXPECT_NE(out.find(e.oid + " = " + e.value + "\n"), std::string::npos) << e.oid << "\n" << out;
  EXPECT_EQ(count_of(systems, storage + ".9.1.1.1."), 1) << systems;
  EXPECT_EQ(count_of(systems, storage + ".10.1.1.1."), 1) << systems;
}

TEST_F(fca_agent_e2e, the_traps_of_the_start_reach_the_station) {
  const std::string enterprise = ".1.3.6.1.4.1.3997711.0.";
  ASSERT_TRUE(snmp_.wait_traps(enterprise + "16002", 1, 30s)) << snmp_.traps() << daemon_->log();
  std::string traps = snmp_.traps();
  auto line = [&](const std::string& number) {
    std::size_t at = traps.find(enterprise + number + "\t");
    return at == std::string::npos ? std::string() : traps.substr(at, traps.find('\n', at) - at);
  };
  struct {
    std::string number;
    std::vector<std::string> parts;
  } expected[] = {
      {"16001", {storage + ".3.1.1.4.0 = STRING: \"Lab array A\"", fibre + ".7.1.1.2.0 = INTEGER: 1",
                 fibre + ".7.1.1.4.0 = INTEGER: 7"}},
      {"16016", {fibre + ".8.1.1.42.0 = INTEGER: 1", fibre + ".8.1.1.5.0 = INTEGER: 1", fibre + ".8.1.1.6.0 = INTEGER: 6",
                 fibre + ".8.1.1.43.0 = STRING: \"3BT0A002\"", fibre + ".8.1.1.47.0 = INTEGER: 11"}},
      {"16002", {fibre + ".10.1.1.3.0 = INTEGER: 4"}},
  };
  for (const auto& e : expected) {
    std::string l = line(e.number);
    ASSERT_FALSE(l.empty()) << e.number << "\n" << traps;
    EXPECT_NE(l.find(".1.3.6.1.2.1.1.5.0 = STRING: "), std::string::npos) << l;
    EXPECT_NE(l.find(".1.3.6.1.4.1.3997711.11.2.11.1.0 = INTEGER:"), std::string::npos) << l;
    for (const auto& p : e.parts) EXPECT_NE(l.find(p), std::string::npos) << p << "\n" << l;
  }
  // Nothing else changed: each came once, and later cycles raise none.
  std::this_thread::sleep_for(5s);
  traps = snmp_.traps();
  EXPECT_EQ(count_of(traps, enterprise + "160"), 3) << traps;
}

TEST_F(fca_agent_e2e, a_blink_time_set_blinks_the_drive_and_counts_down) {
  const std::string drive = fibre + ".8.1.1.49.2.130";
  std::string set = snmp_.set({drive, "u", "600"});
  EXPECT_NE(set.find("Gauge32: 600"), std::string::npos) << set;
  const std::string box = snmp_.root() / "/dev/hba/systems/box-b";
  // The commit reaches the agent after the station has its answer, and the simulator
  // rewrites its file in place: wait for what it should hold.
  auto holds = [&](const std::string& text) {
    for (int i = 0; i < 100; ++i) {
      if (tvk::test::read_file(box).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  EXPECT_TRUE(holds("time = 600\ndrives = 0x82\n")) << tvk::test::read_file(box);
  // The next cycle publishes the time left, as the controller counts it.
  std::string left;
  for (int i = 0; i < 50 && left.empty(); ++i) {
    std::this_thread::sleep_for(200ms);
    std::string get = snmp_.get({drive});
    std::size_t at = get.find("Gauge32: ");
    if (at != std::string::npos) {
      long value = std::stol(get.substr(at + 9));
      if (value > 500 && value < 600) left = get;
    }
  }
  ASSERT_FALSE(left.empty()) << snmp_.get({drive});
  // Refused: a standby controller, which cannot blink, and a text.
  for (auto&& [oid, type, value] : {std::tuple{fibre + ".5.1.1.13.1.2", "u", "30"}, std::tuple{drive, "s", "30"}}) {
    std::string refused = snmp_.set({oid, type, value});
    EXPECT_NE(refused.find("badValue"), std::string::npos) << oid << "\n" << refused;
  }
  // 0 stops every blinking of the storage system.
  EXPECT_NE(snmp_.set({fibre + ".7.1.1.14.2.2", "u", "0"}).find("Gauge32: 0"), std::string::npos);
  EXPECT_TRUE(holds("time = 0\ndrives = \n")) << tvk::test::read_file(box);
  bool stopped = false;
  for (int i = 0; i < 50 && !stopped; ++i) {
    std::this_thread::sleep_for(200ms);
    stopped = snmp_.get({drive}).find("Gauge32: 0\n") != std::string::npos;
  }
  EXPECT_TRUE(stopped) << snmp_.get({drive});
  EXPECT_TRUE(agent_->running());
}

TEST_F(fca_agent_e2e, the_agent_ends_with_its_daemon_and_leaves_no_objects) {
  const std::string dir = snmp_.root() / "/var/spool/torvek/storage/registry/fca";
  ASSERT_TRUE(fs::exists(dir + "/chassis.1"));
  daemon_->signal(SIGTERM);
  EXPECT_TRUE(daemon_->wait_exit(30s).has_value());
  auto status = agent_->wait_exit(10s);
  ASSERT_TRUE(status.has_value()) << agent_->log();
  EXPECT_EQ(*status, 0);
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
