// The adapter table: interface numbers from the SNMP daemon's interface table, and the rows
// the build makes for teams, single adapters and the loopback, in its order.
#include "agents/nic/drivernic.h"

#include <string>

#include "agentlib/agent/runtime.h"
#include "agents/nic/iflogmap.h"
#include "agents/nic/ifphys.h"
#include "agents/nic/nic.h"
#include "tests/agents/nic/nic_fixture.h"
#include "tests/support/registry_values.h"
#include "tests/support/stderr_capture.h"

namespace {

using nic_test::row;
using tvk::test::value_int;
using tvk::test::value_raw;
using tvk::test::value_text;

class nic_table_build : public nic_test::nic_fixture {};

// The name is first turned into a key and then compared with the description. A match has to end
// where the key ends, except that an alias such as "net1:1" counts as its interface. The loopback
// is matched one way only: lo0 accepts "lo", but lo does not accept "lo0".
TEST(nic_interface_key, descriptions_name_the_key_exactly) {
  struct {
    const char* name;
    const char* descr;  // as getone prints it
    bool matches;
  } cases[] = {
      {"net1", "net1\n", true},
      {"net1", "net10\n", false},  // "net1" is not "net10"
      {"net1", "net1a\n", false},
      {"net1", "net1:1\n", true},
      {"net1", "net1", true},
      {"net1", "net\n", false},
      {"net_1", "net1\n", true},    // the first '_' goes
      {"e_1000_g0", "e1000_g0\n", true},
      {"lo0", "lo0\n", true},
      {"lo0", "lo\n", true},        // Linux's loopback
      {"lo0", "lo1\n", false},
      {"lo", "lo0\n", false},
      {"eth0", "eth0\n", true},
      {"", "net1\n", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(descr_matches(c.descr, interface_key(c.name)), c.matches) << c.name << " / " << c.descr;
}

TEST_F(nic_table_build, interface_numbers_from_the_interface_table) {
  adapters("[adapter net1]\n");
  interface_rows({{1, "lo"}, {3, "net10"}, {5, "net1"}, {6, "eth_0"}, {14, "late0"}, {15, "never0"}});
  // net10 stands before net1 in the table, so a comparison by prefix would return 3 for net1. The
  // highest number found is 14: never0 has a row at 15 and still gets -1, the same as eth9, which
  // has none.
  struct {
    const char* name;
    int number;
  } cases[] = {{"net1", 5}, {"net10", 3}, {"lo0", 1}, {"late0", 14}, {"never0", -1}, {"eth9", -1}};
  for (const auto& c : cases) EXPECT_EQ(interface_number(c.name), c.number) << c.name;
}

// The adapter exists, but without interface rows there is no answer to take its number from.
TEST_F(nic_table_build, no_snmp_answer_no_interface) {
  adapters("[adapter net1]\n");
  EXPECT_EQ(interface_number("net1"), -1);
}

TEST_F(nic_table_build, ip_device_that_does_not_answer_no_interface) {
  interface_rows({{5, "net1"}});
  // The interface table would give 5 for net1, so the -1 below is due to the failing device alone.
  ASSERT_TRUE(tvk::test::write_file(root_ / "/dev/ip", "[device]\nfail = yes\n"));
  tvk::test::stderr_capture err;
  EXPECT_EQ(interface_number("net1"), -1);
  EXPECT_NE(err.text().find("ioctl SIOCGIFCONF"), std::string::npos) << err.text();
}

// net0 and net1 name each other as siblings and share slot 3 without a port key, while net2 stands
// alone. The tests rely on the order of the sections, as the build goes through the adapters in
// that order.
const char* demo_team =
    "[adapter net0]\nifindex = 7\ndriver = e1008g0\nrole = primary\nsibling = net1\nslot = 3\nio = 0x2000\n"
    "mac = 00:50:8B:A0:00:10\nspeed = 1000\n"
    "[adapter net1]\nifindex = 8\ndriver = e1008g1\nrole = standby\nsibling = net0\nslot = 3\nio = 0x3000\n"
    "mac = 00:50:8B:A0:00:11\n"
    "[adapter net2]\nifindex = 9\ndriver = bcme0\nslot = 5\nmac = 00:0B:CD:5E:21:04\nspeed = 100\n";

TEST_F(nic_table_build, a_team_a_single_adapter_and_the_loopback) {
  adapters(demo_team);
  interface_rows({{1, "lo"}, {7, "net0"}, {8, "net1"}, {9, "net2"}});
  ASSERT_EQ(init({"-i"}), 0);
  // The loopback is added at the end without having a section, and every name is followed by a
  // blank, the last one too.
  EXPECT_EQ(nic_table.device_list, "net0 net1 net2 lo0 ");
  EXPECT_EQ(nic_table.name_count, 4);
  // The table is indexed by interface number, not by position in the list: lo0 comes last in the
  // list but has slot 1.
  EXPECT_EQ(nic_table.adapter_name[1], "lo0");
  EXPECT_EQ(nic_table.adapter_name[7], "net0");
  EXPECT_EQ(adapter_slot("net1"), 8);
  EXPECT_EQ(adapter_slot("net5"), -1);
  EXPECT_EQ(nic_table.primary_answer[7], 1);
  EXPECT_EQ(nic_table.primary_answer[8], 0);
  // Partners are kept as interface numbers and point at each other; -1 stands for no partner, as 0
  // is an index too.
  EXPECT_EQ(nic_table.failover_partner[7], 8);
  EXPECT_EQ(nic_table.failover_partner[8], 7);
  EXPECT_EQ(nic_table.failover_partner[9], -1);
  EXPECT_EQ(nic_table.driver_kind[7], 4);
  EXPECT_EQ(nic_table.driver_kind[9], 5);

  for (int n : {7, 8, 9}) EXPECT_NE(row("nic/ifphys." + std::to_string(n)), nullptr) << n;
  EXPECT_EQ(value_int(row("nic/ifphys.7"), "tvkNicIfPhysAdapterRole"), 2);
  EXPECT_EQ(value_int(row("nic/ifphys.8"), "tvkNicIfPhysAdapterRole"), 3);
  // A single adapter gets the same role as the primary of a team, so the role alone does not tell
  // whether there is a standby.
  EXPECT_EQ(value_int(row("nic/ifphys.9"), "tvkNicIfPhysAdapterRole"), 2);
  // The two ports of one board by their I/O addresses.
  EXPECT_EQ(value_int(row("nic/ifphys.7"), "tvkNicIfPhysAdapterPort"), 1);
  EXPECT_EQ(value_int(row("nic/ifphys.8"), "tvkNicIfPhysAdapterPort"), 2);

  // The team's row carries the number of its primary, 7.
  OBJECT_T* team = row("nic/iflogmap.7");
  ASSERT_NE(team, nullptr);
  EXPECT_EQ(value_text(team, "tvkNicIfLogMapDescription"), "FailOver");
  EXPECT_EQ(value_int(team, "tvkNicIfLogMapGroupType"), 4);
  EXPECT_EQ(value_int(team, "tvkNicIfLogMapAdapterCount"), 2);
  EXPECT_EQ(value_int(team, "tvkNicIfLogMapAdapterOKCount"), 2);
  // One byte per member, holding its interface number, with the primary first.
  EXPECT_EQ(value_raw(team, "tvkNicIfLogMapPhysicalAdapters"), (std::vector<uint8_t>{7, 8}));
  EXPECT_EQ(value_raw(team, "tvkNicIfLogMapMACAddress"), (std::vector<uint8_t>{0x00, 0x50, 0x8B, 0xA0, 0x00, 0x10}));
  // Four bytes with the lowest first, unlike the member list above, where a number takes a single
  // byte.
  EXPECT_EQ(value_raw(team, "tvkNicIfLogMapIfNumber"), (std::vector<uint8_t>{7, 0, 0, 0}));
  EXPECT_EQ(value_int(team, "tvkNicIfLogMapSwitchoverMode"), 4);
  // The adapter file gives the speed in millions: 1000 becomes 1000000000 here, and the 100 of
  // net2 becomes 100000000.
  EXPECT_EQ(value_int(team, "tvkNicIfLogMapSpeed"), 1000000000);
  EXPECT_EQ(row("nic/iflogmap.8"), nullptr) << "a standby has no logical row of its own";

  OBJECT_T* single = row("nic/iflogmap.9");
  ASSERT_NE(single, nullptr);
  // A single adapter goes without a description; the text is given to teams and the loopback.
  EXPECT_EQ(value_text(single, "tvkNicIfLogMapDescription"), "");
  EXPECT_EQ(value_int(single, "tvkNicIfLogMapGroupType"), 2);
  EXPECT_EQ(value_raw(single, "tvkNicIfLogMapPhysicalAdapters"), (std::vector<uint8_t>{9}));
  EXPECT_EQ(value_int(single, "tvkNicIfLogMapSwitchoverMode"), 2);
  EXPECT_EQ(value_int(single, "tvkNicIfLogMapSpeed"), 100000000);

  OBJECT_T* loop = row("nic/iflogmap.1");
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(value_text(loop, "tvkNicIfLogMapDescription"), "LoopBack");
  EXPECT_EQ(value_int(loop, "tvkNicIfLogMapGroupType"), 1);
  EXPECT_EQ(value_int(loop, "tvkNicIfLogMapAdapterCount"), 0);
  // Condition and status are 1 and not 2, because the loopback has no adapter whose state could be
  // judged.
  EXPECT_EQ(value_int(loop, "tvkNicIfLogMapCondition"), 1);
  EXPECT_EQ(value_int(loop, "tvkNicIfLogMapStatus"), 1);
  EXPECT_EQ(value_raw(loop, "tvkNicIfLogMapPhysicalAdapters"), std::vector<uint8_t>{});
  // The loopback has a logical row but no physical one.
  EXPECT_EQ(row("nic/ifphys.1"), nullptr);
}

TEST_F(nic_table_build, rows_that_the_build_order_leaves_out) {
  // net5 stands by before its primary (net6) exists; net3 names no sibling with "net" in its
  // name; big0's number has no slot.
  adapters(
      "[adapter net5]\nifindex = 5\ndriver = e1008g5\nrole = standby\nsibling = net6\n"
      "[adapter net6]\nifindex = 6\ndriver = e1008g6\nrole = primary\nsibling = net5\n"
      "[adapter net3]\nifindex = 3\ndriver = e1008g3\nrole = standby\nsibling = eth3\n"
      "[adapter eth3]\nifindex = 4\nrole = primary\nsibling = net3\n"
      "[adapter big0]\nifindex = 15\ndriver = bcme4\n");
  // All five adapters have an interface number here, so a row that is missing below is due to the
  // build's own rules and not to a failed lookup.
  interface_rows({{3, "net3"}, {4, "eth3"}, {5, "net5"}, {6, "net6"}, {15, "big0"}});
  ASSERT_EQ(init({"-i"}), 0);
  EXPECT_NE(row("nic/ifphys.5"), nullptr) << "the standby's own row is made";
  OBJECT_T* team = row("nic/iflogmap.6");
  ASSERT_NE(team, nullptr);
  // net5 comes first in the file, and when its turn comes the row of net6 it should join is not
  // there yet. The team is not completed later, so net6 is left with one member and the group type
  // of a single adapter.
  EXPECT_EQ(value_int(team, "tvkNicIfLogMapAdapterCount"), 1) << "but it joins no team";
  EXPECT_EQ(value_int(team, "tvkNicIfLogMapGroupType"), 2);
  // Taken as a standby whose sibling is not accepted, net3 gets no physical row, while its primary
  // eth3 does.
  EXPECT_EQ(row("nic/ifphys.3"), nullptr);
  EXPECT_NE(row("nic/ifphys.4"), nullptr);
  EXPECT_EQ(nic_table.failover_partner[3], -1) << "a sibling without \"net\" is none";
  // The rule looks at the sibling's name, so the link holds in one direction: eth3 finds net3, but
  // net3 does not find eth3.
  EXPECT_EQ(nic_table.failover_partner[4], 3);
  // Interface 15 lies one past the last slot, 14.
  EXPECT_EQ(row("nic/ifphys.15"), nullptr);
  EXPECT_EQ(adapter_slot("big0"), -1);
  // The six are the five adapters and lo0.
  EXPECT_EQ(nic_table.name_count, 6) << "counted, though without a slot";
}

TEST_F(nic_table_build, nothing_without_the_snmp_daemon_or_netinfo) {
  adapters(demo_team);
  // A missing daemon is no reason to refuse the start; the agent runs with its general rows alone.
  ASSERT_EQ(init({"-i"}), 0);
  for (const char* name : {"nic/ifphys.7", "nic/iflogmap.7", "nic/iflogmap.1"}) EXPECT_EQ(row(name), nullptr) << name;
  EXPECT_NE(row("nic/ifmapall"), nullptr);
  // With no logical rows there is nothing to lower the overall condition, so it stays at 2.
  EXPECT_EQ(value_int(row("nic/ifmapall"), "tvkNicIfLogMapOverallCondition"), 2);
}

}  // namespace
