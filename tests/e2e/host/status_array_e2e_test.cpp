// The host agent's MIB status array against a second package: the server SMUX daemon serves
// the standard equipment MIB's revision group from its registry file, the host agent reads it
// through snmpd, and the server daemon's traps carry the array's OID as their extra variable.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "agentlib/queue.h"
#include "agentlib/registry.h"
#include "tests/e2e/harness/snmp_installation.h"
#include "tests/support/mailpeer/mail_peer.h"

namespace {

using namespace std::chrono_literals;
using tvk::test::snmp_installation;

const std::string status_array = ".1.3.6.1.4.1.3997711.11.2.11.1.0";
const std::map<std::string, std::string> quick = {{"TVK_SMUX_RETRY_MS", "1000"},
                                                  {"TVK_SMUX_STOP_PAUSE_MS", "300"}};
const char* cold_start = ".1.3.6.1.6.3.1.1.5.1\t.1.3.6.1.6.3.1.1.4.3.0 = OID: .1.3.6.1.4.1.3997711";
constexpr const char* stdeq_misc = "/var/spool/torvek/server/registry/stdeq/misc";

// The standard equipment agent's revision group as it would write it.
void write_stdeq_misc(int major, int minor, int condition) {
  OBJECT_T* o = create_object(nullptr, 1, stdeq_misc, 0, 12, 3);
  ASSERT_NE(o, nullptr);
  const char* names[] = {"tvkSeMibRevMajor", "tvkSeMibRevMinor", "tvkSeMibCondition"};
  int values[] = {major, minor, condition};
  for (int i = 0; i < 3; ++i) {
    define_item(i, object_items(o) + i, names[i], 4, SIGNED, RD, ENABLED, object_data(o) + 4 * i, nullptr);
    item_set_i32(object_items(o) + i, values[i]);
  }
  ASSERT_EQ(log_data(o), 0);
  free_object(o);
}

class status_array_e2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // The threshold agent's MIB would join the status array: these cases are the host
    // agent's alone (tests/e2e/thresh has both).
    std::filesystem::remove(snmp_.root().path() + "/opt/torvek/foundation/bin/tvgthreshd");
    foundation_ = &snmp_.start_daemon("foundation", quick);
    server_ = &snmp_.start_daemon("server", quick);
    ASSERT_TRUE(foundation_->wait_log("Connect agent:            tvghostd", 40s)) << foundation_->log();
    // Both daemons registered with snmpd: their coldStart traps came.
    ASSERT_TRUE(snmp_.wait_traps(cold_start, 2, 60s)) << snmp_.traps();
    // Polls two seconds apart from now on.
    std::string out = snmp_.set({"-t15", ".1.3.6.1.4.1.3997711.11.2.4.0", "i", "2"});
    ASSERT_NE(out.find("INTEGER: 2"), std::string::npos) << out;
  }
  // Waits until the array's first bytes read as expected; the last answer.
  std::string wait_array(const std::string& begins, std::chrono::seconds wait = 20s) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    std::string got;
    while (std::chrono::steady_clock::now() < deadline) {
      got = snmp_.get({status_array});
      if (got.find("Hex-STRING: " + begins) != std::string::npos) break;
      std::this_thread::sleep_for(250ms);
    }
    return got;
  }

  snmp_installation snmp_;
  tvk::test::process* foundation_ = nullptr;
  tvk::test::process* server_ = nullptr;
};

TEST_F(status_array_e2e, a_mib_that_answers_is_present_and_cleared_when_it_stops) {
  write_stdeq_misc(2, 5, 3);
  ASSERT_NE(snmp_.get({".1.3.6.1.4.1.3997711.1.1.3.0"}).find("INTEGER: 3"), std::string::npos)
      << server_->log();
  // Overall condition 3; MIB 1 present, condition 3, revision 2.5.
  std::string got = wait_array("01 03 08 00 01 03 02 05");
  EXPECT_NE(got.find("Hex-STRING: 01 03 08 00 01 03 02 05"), std::string::npos) << got;

  std::remove(snmp_.root().operator/(stdeq_misc).c_str());
  got = wait_array("01 01 08 00 00 00 00 00");
  EXPECT_NE(got.find("Hex-STRING: 01 01 08 00 00 00 00 00"), std::string::npos) << got;
}

TEST_F(status_array_e2e, the_server_daemons_traps_carry_the_status_array_variable) {
  tvk::test::mail_peer peer("server");
  ASSERT_TRUE(peer.open());
  const char* text = "Fan failed";
  std::vector<unsigned char> packet(static_cast<std::size_t>(trap_packet_size(0, std::strlen(text))) + PACKET_PAD);
  int size = make_trap_packet(packet.data(), packet.size(), nullptr, nullptr, 0, text, 6016, false);
  ASSERT_GT(size, 0);
  ASSERT_TRUE(peer.send(1, tvk::test::mail::trap, std::vector<unsigned char>(packet.begin() + 12, packet.end()), size));
  ASSERT_TRUE(snmp_.wait_traps(".1.3.6.1.4.1.3997711.0.6016", 1, 15s)) << snmp_.traps() << server_->log();
  std::string trap = snmp_.traps();
  trap = trap.substr(trap.find(".1.3.6.1.4.1.3997711.0.6016"));
  trap = trap.substr(0, trap.find('\n'));
  // The foundation daemon answers the variable with the array, whose first byte is 1.
  EXPECT_NE(trap.find(status_array + " = INTEGER: 1"), std::string::npos) << trap;
}

}  // namespace
