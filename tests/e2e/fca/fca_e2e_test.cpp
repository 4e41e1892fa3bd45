// tvgfcad on the demo server's host controllers and storage systems, beside the storage
// SMUX daemon, walked by a station through Debian's snmpd: the fibre array tables and the
// storage systems' environment tables.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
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
        std::vector<std::string>{root / "/opt/torvek/storage/bin/tvgfcad", "-p", "30", "-c", "/dev/hba/fc0",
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
      {fibre + ".2.4.0", "Gauge32: 30"},                                        // poll frequency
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

  // A blink time is refused for now; a read-only attribute always.
  std::string set = snmp_.set({fibre + ".8.1.1.49.1.0", "u", "30"});
  EXPECT_EQ(set.find("Gauge32: 30"), std::string::npos) << set;
  EXPECT_NE(snmp_.get({fibre + ".8.1.1.49.1.0"}).find("Gauge32: 4294967295"), std::string::npos);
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
