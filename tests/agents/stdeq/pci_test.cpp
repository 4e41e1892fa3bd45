// The PCI BIOS access and the PCI scan on a simulated server: the BIOS32 directory in the
// firmware image, the PCI BIOS device "/dev/pcibios" with its configuration spaces and
// routing table, and the slot, function and range rows the scan makes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/files.h"
#include "agentlib/hw/smbios.h"
#include "agentlib/server/segment.h"
#include "agents/stdeq/boardid.h"
#include "agents/stdeq/eisa_slot.h"
#include "agents/stdeq/misc.h"
#include "agents/stdeq/pci_bios.h"
#include "agents/stdeq/pci_decode.h"
#include "agents/stdeq/pci_objects.h"
#include "agents/stdeq/pci_scan.h"
#include "agents/stdeq/reads.h"
#include "agents/stdeq/stdeq.h"
#include "tests/agents/stdeq/stdeq_fixture.h"
#include "tests/support/stderr_capture.h"

namespace {

using stdeq_test::value_int;
using stdeq_test::value_raw;
using stdeq_test::value_text;

// Appended to a firmware image to give it the BIOS32 directory that the PCI BIOS is found through.
const std::string bios32 = "[bios32]\n";

// 64 configuration bytes: ids, command, class (base, sub-class, interface), header type,
// then dwords at the offsets given.
std::string config(std::uint16_t vendor, std::uint16_t device, std::uint16_t command, int base, int sub,
                   int header, std::vector<std::pair<int, std::uint32_t>> dwords = {}, int interface = 0) {
  std::vector<std::uint8_t> c(PCI_CONFIG_SIZE, 0);
  // Stores a dword with its lowest byte first, as configuration space has it: 0x12298086 becomes
  // 86 80 29 12.
  auto put32 = [&](int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) c[static_cast<std::size_t>(at + i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  // The vendor takes the low half and the device the high half, so 0x8086 and 0x1229 give
  // 0x12298086.
  put32(0, static_cast<std::uint32_t>(device) << 16 | vendor);
  // Writes the whole dword, so the status half above the command stays zero.
  put32(4, command);
  c[9] = static_cast<std::uint8_t>(interface);
  c[10] = static_cast<std::uint8_t>(sub);
  c[11] = static_cast<std::uint8_t>(base);
  c[14] = static_cast<std::uint8_t>(header);
  // Applied last, so a dword given here overrides the fields set above. An offset may be at most
  // 60, or the write runs past the 64 bytes.
  for (auto [at, v] : dwords) put32(at, v);
  return stdeq_test::hex(c);
}

std::string function(const std::string& address, const std::string& bytes, const std::string& more = "") {
  return "[function " + address + "]\nconfig = " + bytes + "\n" + more;
}

// A routing entry: bus, device << 3, the slot.
std::string route(int bus, int device, int slot) {
  // The bytes not set below stay zero. The device sits in the upper five bits of its byte, so
  // device 5 is stored as 0x28.
  std::vector<std::uint8_t> e(16, 0);
  e[0] = static_cast<std::uint8_t>(bus);
  e[1] = static_cast<std::uint8_t>(device << 3);
  e[14] = static_cast<std::uint8_t>(slot);
  return "entry = " + stdeq_test::hex(e) + "\n";
}

// A bridge from the primary bus to secondary and subordinate buses.
std::string bridge(int primary, int secondary, int subordinate) {
  // Class 6, sub-class 4 and header type 1 mark a PCI-to-PCI bridge. The three bus numbers share
  // one dword, lowest byte first: bridge(0, 1, 1) stores 0x00010100.
  return config(0x8086, 0x244E, 7, 6, 4, 1,
                {{PCI_PRIMARY_BUS, static_cast<std::uint32_t>(primary | secondary << 8 | subordinate << 16)}});
}

// One line for each way a name is found: by vendor and device, by board id, by class with any
// sub-class, and for a special device. The board id TVK6030 answers to the subsystem dword
// 0x603052CB, where 52CB packs the letters TVK at five bits each and 6030 is the product.
const char* const database =
    "PCIBOARD 8086100e Gigabit Desktop Adapter\n"
    "BOARD TVK6030 Torvek 10/100 PCI Ethernet Adapter\n"
    "PCICLASS 01 ?? Mass Storage Controller\n"
    "PCISPECIAL 0E11A0F7 Hot Plug Controller\n";

class stdeq_pci : public stdeq_test::stdeq_fixture {
 protected:
  // The base fixture goes first because the board database is written under its root.
  void SetUp() override {
    stdeq_fixture::SetUp();
    ASSERT_TRUE(tvk::test::write_file(root_ / "/opt/torvek/server/etc/boards.txt", database));
    set_boardid_file("/opt/torvek/server/etc/boards.txt");
  }
  // The scan runs once and keeps its result, so it must be forgotten here or the next test's
  // readPciInfo() would make no rows. The base fixture is torn down last.
  void TearDown() override {
    free_smbios();
    forget_pci_info();
    stdeq_fixture::TearDown();
  }
  void pci(const std::string& state) { ASSERT_TRUE(tvk::test::write_file(root_ / "/dev/pcibios", state)); }
  // The scan stores its rows as files, so the directories must exist before readPciInfo() is
  // called.
  void objects() {
    stdeq_format_dir();
    make_dirs(stdeq_dir, 1);
  }
  bool exists(const std::string& name) { return stdeq_file_exists(name); }
  // The row as the agent keeps it, after its file was written.
  OBJECT_T* row(const std::string& name) {
    // A function that returns a value cannot use ASSERT, so a missing file is reported here and
    // the lookup still goes on.
    EXPECT_TRUE(exists(name)) << name;
    return stdeq_test::row("stdeq/" + name);
  }
};

// The PCI state does hold a function, so both failures come from the missing directory alone.
TEST_F(stdeq_pci, without_the_directory_both_operations_fail) {
  firmware(stdeq_test::bare_firmware);
  pci(function("0:0.0", config(0x8086, 0x2540, 6, 6, 0, 0)));
  std::uint32_t words[PCI_CONFIG_WORDS] = {};
  int count = 0;
  tvk::test::stderr_capture err;
  EXPECT_EQ(getRawPciCfg(0, 0, 0, words), 1);
  EXPECT_EQ(getIRQRoutingTbl(nullptr, &count), 1);
  std::string text = err.text();
  EXPECT_NE(text.find("PCIBiosDetect: Could not seek to memory address e0000 !"), std::string::npos);
  EXPECT_NE(text.find("getRawPciCfg: PCI Bios 32 support is not present."), std::string::npos);
  EXPECT_NE(text.find("getIRQRoutingTbl: PCI Bios 32 support is not present."), std::string::npos);
  // The words started as zero, so a failed read must itself have filled the whole buffer with
  // ones, the value a bus gives for an absent device.
  for (std::uint32_t w : words) EXPECT_EQ(w, 0xFFFFFFFFu);
}

TEST_F(stdeq_pci, configuration_reads) {
  struct row {
    const char* what;
    std::string firmware, state;
    bool ports;
    int result;
    const char* message;  // "" none
  };
  const std::string present = function("0:3.0", config(0x8086, 0x1229, 7, 2, 0, 0, {{0x3C, 0x0B}}));
  const std::vector<row> rows = {
      {"a function", bios32, present, true, 0, ""},
      {"nothing there", bios32, function("0:4.0", config(0x8086, 0x1229, 7, 2, 0, 0)), true, 1, ""},
      {"a read the BIOS refuses", bios32, present + "status = 0x87\n", true, 1,
       "getRawPciCfg: failed to read bus 0, device 3, function 0, register 0."},
      {"no PCI BIOS behind the directory", bios32, "", true, 1,
       "getRawPciCfg: PCI Bios 32 service is not present."},
      {"no I/O privilege", bios32, present, false, 1, "getRawPciCfg: sysi86 call failed 1"},
      {"a directory whose code lies beyond memory", "[bios32]\naddress = 0xFFF00\n", present, true, 1,
       "getRawPciCfg: Could not read PCI Bios 32 code."},
  };
  // Every row sets up the firmware, the PCI BIOS state and the port device anew, so none depends
  // on what an earlier row removed.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    firmware(std::string(stdeq_test::bare_firmware) + r.firmware);
    if (r.state.empty())
      std::remove((root_ / "/dev/pcibios").c_str());
    else
      pci(r.state);
    if (r.ports) {
      ports("");
    } else {
      // Without the port device the process cannot get I/O privilege.
      std::remove((root_ / "/dev/port").c_str());
    }
    std::uint32_t words[PCI_CONFIG_WORDS] = {};
    tvk::test::stderr_capture err;
    EXPECT_EQ(getRawPciCfg(0, 3, 0, words), r.result);
    std::string text = err.text();
    // An empty message means that nothing at all may be printed, which is stricter than the search
    // in the other branch.
    if (*r.message == '\0') {
      EXPECT_EQ(text, "");
    } else {
      EXPECT_NE(text.find(r.message), std::string::npos) << text;
    }
    if (r.result == 0) {
      EXPECT_EQ(words[0], 0x12298086u);
      // Offset 0x3C divided by four is word 15, with the interrupt line in its lowest byte.
      EXPECT_EQ(words[15], 0x0Bu);
    } else {
      for (std::uint32_t w : words) EXPECT_EQ(w, 0xFFFFFFFFu);
    }
  }
}

TEST_F(stdeq_pci, routing_table_in_two_calls) {
  std::string table = "[routing]\n";
  for (int d = 1; d <= 5; ++d) table += route(0, d, d);
  pci(table);
  int count = 0;
  // The sizing call: no buffer and a count of zero. It returns 1 like a failure, but sets the
  // count to the number of entries to make room for.
  EXPECT_EQ(getIRQRoutingTbl(nullptr, &count), 1);
  EXPECT_EQ(count, 5);

  // Room for three of the five entries. The call must report the full count and copy nothing,
  // which the 0xAA filling shows.
  std::vector<std::uint8_t> small(3 * 16, 0xAA);
  count = 3;
  EXPECT_EQ(getIRQRoutingTbl(small.data(), &count), 1);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(small, std::vector<std::uint8_t>(3 * 16, 0xAA));

  std::vector<std::uint8_t> whole(5 * 16, 0xAA);
  count = 5;
  EXPECT_EQ(getIRQRoutingTbl(whole.data(), &count), 0);
  EXPECT_EQ(count, 5);
  // The last entry starts at byte 64. Its second byte holds device 5 as 40 and its byte 14 holds
  // the slot.
  EXPECT_EQ(whole[4 * 16 + 1], 5 << 3);
  EXPECT_EQ(whole[4 * 16 + 14], 5);

  tvk::test::stderr_capture err;
  // A count without a buffer contradicts itself and is refused with a message, unlike the sizing
  // call above.
  count = 2;
  EXPECT_EQ(getIRQRoutingTbl(nullptr, &count), 1);
  EXPECT_NE(err.text().find("getIRQRoutingTbl: non-zero numEntries (2) with a NULL pRoutingTable"),
            std::string::npos);
}

TEST_F(stdeq_pci, address_ranges) {
  struct row {
    const char* what;
    std::uint32_t bars[6];
    std::uint32_t rom;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  };
  // Bit 0 of a register marks I/O (type 2), otherwise it is memory (type 3); an enabled ROM is
  // type 4. Flag bits are removed from the base: 0xE001 gives 0xE000 and 0xFEBF0008 gives
  // 0xFEBF0000. A 64-bit register uses up the next one, so 0x10 makes no range of its own. A ROM
  // counts only with bit 0 set, and 0x7FF gives 0x400 because its low ten bits are dropped.
  const std::vector<row> rows = {
      {"I/O, an empty register, memory", {0xE001, 0, 0xFEBF0008, 0, 0, 0}, 0,
       {{0xE000, 2}, {0xFEBF0000, 3}}},
      {"nothing", {0, 0, 0, 0, 0, 0}, 0, {}},
      {"a 64-bit register and its upper half", {0xF0000004, 0x10, 0xD001, 0, 0, 0}, 0,
       {{0xF0000000, 3}, {0xD000, 2}}},
      {"an enabled ROM", {0, 0, 0, 0, 0, 0}, 0xFEB00001, {{0xFEB00000, 4}}},
      {"a disabled ROM", {0, 0, 0, 0, 0, 0}, 0xFEB00000, {}},
      {"every register and the ROM", {0x1001, 0x2001, 0x3001, 0x4001, 0x5001, 0x6001}, 0x7FF, {
           {0x1000, 2}, {0x2000, 2}, {0x3000, 2}, {0x4000, 2}, {0x5000, 2}, {0x6000, 2}, {0x400, 4}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    pci_range ranges[PCI_MAX_RANGES] = {};
    int n = decode_pci_bars(r.bars, r.rom, ranges);
    // The counts must agree before the loop, which uses n to index the expected ranges.
    ASSERT_EQ(n, static_cast<int>(r.ranges.size()));
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(ranges[i].base, r.ranges[static_cast<std::size_t>(i)].first);
      EXPECT_EQ(ranges[i].type, r.ranges[static_cast<std::size_t>(i)].second);
      // The registers alone do not tell how long a range is, so the size stays zero.
      EXPECT_EQ(ranges[i].size, 0u);
    }
  }
}

TEST_F(stdeq_pci, naming_and_class_descriptions) {
  struct row {
    const char* what;
    std::string config;
    int naming;
    const char* name;
    const char* description;
    int status;
  };
  // The name comes from the vendor and device, the subsystem board id or the class, and is "PCI
  // DEVICE" when none of these is in the database. The description depends on the class bytes
  // alone and is cut at 80 characters. With both the I/O and memory bits of the command off, the
  // description becomes "disabled" and the status 3, but the name is still found.
  const std::vector<row> rows = {
      {"class 0, sub-class 1", config(0x1234, 0x1111, 3, 0, 1, 0), 0, "PCI DEVICE",
       "Display controller - VGA compatible controller", 2},
      {"named by its ids", config(0x8086, 0x100E, 7, 2, 0, 0), 0, "Gigabit Desktop Adapter",
       "Network controller - Ethernet controller", 2},
      {"named by its subsystem board id", config(0x8086, 0x1229, 7, 2, 0, 0, {{PCI_SUBSYSTEM, 0x603052CB}}), 0,
       "Torvek 10/100 PCI Ethernet Adapter", "Network controller - Ethernet controller", 2},
      {"named by its class", config(0x1000, 0x0030, 7, 1, 0x80, 0), 0, "Mass Storage Controller",
       "Mass Storage controller - Other mass storage controller", 2},
      {"a special device", config(0x0E11, 0xA0F7, 7, 8, 4, 0), 1, "Hot Plug Controller",
       "Base system peripheral - PCI-Hot Plug controller", 2},
      {"a sub-class the table lacks", config(0x1234, 0x2222, 1, 7, 0x42, 0), 0, "PCI DEVICE",
       "Simple communication controller - Unknown Sub-class", 2},
      {"a class beyond the table", config(0x1234, 0x3333, 1, 0x20, 0, 0), 0, "PCI DEVICE",
       "Device base class unknown", 2},
      {"the longest names, cut to the field", config(0x1234, 0x4444, 2, 0x11, 0x80, 0), 0, "PCI DEVICE",
       "Data acquisition and signal processing controllers - Other Data Acquistion and s", 2},
      {"neither I/O nor memory on", config(0x8086, 0x100E, 0, 2, 0, 0), 0, "Gigabit Desktop Adapter", "disabled", 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    pci_device_record record;
    record.has_config = true;
    record.naming = static_cast<std::uint8_t>(r.naming);
    std::vector<std::uint8_t> bytes;
    // Each byte is two hex digits and a separator, hence the step of three. The bound lets the
    // last byte through without a separator after it.
    for (std::size_t i = 0; i + 2 <= r.config.size(); i += 3)
      bytes.push_back(static_cast<std::uint8_t>(std::stoi(r.config.substr(i, 2), nullptr, 16)));
    std::memcpy(record.config, bytes.data(), PCI_CONFIG_SIZE);
    EXPECT_EQ(decodeRawPciInfo(&record), 0);
    EXPECT_STREQ(record.name, r.name);
    EXPECT_STREQ(record.class_text, r.description);
    EXPECT_EQ(std::strlen(record.class_text), std::strlen(r.description));
    EXPECT_EQ(record.status, r.status);
  }
}

// The demo's shapes in one walk: an empty slot, a device behind a bridge with a routing
// entry, one behind a bridge without, a disabled device, a multi-function device, and a
// slot number the EISA claim table has no place for.
TEST_F(stdeq_pci, walk_and_rows) {
  // The slot structure (type 9) carries slot id 1, the same number that the routing table gives
  // device 3 on bus 0. That match is what puts the slot's width, type and speeds into the row
  // pcislot.0.3.
  firmware(std::string(stdeq_test::bare_firmware) + bios32 + "[smbios]\n" +
           "[structure]\ntype = 9\ndata = 01 12 06 04 04 u16:1 0c 00\nstring = \"PCI-X 1\"\n"
           "[structure]\ntype = 192\ndata = 00 01 u32:0x00000003\n[structure]\ntype = 127\n");
  // Drops any table found earlier, so that the search reads the firmware written just above.
  free_smbios();
  find_smbios();
  // Device 7 has header type 0x80, the multi-function bit, and device 8 does not, so only 0:7.1 is
  // looked at and 0:8.1 is passed over. Device 4 has a routing entry but no function, which makes
  // it an empty slot. Bridge 5 has a routing entry and bridge 6 has none.
  pci(function("0:0.0", config(0x8086, 0x2540, 6, 6, 0, 0)) +
      function("0:3.0", config(0x8086, 0x100E, 7, 2, 0, 0, {{0x10, 0xE001}, {0x18, 0xFEBF0000}, {0x3C, 10}})) +
      function("0:5.0", bridge(0, 1, 1)) + function("0:6.0", bridge(0, 2, 2)) +
      function("0:7.0", config(0x8086, 0x2446, 0, 7, 3, 0x80, {{0x10, 0xE301}})) +
      function("0:7.1", config(0x8086, 0x2447, 1, 7, 0, 0)) +
      function("0:8.0", config(0x8086, 0x2448, 1, 7, 0, 0)) +
      function("0:8.1", config(0x8086, 0x2449, 1, 7, 0, 0)) +
      function("1:0.0", config(0x1000, 0x0030, 7, 1, 0, 0)) +
      function("2:4.0", config(0x1000, 0x0031, 7, 1, 0, 0)) +
      "[routing]\n" + route(0, 0, 0) + route(0, 3, 1) + route(0, 4, 2) + route(0, 5, 3) + route(0, 8, 20));
  objects();
  // The segment must exist before the scan, which leaves its list of buses there.
  ASSERT_EQ(segment_setup({.eisa_unavailable = -1, .system_id_status = -1, .system_board_id = {}}), 0);
  ASSERT_EQ(readPciInfo(), 0);

  OBJECT_T* nic = row("pcislot.0.3");
  EXPECT_EQ(value_int(nic, "tvkSePciPhysSlot"), 1);
  EXPECT_EQ(value_text(nic, "tvkSePciSlotBoardName"), "Gigabit Desktop Adapter");
  EXPECT_EQ(value_int(nic, "tvkSePciSlotSpeed"), 5);
  EXPECT_EQ(value_int(nic, "tvkSePciSlotWidth"), 4);
  EXPECT_EQ(value_int(nic, "tvkSePciSlotType"), 5);
  EXPECT_EQ(value_int(nic, "tvkSePciMaxSlotSpeed"), 66);
  EXPECT_EQ(value_int(nic, "tvkSePciXMaxSlotSpeed"), 133);
  EXPECT_EQ(value_int(nic, "tvkSePciSlotExtendedInfo"), 3);
  EXPECT_EQ(value_int(nic, "tvkSePciSlotCurrentMode"), 2);
  OBJECT_T* function_row = row("pcifunc.0.3.0");
  EXPECT_EQ(value_int(function_row, "tvkSePciFunctVendorID"), 0x8086);
  EXPECT_EQ(value_int(function_row, "tvkSePciFunctIntLine"), 10);
  // The third byte is the base class, 2 for a network controller.
  EXPECT_EQ(value_raw(function_row, "tvkSePciFunctClassCode"), (std::vector<std::uint8_t>{0, 0, 2, 'N'}));
  // The registers at 0x10 and 0x18 are in use and the one between them is zero. Ranges are
  // numbered without a gap, so the memory range is number 1, not 2.
  EXPECT_EQ(value_int(row("pcimem.0.3.0.0"), "tvkSePciMemoryBaseAddr"), 0xE000);
  EXPECT_EQ(value_int(row("pcimem.0.3.0.0"), "tvkSePciMemoryType"), 2);
  // The attribute is a signed 32-bit integer and this address lies above its positive range, so it
  // reads back negative and the expected value needs the same cast.
  EXPECT_EQ(value_int(row("pcimem.0.3.0.1"), "tvkSePciMemoryBaseAddr"), static_cast<std::int32_t>(0xFEBF0000));
  EXPECT_EQ(value_int(row("pcimem.0.3.0.1"), "tvkSePciMemoryType"), 3);

  // An empty slot still gets a slot row, with its physical number from the routing table and the
  // subsystem id filled with 0xFF, but no function row.
  OBJECT_T* empty = row("pcislot.0.4");
  EXPECT_EQ(value_text(empty, "tvkSePciSlotBoardName"), "(Empty)");
  EXPECT_EQ(value_raw(empty, "tvkSePciSlotSubSystemID"), std::vector<std::uint8_t>(7, 0xFF));
  EXPECT_EQ(value_int(empty, "tvkSePciPhysSlot"), 2);
  EXPECT_EQ(value_int(empty, "tvkSePciSlotWidth"), 2);
  EXPECT_FALSE(exists("pcifunc.0.4.0"));

  // The device on bus 1 takes slot 3 from the bridge it sits behind, 0:5.0. Bridge 0:6.0 has no
  // routing entry, so it and the device behind it on bus 2 get slot 0.
  EXPECT_EQ(value_int(row("pcislot.1.0"), "tvkSePciPhysSlot"), 3);
  EXPECT_EQ(value_int(row("pcislot.0.6"), "tvkSePciPhysSlot"), 0);
  EXPECT_EQ(value_int(row("pcislot.2.4"), "tvkSePciPhysSlot"), 0);
  // The bridge's configuration has zero at 0x3C, and the row shows 255 for it.
  EXPECT_EQ(value_int(row("pcifunc.0.5.0"), "tvkSePciFunctIntLine"), 255);

  // A disabled function keeps its row, but the vendor is stored as 0 and its register 0xE301 makes
  // no range. The next function of the same device is still scanned.
  OBJECT_T* off = row("pcifunc.0.7.0");
  EXPECT_EQ(value_int(off, "tvkSePciFunctDevStatus"), 3);
  EXPECT_EQ(value_text(off, "tvkSePciFunctClassDescription"), "disabled");
  EXPECT_EQ(value_int(off, "tvkSePciFunctVendorID"), 0);
  EXPECT_FALSE(exists("pcimem.0.7.0.0"));
  EXPECT_TRUE(exists("pcifunc.0.7.1"));
  EXPECT_FALSE(exists("pcifunc.0.8.1"));

  ASSERT_NE(segment, nullptr);
  EXPECT_EQ(std::vector<int>(segment->pci_bus, segment->pci_bus + segment->pci_bus_count),
            (std::vector<int>{0, 1, 2}));
  // Physical slots 1 and 3 hold devices and are claimed, which makes ReadSlotInfo() treat such a
  // slot as absent. Slot 0 is not claimed, although the routing table names it.
  EXPECT_EQ(pci_claim_flag, 1);
  EXPECT_EQ(pci_claimed_slots[1], 1);
  EXPECT_EQ(pci_claimed_slots[3], 1);
  EXPECT_EQ(pci_claimed_slots[0], 0);
  // Runs once.
  std::remove(stdeq_file("pcislot.0.3").c_str());
  EXPECT_EQ(readPciInfo(), 0);
  EXPECT_FALSE(exists("pcislot.0.3"));
}

TEST_F(stdeq_pci, without_slot_information_nothing_is_made) {
  pci(function("0:0.0", config(0x8086, 0x2540, 6, 6, 0, 0)));
  objects();
  // A machine without slot information is no error: the scan succeeds, makes no rows and claims no
  // slots.
  EXPECT_EQ(readPciInfo(), 0);
  EXPECT_FALSE(exists("pcislot.0.0"));
  EXPECT_EQ(pci_claim_flag, 0);
}

// A board of the maker behind a bridge stands for the bridge; its bus is hidden.
TEST_F(stdeq_pci, known_board_behind_a_bridge) {
  // Both functions on bus 1 have the ids of a known board; the second also has a subsystem id.
  // Only the bridge's device has a routing entry, slot 4.
  pci(function("0:5.0", bridge(0, 1, 1)) + function("1:2.0", config(0x0E11, 0xAE20, 7, 1, 4, 0)) +
      function("1:3.0", config(0x0E11, 0xAE20, 7, 1, 4, 0, {{PCI_SUBSYSTEM, 0x12345678}})) +
      "[routing]\n" + route(0, 5, 4));
  objects();
  ASSERT_EQ(readPciInfo(), 0);
  // The bridge's own device id is 0x244E, so 0xAE20 here shows that the board has taken its place.
  EXPECT_EQ(value_int(row("pcifunc.0.5.0"), "tvkSePciFunctDeviceID"), 0xAE20);
  EXPECT_EQ(value_text(row("pcifunc.0.5.0"), "tvkSePciFunctClassDescription"),
            "Mass Storage controller - RAID controller");
  EXPECT_EQ(value_int(row("pcifunc.0.5.2"), "tvkSePciFunctDeviceID"), 0xAE20);
  EXPECT_EQ(value_int(row("pcislot.0.5"), "tvkSePciPhysSlot"), 4);
  EXPECT_FALSE(exists("pcislot.1.2"));
}

TEST_F(stdeq_pci, slot_table_of_an_eisa_machine) {
  // The system board TVK0710 and its "PCI" "MAP" function (last, with free-form data).
  auto map = [](const std::string& free_form) {
    // The second record places the free-form data at byte 115: 4 id bytes, 30 zeros, the flag
    // byte, 11 characters of text and 69 zeros. The length byte is therefore at 115 and the
    // entries begin at 116.
    return "[eisa-slot 0]\nfunctions = 2\nid = 52 CB 07 10\n"
           "[eisa-function 0.0]\nrecord = 52 CB 07 10 00*30 01 \"SYS\"\n"
           "[eisa-function 0.1]\nrecord = 52 CB 07 10 00*30 41 \"OTH,PCI;MAP\" 00*69 " + free_form + "\n";
  };
  // A length of 6 holds two entries of three bytes: slot, bus, and device shifted left by three.
  // 0D 00 30 is slot 13, bus 0, device 6; 0E 01 08 is slot 14, bus 1, device 1.
  rom(map("06 0D 00 30 0E 01 08"));
  std::vector<pci_slot_entry> entries;
  ASSERT_EQ(build_slot_table_from_eisa(1, &entries), 0);
  // Two entries come before those of the record, for slot 11 and for device 7, so the record's own
  // start at index 2.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].slot, 11u);
  EXPECT_EQ(entries[1].device, 7u);
  EXPECT_EQ(entries[2].slot, 13u);
  EXPECT_EQ(entries[2].device, 6u);
  EXPECT_EQ(entries[3].bus, 1u);
  EXPECT_EQ(entries[3].device, 1u);

  // A length byte beyond the record: the entries end with it.
  rom(map("FF"));
  ASSERT_EQ(build_slot_table_from_eisa(1, &entries), 0);
  // The length claims 255 bytes, but only whole entries between byte 116 and the end of the record
  // count, after the same two leading ones.
  EXPECT_EQ(entries.size(), 2u + (EISA_FUNCTION_RECORD_SIZE - 116) / 3);

  // With 0 as the first argument the call succeeds and empties the list, which still held the
  // entries of the call before.
  EXPECT_EQ(build_slot_table_from_eisa(0, &entries), 0);
  EXPECT_TRUE(entries.empty());
  // With no EISA data in the ROM the same request fails instead of giving an empty table.
  rom("");
  tvk::test::stderr_capture err;
  EXPECT_NE(build_slot_table_from_eisa(1, &entries), 0);
}

}  // namespace
