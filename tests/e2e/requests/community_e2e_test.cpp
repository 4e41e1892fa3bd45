// Both builds' community search over the installation's "/etc/netmgt/snmpd.comm", proved
// by the platform's getone against Debian's snmpd, and a value read with the community kept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "agentlib/community.h"
#include "tests/e2e/harness/snmp_installation.h"

namespace {

using tvk::test::snmp_installation;

std::string found(char* (*search)()) {
  std::unique_ptr<char, decltype(&std::free)> c(search(), &std::free);
  return c ? c.get() : "<none>";
}

TEST(CommunitySearch, FindsWhatTheSnmpDaemonGrants) {
  snmp_installation snmp;
  const auto& v = snmp.values();
  setenv("TVK_SNMP_ADDR", (v.address + ":" + std::to_string(v.snmp_port)).c_str(), 1);
  struct row {
    const char* what;
    std::string file;  // "" keeps the file tools/snmpconf wrote
    std::string common;
    std::string foundation;
  };
  const row rows[] = {
      {"the installation's file", "", v.read_community, v.write_community},
      {"a refused local entry, then a remote one",
       "ip " + v.read_community + " 10.1.2.3 READ\nip refused 127.0.0.1 WRITE\n", v.read_community,
       v.read_community},
      {"only entries that do not count",
       "ip " + v.write_community + " 127.0.0.1 none\nipx " + v.read_community + " 127.0.0.1 READ\n# ip " +
           v.read_community + " 127.0.0.1 READ\n",
       "<none>", "<none>"},
  };
  for (const auto& r : rows) {
    if (!r.file.empty()) {
      ASSERT_TRUE(snmp.write("/etc/netmgt/snmpd.comm", r.file));
    }
    reset_community_search();
    EXPECT_EQ(found(find_community_common), r.common) << r.what;
    EXPECT_EQ(found(find_community_foundation), r.foundation) << r.what;
  }
  // The readers search once and keep what they found.
  ASSERT_TRUE(snmp.write("/etc/netmgt/snmpd.comm", "ip " + v.read_community + " 127.0.0.1 READ\n"));
  reset_community_search();
  char text[504];
  ASSERT_EQ(snmp_get_text("1.3.6.1.2.1.1.6.0", text), 0);
  EXPECT_STREQ(text, "demo installation\n");
  int number = -1;
  ASSERT_EQ(snmp_get_int("1.3.6.1.2.1.4.1.0", &number), 0);  // ipForwarding: 1 or 2
  EXPECT_TRUE(number == 1 || number == 2) << number;
  EXPECT_EQ(snmp_get_int("1.3.6.1.2.1.1.99.0", &number), -1);
  reset_community_search();
  unsetenv("TVK_SNMP_ADDR");
}

}  // namespace
