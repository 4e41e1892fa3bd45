// The SNMP daemon's interface rows of the simulated adapters: tools/snmpconf writes an
// ifIndex and an ifDescr override for each adapter of "/dev/nic" with an interface number,
// and none that would cover one of this machine's interfaces.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/process.h"
#include "tests/support/test_root.h"

namespace {

std::string machine_ifindex(const std::string& name) {
  std::ifstream in("/sys/class/net/" + name + "/ifindex");
  std::string n;
  std::getline(in, n);
  return n;
}

std::string overrides(const std::string& snmpd_conf) {
  std::istringstream in(snmpd_conf);
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("override ", 0) == 0) out += line + "\n";
  return out;
}

TEST(OverridesTest, interface_rows_of_the_simulated_adapters) {
  std::string lo = machine_ifindex("lo");
  ASSERT_FALSE(lo.empty()) << "no loopback interface on this machine";
  tvk::test::test_root root;
  ASSERT_TRUE(tvk::test::write_file(root / "/dev/nic",
                                    "[adapter net0]\nifindex = 11   # the team's primary\n"
                                    "[adapter net1]\ndriver = e1008g1\n"  // no number: no row
                                    "[adapter lo]\nifindex = 40\n"        // the machine's own
                                    "[adapter net3]\nifindex = " + lo + "\n"  // a number it uses
                                    "[adapter net4]\nifindex = x12\n"
                                    "[adapter net5]\n  ifindex=14\n"));
  int status = 0;
  std::string out = tvk::test::run_capture({tvk::test::source_dir() + "/tools/snmpconf", root.path(), "127.0.0.9"}, &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("adapter net3 of /dev/nic: interface number " + lo + " is this machine's; left out"),
            std::string::npos)
      << out;
  EXPECT_EQ(overrides(tvk::test::read_file(root / "/etc/snmp/snmpd.conf")),
            "override .1.3.6.1.2.1.2.2.1.1.11 integer 11\n"
            "override .1.3.6.1.2.1.2.2.1.2.11 octet_str \"net0\"\n"
            "override .1.3.6.1.2.1.2.2.1.1.14 integer 14\n"
            "override .1.3.6.1.2.1.2.2.1.2.14 octet_str \"net5\"\n");
}

TEST(OverridesTest, no_simulated_adapters_no_rows) {
  tvk::test::test_root root;
  int status = 0;
  tvk::test::run_capture({tvk::test::source_dir() + "/tools/snmpconf", root.path(), "127.0.0.9"}, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(overrides(tvk::test::read_file(root / "/etc/snmp/snmpd.conf")), "");
}

}  // namespace
