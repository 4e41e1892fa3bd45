// The simulated adapters of "/dev/nic": every key into its field, sections that change one
// of this machine's interfaces, and damaged files, which leave this machine's adapters alone.
#include "platform/net/simulated.h"

#include <gtest/gtest.h>

#include "platform/net/netcfg.h"
#include "tests/platform/net/net_fixture.h"

namespace tvk {
namespace {

using test::describe;

// Feeds description texts to net_apply_state and compares the resulting adapters, or the refusal,
// with what is expected. The first tests work on lists in memory: an empty one, where a section
// creates a simulated adapter, or one holding a real interface, which a section of the same name
// changes. The load tests go through net_load, which joins a made-up machine tree with the
// description file under the test root. In both ways a refusal is reported by line, and net_load
// then returns the machine's adapters as if no description existed.
TEST(SimulatedTest, every_key_reaches_its_field) {
  // The values differ from field to field almost throughout, so that a key stored in the wrong
  // place shows. Decimal and hexadecimal numbers, quoted and bare texts and trailing comments all
  // occur.
  const char* text =
      "# a team member\n"
      "[adapter net0]\n"
      "ifindex = 11\n"
      "driver = e1008g12\n"
      "role = standby\n"
      "sibling = net1\n"
      "using-backup = yes\n"
      "slot = 3\n"
      "port = 2\n"
      "io = 0x2000\n"
      "memory = 0xFEA00000\n"
      "irq = 10\n"
      "dma = 5\n"
      "mac = 00:50:8B:A0:00:10\n"
      "ipv4 = 10.20.0.5\n"
      "netmask = 255.255.255.0\n"
      "condition = 4\n"
      "status = 3\n"
      "duplex = half\n"
      "speed = 100\n"
      "good-transmits = 1\ngood-receives = 2\nbad-transmits = 3\nbad-receives = 4\n"
      "alignment-errors = 5\nfcs-errors = 6\nsingle-collisions = 7\nmultiple-collisions = 8\n"
      "deferred-transmissions = 9\nlate-collisions = 10\nexcessive-collisions = 11\n"
      "mac-transmit-errors = 12\ncarrier-sense-errors = 13\nframe-too-longs = 14\n"
      "mac-receive-errors = 4294967295\n"
      "in-octets = 100\n"
      "out-octets = 200\n"
      "board = \"Quenro NC7170 \\\"Dual\\\" Port\"   # quoted, with escapes\n"
      "description = plain words\n"
      "part = 011-1234\n"
      "location = PCI slot 3\n"
      "errno-706 = EFAULT\nerrno-634 = 5\nerrno-60 = 0\nerrno-query = ENXIO\n"
      "device-absent = no\n";
  net_adapters adapters;
  std::string reason;
  ASSERT_EQ(net_apply_state(text, &adapters, &reason), 0) << reason;
  ASSERT_EQ(adapters.size(), 1u);
  // Fields not set below keep their defaults, and the parsed adapter has to agree in those as
  // well.
  net_adapter want;
  want.name = "net0";
  want.ifindex = 11;
  want.driver = "e1008g12";
  // No key gives the module or the unit. They come from the driver name, split before its trailing
  // digits: "e1008g12" gives "e1008g" and 12, while the digits inside the name stay in the module.
  want.module = "e1008g";
  want.unit = 12;
  want.role = net_role::standby;
  want.sibling = "net1";
  want.using_backup = true;
  want.slot = 3;
  want.port = 2;
  want.io = 0x2000;
  want.memory = 0xFEA00000;
  want.irq = 10;
  want.dma = 5;
  want.mac = {0x00, 0x50, 0x8B, 0xA0, 0x00, 0x10};
  want.ipv4 = "10.20.0.5";
  want.netmask = "255.255.255.0";
  want.condition = 4;
  want.status = 3;
  want.duplex = NET_DUPLEX_HALF;
  want.speed = 100;
  // The text numbers the counters from 1 in field order, so index i holds i + 1, up to 14 for
  // frame-too-longs. The last counter is set apart because it carries the largest 32-bit value.
  for (int i = 0; i < NET_COUNTERS - 1; ++i) want.counters[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(i + 1);
  want.counters[NET_MAC_RECEIVE_ERRORS] = 4294967295u;
  // No key of this name exists in the text; it follows from counters being given.
  want.counters_known = true;
  want.in_octets = 100;
  want.out_octets = 200;
  want.board = "Quenro NC7170 \"Dual\" Port";
  want.description = "plain words";
  want.part = "011-1234";
  want.location = "PCI slot 3";
  // In the order 706, 634, 60, query. A value may be a symbolic name or a number: EFAULT is 14 and
  // ENXIO is 6.
  want.request_errno = {14, 5, 0, 6};
  // Set because the list held no adapter called net0 before the call.
  want.simulated = true;
  EXPECT_EQ(describe(adapters[0]), describe(want));
}

// A driver name is split into module and unit only as far as no key gives them. "odd" has no
// trailing digits, so all of it is the module and the unit is 0. A module or unit key wins
// wherever it stands: in the last case unit 4 holds although "driver = tvne1" follows it.
TEST(SimulatedTest, driver_module_and_unit) {
  struct {
    const char* keys;
    const char* module;
    int unit;
  } cases[] = {
      {"driver = e1008g0\n", "e1008g", 0},
      {"driver = bcme7\n", "bcme", 7},
      {"driver = tvne3\nmodule = tvn\n", "tvn", 3},
      {"driver = odd\n", "odd", 0},
      {"module = tvne\nunit = 4\ndriver = tvne1\n", "tvne", 4},
  };
  for (const auto& c : cases) {
    // A fresh list for each case, since an adapter left from the case before would be changed
    // instead of created.
    net_adapters adapters;
    std::string reason;
    ASSERT_EQ(net_apply_state(std::string("[adapter net0]\n") + c.keys, &adapters, &reason), 0) << reason;
    EXPECT_EQ(adapters[0].module, c.module) << c.keys;
    EXPECT_EQ(adapters[0].unit, c.unit) << c.keys;
  }
}

TEST(SimulatedTest, a_section_of_a_real_interface_changes_only_its_keys) {
  net_adapter real;
  real.name = "eth0";
  real.ifindex = 4;
  real.driver = "virtio_net0";
  real.module = "virtio_net";
  real.condition = NET_LINK_UP;
  real.speed = 10000;
  // The section below finds this entry by its name, so no second eth0 is added and the driver,
  // speed and interface number stay.
  net_adapters adapters = {real};
  std::string reason;
  ASSERT_EQ(net_apply_state("[adapter eth0]\ncondition = 4\n[adapter net5]\nifindex = 14\n", &adapters, &reason), 0);
  ASSERT_EQ(adapters.size(), 2u);
  net_adapter changed = real;
  changed.condition = NET_LINK_LOST;
  EXPECT_EQ(describe(adapters[0]), describe(changed));
  EXPECT_TRUE(adapters[1].simulated);
  EXPECT_EQ(adapters[1].ifindex, 14);
}

// The number in a reason is the line of the text, counted from 1 with the section line included.
// The bounds lie close to the cases: 4294967296 is one more than 32 bits hold, and the long
// adapter name has 18 characters where 15 are allowed. In "a\x01z" the z also ends the hexadecimal
// escape, as it is no hexadecimal digit.
TEST(SimulatedTest, damaged_files_are_refused_with_the_line) {
  struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"[adapter net0]\nspede = 3\n", "line 2: unknown key 'spede'"},
      {"[adapter net0]\nifindex = eleven\n", "line 2: bad value of 'ifindex'"},
      {"[adapter net0]\nifindex = -2\n", "line 2: bad value of 'ifindex'"},
      {"[adapter net0]\nmac = 00:50:8B:A0:00\n", "line 2: bad value of 'mac'"},
      {"[adapter net0]\nmac = 00:50:8B:A0:00:10:20\n", "line 2: bad value of 'mac'"},
      {"[adapter net0]\nipv4 = 10.20.0\n", "line 2: bad value of 'ipv4'"},
      {"[adapter net0]\nrole = leader\n", "line 2: bad value of 'role'"},
      {"[adapter net0]\nusing-backup = maybe\n", "line 2: bad value of 'using-backup'"},
      {"[adapter net0]\nerrno-706 = ENOSUCH\n", "line 2: bad value of 'errno-706'"},
      {"[adapter net0]\nspeed = 4294967296\n", "line 2: bad value of 'speed'"},
      {"[adapter net0]\nboard = \"unterminated\n", "line 2: unterminated quote"},
      {"[adapter net0]\ndriver = e1000/0\n", "line 2: bad value of 'driver'"},
      {"[adapter]\n", "line 1: an adapter needs a name"},
      {"[adapter a_name_of_sixteen_]\n", "line 1: an adapter needs a name"},
      {"[team t0]\n", "line 1: a section other than [adapter NAME]"},
      {"[adapter net0]\n[adapter net0]\n", "line 2: adapter net0 given twice"},
      {"ifindex = 3\n", "line 1:"},               // an entry outside any section
      {"[adapter net0]\nboard = a\x01z\n", "line 2:"},  // a control character
  };
  for (const auto& c : cases) {
    net_adapters adapters;
    std::string reason;
    EXPECT_EQ(net_apply_state(c.text, &adapters, &reason), -1) << c.text;
    // Tests for a beginning only, so the last two cases fix the line number and leave the wording
    // open.
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.text << ": " << reason;
  }
}

class SimulatedLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.file("sys/class/net/eth0/ifindex", "4\n");
    tree_.file("sys/class/net/eth0/carrier", "1\n");
    // Creates the directory that the device link points to; without it the link would dangle.
    tree_.file("sys/devices/virtual/x/placeholder", "");
    // The target is relative to eth0's directory: three steps up lead to sys, then down to
    // devices/virtual/x.
    tree_.link("sys/class/net/eth0/device", "../../../devices/virtual/x");
  }
  net_adapters load(std::string* damage) { return net_load(tree_.machine(), damage); }

  test::test_root root_;
  test::machine_tree tree_;
};

TEST_F(SimulatedLoadTest, machine_and_simulated_adapters_in_interface_order) {
  // Together with eth0, which has number 4, the numbers are 2, 4 and 12, and net9 has none. File
  // order and name order both differ from the expected result.
  ASSERT_TRUE(test::write_file(root_ / NET_STATE_PATH,
                               "[adapter net9]\n[adapter net1]\nifindex = 12\n[adapter net0]\nifindex = 2\n"));
  // Not empty on purpose: a load without damage has to clear what the caller's string held.
  std::string damage = "stale";
  net_adapters got = load(&damage);
  EXPECT_EQ(damage, "");
  std::vector<std::string> names;
  for (const auto& a : got) names.push_back(a.name);
  // Without an interface number last.
  EXPECT_EQ(names, (std::vector<std::string>{"net0", "eth0", "net1", "net9"}));
}

TEST_F(SimulatedLoadTest, a_damaged_file_leaves_this_machines_adapters_unchanged) {
  // The section for eth0 is valid and comes before the bad line, so a reader that applied sections
  // as it went would already have changed eth0.
  ASSERT_TRUE(test::write_file(root_ / NET_STATE_PATH, "[adapter eth0]\ncondition = 4\n[adapter net0]\nspeed = fast\n"));
  std::string damage;
  net_adapters got = load(&damage);
  EXPECT_EQ(damage, "/dev/nic: line 4: bad value of 'speed'");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "eth0");
  // The link state from the tree's carrier file, not the condition of 4 in the refused text.
  EXPECT_EQ(got[0].condition, NET_LINK_UP);
  // No file: no simulated adapters and no complaint.
  std::filesystem::remove(root_ / NET_STATE_PATH);
  // damage still holds the message of the load before, so the empty string expected next shows
  // that it was cleared.
  EXPECT_EQ(load(&damage).size(), 1u);
  EXPECT_EQ(damage, "");
}

}  // namespace
}  // namespace tvk
