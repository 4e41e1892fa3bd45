// This machine's adapters from a fixture tree of /sys and /proc/net/dev: which interfaces
// are adapters, and each value in its exact field.
#include "platform/net/machine.h"

#include <gtest/gtest.h>

#include "tests/platform/net/net_fixture.h"

namespace tvk {
namespace {

using test::describe;
using test::machine_tree;

// Relative to the top of the tree, with no leading slash, as machine_tree::link needs.
const std::string pci = "sys/devices/pci0000:00/";

// Two ports of an e1000e board in slot 7, a virtio adapter that is down, and the loopback.
void build_machine(const machine_tree& t) {
  for (const char* fn : {"0000:03:00.0", "0000:03:00.1"}) {
    std::string dev = pci + fn + "/";
    // Index 11 is the function digit, the last character of "0000:03:00.0".
    bool first = fn[11] == '0';
    t.file(dev + "irq", first ? "17\n" : "18\n");
    t.file(dev + "vendor", "0x8086\n");
    t.file(dev + "device", "0x10d3\n");
    // Each line is start, end and flags. The first port lists memory, an empty range and then I/O;
    // the second lists I/O before memory. The kind must therefore come from the flags, not from
    // the position of the line.
    t.file(dev + "resource", first ? "0x00000000fe800000 0x00000000fe81ffff 0x0000000000040200\n"
                                     "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
                                     "0x000000000000e000 0x000000000000e01f 0x0000000000040101\n"
                                   : "0x000000000000e020 0x000000000000e03f 0x0000000000040101\n"
                                     "0x00000000fe820000 0x00000000fe83ffff 0x0000000000040200\n");
    // The target is not created in the tree, so the link dangles. Only its last component, the
    // driver's name, can be used.
    t.link(dev + "driver", "../../../bus/pci/drivers/e1000e");
    t.link(dev + "subsystem", "../../../bus/pci");
  }
  std::string virt = pci + "0000:00:05.0/";
  t.file(virt + "irq", "11\n");
  t.file(virt + "vendor", "0x1af4\n");
  t.file(virt + "device", "0x1041\n");
  t.file(virt + "resource", "0x0000004000100000 0x000000400017ffff 0x0000000000140204\n");
  // The virtio device is a child of the PCI function. The interface links to the child, yet its
  // irq, memory and location are expected from the parent directory.
  t.link(virt + "virtio1/subsystem", "../../../../bus/virtio");
  t.link(virt + "virtio1/driver", "../../../../bus/virtio/drivers/virtio_net");
  // A slot address has no function digit, so 0000:03:00 covers both ports and each gets slot 7.
  t.file("sys/bus/pci/slots/7/address", "0000:03:00\n");
  // Matches no device in the tree, so no adapter may take slot 2.
  t.file("sys/bus/pci/slots/2/address", "0000:09:00\n");

  std::string n = "sys/class/net/";
  // The indexes 2, 5 and 3 differ from the order of creation here, so the expected order shows
  // that adapters are sorted by ifindex.
  t.file(n + "enp3s0/ifindex", "2\n");
  t.file(n + "enp3s0/address", "00:1b:21:3a:4c:5e\n");
  t.file(n + "enp3s0/carrier", "1\n");
  t.file(n + "enp3s0/operstate", "up\n");
  t.file(n + "enp3s0/duplex", "full\n");
  t.file(n + "enp3s0/speed", "1000\n");
  // Expected as port 2, one more than dev_port. For the other port, with dev_port 0, the expected
  // value is the default of net_adapter.
  t.file(n + "enp3s0/dev_port", "1\n");
  t.file(n + "enp3s0/statistics/tx_packets", "4294967306\n");  // wraps at 32 bits: 10
  t.file(n + "enp3s0/statistics/rx_packets", "20\n");
  t.file(n + "enp3s0/statistics/rx_errors", "2\n");
  t.file(n + "enp3s0/statistics/rx_crc_errors", "4\n");
  t.file(n + "enp3s0/statistics/collisions", "3\n");
  t.file(n + "enp3s0/statistics/tx_carrier_errors", "5\n");
  t.link(n + "enp3s0/device", "../../../devices/pci0000:00/0000:03:00.0");

  // This interface has no statistics files and no line in proc/net/dev, so its counters are
  // expected to stay unknown and its octets at their defaults.
  t.file(n + "enp3s0f1/ifindex", "5\n");
  t.file(n + "enp3s0f1/address", "00:1b:21:3a:4c:5f\n");
  t.file(n + "enp3s0f1/carrier", "0\n");
  t.file(n + "enp3s0f1/duplex", "half\n");
  t.file(n + "enp3s0f1/speed", "100\n");
  t.file(n + "enp3s0f1/dev_port", "0\n");
  t.link(n + "enp3s0f1/device", "../../../devices/pci0000:00/0000:03:00.1");

  // Down: sysfs refuses its carrier, duplex and speed (no files here), operstate says down.
  t.file(n + "eth1/ifindex", "3\n");
  t.file(n + "eth1/address", "52:54:00:12:34:56\n");
  t.file(n + "eth1/operstate", "down\n");
  t.link(n + "eth1/device", "../../../devices/pci0000:00/0000:00:05.0/virtio1");

  // The loopback has an index, an address and traffic but no device link, which is what keeps it
  // out of the result.
  t.file(n + "lo/ifindex", "1\n");
  t.file(n + "lo/address", "00:00:00:00:00:00\n");

  // Received bytes are the first number after the name and transmitted bytes the ninth. For enp3s0
  // these are 4294967396, which wraps to 4294967396 - 4294967296 = 100, and 777. The names are
  // padded with differing numbers of spaces.
  t.file("proc/net/dev",
         "Inter-|   Receive                                                |  Transmit\n"
         " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n"
         "    lo: 9000 90 0 0 0 0 0 0 9000 90 0 0 0 0 0 0\n"
         "enp3s0: 4294967396 20 2 0 0 0 0 0 777 10 0 0 0 0 0 0\n"
         "  eth1: 55 1 0 0 0 0 0 0 66 1 0 0 0 0 0 0\n");
}

// Sets only the fields that the tree gives a value to. The others keep the defaults of net_adapter
// and are compared too, so a changed default affects both sides. A name other than enp3s0 or eth1
// gets the values of enp3s0f1.
net_adapter expected(const std::string& name) {
  net_adapter a;
  a.name = name;
  if (name == "enp3s0") {
    a.ifindex = 2;
    // The module's name followed by the unit number. The second e1000e port becomes e1000e1, while
    // virtio_net starts its own count at 0.
    a.driver = "e1000e0";
    a.module = "e1000e";
    a.mac = {0x00, 0x1b, 0x21, 0x3a, 0x4c, 0x5e};
    a.slot = 7;
    a.port = 2;
    a.io = 0xe000;
    a.memory = 0xfe800000;
    a.irq = 17;
    a.condition = NET_LINK_UP;
    a.duplex = NET_DUPLEX_FULL;
    a.speed = 1000;
    a.counters[NET_GOOD_TRANSMITS] = 10;
    a.counters[NET_GOOD_RECEIVES] = 20;
    a.counters[NET_BAD_RECEIVES] = 2;
    a.counters[NET_FCS_ERRORS] = 4;
    a.counters[NET_SINGLE_COLLISIONS] = 3;
    a.counters[NET_CARRIER_SENSE_ERRORS] = 5;
    a.counters_known = true;
    a.in_octets = 100;  // 4294967396 wrapped
    a.out_octets = 777;
    a.location = "PCI 0000:03:00.0";
    a.description = "PCI network adapter 8086:10d3";
  } else if (name == "eth1") {
    a.ifindex = 3;
    a.driver = "virtio_net0";
    a.module = "virtio_net";
    a.mac = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
    a.memory = 0x4000100000;  // beyond 32 bits: the records leave it out
    a.irq = 11;
    // Without a carrier file, operstate "down" leads to the same condition as the carrier value 0
    // of enp3s0f1.
    a.condition = NET_LINK_LOST;
    a.in_octets = 55;
    a.out_octets = 66;
    a.location = "PCI 0000:00:05.0";
    a.description = "PCI network adapter 1af4:1041";
  } else {
    a.ifindex = 5;
    a.driver = "e1000e1";
    a.module = "e1000e";
    a.unit = 1;
    a.mac = {0x00, 0x1b, 0x21, 0x3a, 0x4c, 0x5f};
    a.slot = 7;
    a.io = 0xe020;
    a.memory = 0xfe820000;
    a.irq = 18;
    a.condition = NET_LINK_LOST;
    a.duplex = NET_DUPLEX_HALF;
    a.speed = 100;
    a.location = "PCI 0000:03:00.1";
    a.description = "PCI network adapter 8086:10d3";
  }
  return a;
}

TEST(MachineTest, adapters_are_the_interfaces_with_a_device) {
  machine_tree t;
  build_machine(t);
  net_adapters got = net_read_machine(t.machine());
  ASSERT_EQ(got.size(), 3u);
  // Interface order; the units count per driver in that order.
  const char* order[] = {"enp3s0", "eth1", "enp3s0f1"};
  // Comparing the text of all fields makes a failure show which one differs.
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(describe(got[i]), describe(expected(order[i])));
}

TEST(MachineTest, nothing_readable_gives_no_adapters) {
  machine_tree t;
  EXPECT_TRUE(net_read_machine(t.machine()).empty());
  t.file("sys/class/net/eth0/ifindex", "2\n");  // no device behind it
  EXPECT_TRUE(net_read_machine(t.machine()).empty());
}

TEST(MachineTest, an_adapter_off_pci_has_no_resources) {
  machine_tree t;
  // An empty file, written only so that the directory exists and the interface's device link
  // resolves.
  t.file("sys/devices/usb1/1-1/1-1:1.0/placeholder", "");
  t.link("sys/devices/usb1/1-1/1-1:1.0/driver", "../../../../bus/usb/drivers/r8152");
  t.file("sys/class/net/usb0/ifindex", "7\n");
  t.file("sys/class/net/usb0/carrier", "1\n");
  t.link("sys/class/net/usb0/device", "../../../devices/usb1/1-1/1-1:1.0");
  net_adapters got = net_read_machine(t.machine());
  ASSERT_EQ(got.size(), 1u);
  // The name r8152 with unit 0 appended.
  EXPECT_EQ(got[0].driver, "r81520");
  // NET_NONE marks a resource that the adapter does not have, as distinct from a real value of 0.
  EXPECT_EQ(got[0].slot, NET_NONE);
  EXPECT_EQ(got[0].irq, NET_NONE);
  EXPECT_EQ(got[0].io, NET_NONE);
  EXPECT_EQ(got[0].location, "");
  EXPECT_FALSE(got[0].counters_known);
}

}  // namespace
}  // namespace tvk
