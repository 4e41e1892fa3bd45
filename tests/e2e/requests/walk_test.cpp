// A large table through Debian's snmpd and the server SMUX daemon: a walk of 20000 rows
// that the skeleton agent keeps visits every row once, in order, column after column, and
// a row file that goes or comes between two requests is seen by the next.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "tests/e2e/harness/snmp_installation.h"

namespace {

using namespace std::chrono_literals;
using tvk::test::process;
using tvk::test::snmp_installation;

constexpr int rows = 20000;

class LargeWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    snmp_.add_skeleton("server");
    snmp_.write("/opt/torvek/server/etc/config",
                "agent \"/opt/torvek/server/bin/tvgskeletond\" \"-p\" 300 \"-n\" \"1-" + std::to_string(rows) +
                    "\";\ndebug 0;\n");
    daemon_ = &snmp_.start_daemon("server", {{"TVK_SMUX_RETRY_MS", "1000"}, {"TVK_SMUX_STOP_PAUSE_MS", "300"}});
    auto end = std::chrono::steady_clock::now() + 120s;
    while (snmp_.get({at(".2.1.1." + std::to_string(rows))}).find("INTEGER:") == std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << daemon_->log();
      std::this_thread::sleep_for(200ms);
    }
  }
  static std::string at(const std::string& rest) { return base_ + rest; }
  std::string registry(const std::string& object) const {
    return snmp_.root() / ("/var/spool/torvek/server/registry/skeleton/" + object);
  }
  // The next name after one, below the skeleton's OID ("" when the answer is elsewhere).
  std::string next_after(const std::string& from) const {
    std::smatch m;
    std::string answer = snmp_.getnext({at(from)});
    if (!std::regex_search(answer, m, std::regex("\\.1\\.3\\.6\\.1\\.4\\.1\\.3997711\\.1\\.99(\\.[0-9.]+) = "))) return "";
    return m[1];
  }

  static inline const std::string base_ = snmp_installation::skeleton_oid("server");
  snmp_installation snmp_;
  process* daemon_ = nullptr;
};

TEST_F(LargeWalk, EveryRowOnceInOrder) {
  std::string walk = snmp_.snmp("snmpbulkwalk", {"-Cr50", at(".2.1")});
  // Each line: column, row, and for the first column the row's own number as its value.
  std::regex line("\\.1\\.3\\.6\\.1\\.4\\.1\\.3997711\\.1\\.99\\.2\\.1\\.([0-9]+)\\.([0-9]+) = ([^\\n]*)");
  int column = 1;
  int expected_row = 1;
  int lines = 0;
  for (std::sregex_iterator it(walk.begin(), walk.end(), line), end; it != end; ++it, ++lines) {
    int c = std::stoi((*it)[1]);
    int r = std::stoi((*it)[2]);
    if (expected_row > rows) {
      ++column;
      expected_row = 1;
    }
    ASSERT_EQ(c, column) << "answer " << lines + 1 << ": " << (*it)[0];
    ASSERT_EQ(r, expected_row) << "answer " << lines + 1 << ": " << (*it)[0];
    if (c == 1) {
      ASSERT_EQ((*it)[3], "INTEGER: " + std::to_string(r)) << (*it)[0];
    }
    ++expected_row;
  }
  EXPECT_EQ(lines, 3 * rows) << walk.substr(walk.size() > 2000 ? walk.size() - 2000 : 0);
}

TEST_F(LargeWalk, RowsThatGoOrComeAreSeenByTheNextRequest) {
  EXPECT_EQ(next_after(".2.1.1.14999"), ".2.1.1.15000");
  std::filesystem::remove(registry("entry.15000"));
  EXPECT_EQ(next_after(".2.1.1.14999"), ".2.1.1.15001");
  // A listing kept a while (its directory settled) still sees the next change at once.
  std::this_thread::sleep_for(3500ms);
  EXPECT_EQ(next_after(".2.1.1.14999"), ".2.1.1.15001");
  std::filesystem::copy_file(registry("entry.20000"), registry("entry.20001"));
  EXPECT_EQ(next_after(".2.1.1.20000"), ".2.1.1.20001");
  std::filesystem::copy_file(registry("entry.14999"), registry("entry.15000"));
  EXPECT_EQ(next_after(".2.1.1.14999"), ".2.1.1.15000");
}

}  // namespace
