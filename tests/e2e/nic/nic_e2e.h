// An installation with the network interface package: once the test has written its
// "/dev/nic", the SNMP daemon's configuration again (with the simulated adapters' interface
// rows), the SMUX daemon, and the agent started beside it as the demo starts it, polling
// every second.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/harness/snmp_installation.h"

namespace nic_e2e {

using namespace std::chrono_literals;

class installation : public ::testing::Test {
 protected:
  // env: variables the agent gets besides the root and the SNMP daemon's address.
  void start(const std::map<std::string, std::string>& env = {}) {
    const auto& root = snmp_.root();
    int status = 0;
    std::string out = tvk::test::run_capture({tvk::test::source_dir() + "/tools/snmpconf", root.path()}, &status);
    ASSERT_EQ(status, 0) << out;
    snmp_.stop_snmpd();
    ASSERT_TRUE(snmp_.start_snmpd());
    daemon_ = &snmp_.start_daemon("nic", {{"TVK_SMUX_RETRY_MS", "1000"}, {"TVK_SMUX_STOP_PAUSE_MS", "300"}});
    const auto& v = snmp_.values();
    std::map<std::string, std::string> agent_env = env;
    agent_env["TVK_ROOT"] = root.path();
    agent_env["TVK_SNMP_ADDR"] = v.address + ":" + std::to_string(v.snmp_port);
    agent_ = std::make_unique<tvk::test::process>(
        std::vector<std::string>{root / "/opt/torvek/nic/bin/tvgnicd", "-p", "1"}, root / "/opt/torvek/nic/etc",
        agent_env, root / "/var/log/tvgnicd.log");
    ASSERT_TRUE(daemon_->wait_log("Connect agent:             tvgnicd", 30s)) << daemon_->log() << agent_->log();
  }
  void TearDown() override {
    if (agent_) agent_->stop(10s);
  }

  tvk::test::snmp_installation snmp_;
  tvk::test::process* daemon_ = nullptr;
  std::unique_ptr<tvk::test::process> agent_;
};

}  // namespace nic_e2e
