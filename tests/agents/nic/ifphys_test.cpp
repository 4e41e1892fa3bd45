// The physical adapter rows: the record's layout in its file, the defaults and resources of
// a new row, the refresh from the management driver per driver kind and failure, and the
// port pass.
#include "agents/nic/ifphys.h"

#include <cstring>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/queue.h"
#include "agents/nic/driverdata.h"
#include "agents/nic/drivernic.h"
#include "agents/nic/nic.h"
#include "platform/dev/le.h"
#include "tests/agents/nic/nic_fixture.h"
#include "tests/support/registry_values.h"
#include "tests/support/stderr_capture.h"

namespace {

using nic_test::file_row;
using nic_test::row;
using tvk::test::value_int;
using tvk::test::value_raw;
using tvk::test::value_text;

// Each test drives the agent from start to finish: the state file describes the simulated adapter,
// the SNMP answers give it a number, and init builds the rows that the tests read. A later refresh
// works on the row already in the list, so a test may change the state file in between and see
// what the same row makes of it.
class nic_phys : public nic_test::nic_fixture {
 protected:
  // One adapter, interface number 5, with these keys, and the agent started on it.
  void start_with(const std::string& keys) {
    // The keys land in net5's own section because they are appended after its last line. Each key
    // needs its own newline, as several callers join more than one.
    adapters("[adapter net5]\nifindex = 5\nmac = 00:50:8B:A0:00:05\n" + keys);
    // The number comes from the SNMP interface table, where 5 goes with the name net5; the row's
    // name "nic/ifphys.5" ends in it.
    interface_rows({{5, "net5"}});
    ASSERT_EQ(init({"-i"}), 0);
    ASSERT_NE(row("nic/ifphys.5"), nullptr);
  }
  // The row is looked up anew at each call, so no pointer is held across the agent_cleanup and
  // restart that some tests do.
  OBJECT_T* adapter() { return row("nic/ifphys.5"); }
  // The result is that of refresh_driver_data; the device name it may fill in is dropped here.
  int refresh() {
    std::string device;
    return refresh_driver_data("net5", adapter(), &device);
  }
};

// The keys give distinct values to most fields, so a field written at a wrong offset shows up as a
// wrong number rather than as another default.
TEST_F(nic_phys, the_record_in_its_file) {
  start_with("driver = e1008g0\nslot = 3\nio = 0x2000\nirq = 10\nmemory = 0xFEA00000\nduplex = full\n"
             "speed = 1000\ngood-receives = 290311\nin-octets = 187226108\nout-octets = 41983020\n"
             "location = \"PCI slot 3\"\npart = \"402110-001\"\n");
  std::string bytes = tvk::test::read_file(nic_file("ifphys.5"));
  // A header of 252 bytes, 35 items of 80 bytes and 706 bytes of data make 3758 in all, so the
  // data starts at byte 3052. A change to any of the three sizes breaks files already written.
  ASSERT_EQ(bytes.size(), 252u + 80u * 35u + 706u);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data()) + 252 + 80 * 35;
  struct {
    int offset;
    uint32_t value;
  } words[] = {{0, 5},  {4, 5},  {68, 2},  {78, 3},  {82, 0x2000}, {86, 10}, {94, 0xFEA00000},
               {98, 1}, {102, 3}, {106, 2}, {118, 1}, {126, 290311}, {694, 1000000000u},
               {698, 187226108}, {702, 41983020}};
  // The fields are packed without padding: the six bytes of the MAC address at 72 put the slot at
  // 78, which is no multiple of 4. They are therefore read byte-wise as little-endian. A speed of
  // 1000 in the state file is stored at 694 as 1000000000.
  for (const auto& w : words) EXPECT_EQ(tvk::le_get32(data + w.offset), w.value) << w.offset;
  EXPECT_EQ(std::memcmp(data + 72, "\x00\x50\x8B\xA0\x00\x05", 6), 0);
  // The two texts start 256 bytes apart, at 182 and 438, and the speed follows 256 bytes after the
  // second. The string comparison also needs each text to end in a zero byte.
  EXPECT_STREQ(reinterpret_cast<const char*>(data + 182), "PCI slot 3");
  EXPECT_STREQ(reinterpret_cast<const char*>(data + 438), "402110-001");

  // The same file is read back through the library, which shows that the item names lead to the
  // offsets checked by hand above.
  OBJECT_T* read = file_row("ifphys.5");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->item_count, 35);
  EXPECT_EQ(read->index_len, 1);
  EXPECT_EQ(read->TableIndex[0], 5);
  EXPECT_EQ(value_raw(read, "tvkNicIfPhysAdapterIfNumber"), (std::vector<uint8_t>{5, 0, 0, 0}));
  EXPECT_EQ(value_text(read, "tvkNicIfPhysAdapterHwLocation"), "PCI slot 3");
  EXPECT_EQ(value_text(read, "tvkNicIfPhysAdapterPartNumber"), "402110-001");
  EXPECT_EQ(value_int(read, "tvkNicIfPhysAdapterInternalMacReceiveErrors"), 0);
  EXPECT_EQ(value_int(read, "tvkNicIfPhysAdapterSpeed"), 1000000000);
  const ITEM_T* items = object_items(read);
  // An item's index must equal its place in the array, as SET packets choose an item by that
  // number.
  for (int i = 0; i < read->item_count; ++i) {
    EXPECT_EQ(items[i].access, RD) << i;
    EXPECT_EQ(items[i].index, i);
  }
}

TEST_F(nic_phys, every_set_is_refused) {
  start_with("driver = e1008g0\n");
  OBJECT_T* logical = row("nic/iflogmap.5");
  // The row must exist, or the refusals below could come from a missing object instead of from its
  // read-only items.
  ASSERT_NE(logical, nullptr);
  // The counts, 35 and 13, are the numbers of items the two records have; a new item needs its
  // count raised here to be covered.
  for (const auto& [name, count] : {std::pair<std::string, int>{"nic/ifphys.5", 35}, {"nic/iflogmap.5", 13}})
    for (int item = 0; item < count; ++item) {
      std::vector<unsigned char> packet(1024, 0);
      int32_t value = 1;
      // Only the asking operation, SET_GET, is sent. The packet is built afresh for each item,
      // always with a value of 4 bytes, whatever the item's own size.
      int size = make_set_packet(packet.data(), packet.size(), 1, name.c_str(), SET_GET, item, &value, 4);
      EXPECT_EQ(process_set(packet.data(), size), -1) << name << " " << item;
    }
}

TEST_F(nic_phys, defaults_when_no_source_gives_a_value) {
  // A driver of no kind, an adapter without resources: the STREAMS query has no interrupt.
  tvk::test::stderr_capture err;
  // The capture has to be in place before the start, because the message looked for below is
  // written while the agent builds its rows.
  start_with("driver = xyz0\n");
  OBJECT_T* a = adapter();
  // Unknown values do not all read alike: the slot and the I/O address are -1, the memory address
  // is 0, the port is 1, and the statistics flag is 2.
  EXPECT_EQ(value_int(a, "tvkNicIfPhysAdapterSlot"), -1);
  EXPECT_EQ(value_int(a, "tvkNicIfPhysAdapterIoAddr"), -1);
  EXPECT_EQ(value_int(a, "tvkNicIfPhysAdapterMemAddr"), 0);
  EXPECT_EQ(value_int(a, "tvkNicIfPhysAdapterPort"), 1);
  EXPECT_EQ(value_int(a, "tvkNicIfPhysAdapterStatsValid"), 2);
  // The driver table is indexed by interface number, and -1 marks a driver name that matched no
  // known kind.
  EXPECT_EQ(nic_table.driver_kind[5], -1);
  EXPECT_NE(err.text().find(" Entered sdevice .......\r\n"), std::string::npos) << err.text();
}

TEST_F(nic_phys, streams_query_gives_the_resources_the_record_lacks) {
  // The record has no I/O address; the query's reply carries an interrupt, so its values
  // stand, 0 where the driver knows none.
  tvk::test::stderr_capture err;
  // The interrupt is what makes the difference from the test before: with irq = 11 the reply is
  // accepted, and the missing I/O address turns from -1 into 0.
  start_with("driver = xyz0\nirq = 11\nslot = 4\nmemory = 0xFE000000\n");
  OBJECT_T* a = adapter();
  EXPECT_EQ(value_int(a, "tvkNicIfPhysAdapterIoAddr"), 0);
  EXPECT_EQ(value_int(a, "tvkNicIfPhysAdapterIrq"), 11);
  EXPECT_EQ(value_int(a, "tvkNicIfPhysAdapterSlot"), 4);
  // 0xFE000000 does not fit a signed 32-bit number, so the comparison is made on the low 32 bits
  // as unsigned.
  EXPECT_EQ(static_cast<uint32_t>(value_int(a, "tvkNicIfPhysAdapterMemAddr")), 0xFE000000u);
  // The message belongs to the path where the query gave no interrupt, so its absence shows that
  // the other path ran.
  EXPECT_EQ(err.text().find("Entered sdevice"), std::string::npos) << err.text();
}

TEST_F(nic_phys, device_check_names_the_device_it_cannot_open) {
  start_with("driver = e1008g0\n");
  // Entry 6 is filled in by hand with a name the state file does not have, so the check fails on
  // the device alone and not on an empty table entry.
  nic_table.adapter_name[6] = "gone0";
  tvk::test::stderr_capture err;
  EXPECT_EQ(check_adapter_device(6), -1);
  EXPECT_NE(err.text().find("tvgnicd: Couldn't open /dev/gone0\n\t (TVK6004)\n"), std::string::npos) << err.text();
  // The failure for 6 must not carry over to the adapter that is present.
  EXPECT_EQ(check_adapter_device(5), 0);
}

// The refresh by driver kind and failure. Each adapter reports condition 4 and 7 good
// receives through whichever record answers; the 60-byte record has no counters.
TEST_F(nic_phys, refresh_by_driver_kind_and_failure) {
  struct {
    const char* what;
    const char* keys;
    int result;
    int condition;      // after the refresh
    int good_receives;  // -1: the 0xFF fill
  } cases[] = {
      {"706-byte record", "driver = e1008g0\n", 0, 4, 7},
      {"kind 2, EFAULT: the 634-byte record", "driver = qnfl0\nerrno-706 = EFAULT\n", 0, 4, 7},
      {"kind 2, another errno: no retry", "driver = qnfl0\nerrno-706 = EIO\n", -1, -1, -1},
      {"kind 2, both fail", "driver = qnfl0\nerrno-706 = 14\nerrno-634 = EIO\n", -1, -1, -1},
      {"kind 3: the 60-byte record", "driver = eeE8x0\nerrno-706 = EIO\n", 0, 4, 0},
      {"kind 3, both fail", "driver = eeE8x0\nerrno-706 = EIO\nerrno-60 = EIO\n", -1, -1, -1},
      {"kind 1, EFAULT: no retry", "driver = qne0\nerrno-706 = 14\n", -1, -1, -1},
      {"no device", "driver = e1008g0\ndevice-absent = yes\n", -1, -1, -1},
  };
  // The request for the 706-byte record comes first. What follows a failure depends on the kind:
  // kind 2 tries the 634-byte record only after EFAULT, kind 3 tries the 60-byte record even after
  // EIO, and kind 1 tries nothing more.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_with(std::string(c.keys) + "condition = 4\ngood-receives = 7\n");
    EXPECT_EQ(refresh(), c.result);
    OBJECT_T* a = adapter();
    EXPECT_EQ(value_int(a, "tvkNicIfPhysAdapterCondition"), c.condition);
    EXPECT_EQ(value_int(a, "tvkNicIfPhysAdapterGoodReceives"), c.good_receives);
    EXPECT_EQ(value_int(a, "tvkNicIfPhysAdapterRole"), 2) << "the role always stays";
    // A failed refresh leaves the row in the list but overwrites its old values, so a reader
    // cannot mistake stale numbers for current ones.
    if (c.result != 0) {
      // All -1 but the role, and the memory address, which reads 0.
      for (const char* name : {"tvkNicIfPhysAdapterIndex", "tvkNicIfPhysAdapterSlot", "tvkNicIfPhysAdapterStatsValid",
                               "tvkNicIfPhysAdapterState", "tvkNicIfPhysAdapterInOctets"})
        EXPECT_EQ(value_int(a, name), -1) << name;
      EXPECT_EQ(value_int(a, "tvkNicIfPhysAdapterMemAddr"), 0);
    } else {
      EXPECT_EQ(value_int(a, "tvkNicIfPhysAdapterIndex"), 5);
      // The 60-byte record leaves the receives at 0 and marks the statistics 2, not valid; the
      // larger records give 7 receives and mark them 1.
      EXPECT_EQ(value_int(a, "tvkNicIfPhysAdapterStatsValid"), c.good_receives != 0 ? 1 : 2);
    }
    // The next case starts the agent again in the same process, so the rows and tables of this one
    // have to go first.
    agent_cleanup();
  }
}

TEST_F(nic_phys, a_refresh_after_a_failed_one_puts_the_row_right) {
  start_with("driver = e1008g0\nerrno-706 = EIO\n");
  EXPECT_EQ(refresh(), -1);
  EXPECT_EQ(value_int(adapter(), "tvkNicIfPhysAdapterIndex"), -1);
  // Only the state file changes; the agent is not restarted. The row spoilt by the failure has to
  // get back even its index and interface number, which the fill had overwritten.
  adapters("[adapter net5]\nifindex = 5\ndriver = e1008g0\n");
  EXPECT_EQ(refresh(), 0);
  EXPECT_EQ(value_int(adapter(), "tvkNicIfPhysAdapterIndex"), 5);
  EXPECT_EQ(value_raw(adapter(), "tvkNicIfPhysAdapterIfNumber"), (std::vector<uint8_t>{5, 0, 0, 0}));
  EXPECT_EQ(value_int(adapter(), "tvkNicIfPhysAdapterCondition"), 2);
}

TEST_F(nic_phys, kind_2_takes_its_resources_from_the_resource_manager) {
  // Two boards of the module: unit 1 is the second line.
  adapters("[adapter net4]\nifindex = 4\ndriver = qnfl0\nirq = 3\nio = 0x1000\nslot = 1\n"
           "[adapter net5]\nifindex = 5\ndriver = qnfl1\nirq = 9\nio = 0x1400\nmemory = 0xC8000\nslot = 2\n"
           "errno-706 = EFAULT\nerrno-634 = EIO\n");
  interface_rows({{4, "net4"}, {5, "net5"}});
  // Both adapters are set up in one start, so a failure of net5 could disturb net4 if the two
  // shared any state.
  ASSERT_EQ(init({"-i"}), 0);
  // Every request of net5 failed: the row is the fill; but net4's resources are its own.
  OBJECT_T* a = row("nic/ifphys.4");
  EXPECT_EQ(value_int(a, "tvkNicIfPhysAdapterIrq"), 3);
  EXPECT_EQ(value_int(a, "tvkNicIfPhysAdapterIoAddr"), 0x1000);
  EXPECT_EQ(value_int(a, "tvkNicIfPhysAdapterSlot"), 1);
  EXPECT_EQ(nic_table.driver_kind[5], 2);

  // From here the parser is tried directly on texts, with net5's row serving only as the place
  // where it puts the results.
  OBJECT_T* r = row("nic/ifphys.5");
  const char* output =
      "1 qnfl 0 5 4 PCI 3 1000 - - - 0 - - - - 1 net4\n"
      "2 other 0 5 4 PCI 7 2000 - - - 0 - - - - 3 net6\n"
      "3 qnfl 1 5 4 PCI - 1400 - c8000 - 0 - - - - 2 net5\n";
  // Unit 1 is found by counting the lines of the module from 0: the line of the module "other" is
  // skipped, and the third line is taken.
  EXPECT_EQ(resmgr_resources(output, "qnfl", 1, r), 0);
  EXPECT_EQ(data_get(r, phys::IRQ), -1) << "an IRQ of \"-\"";
  EXPECT_EQ(data_get(r, phys::IO_ADDR), 0x1400);
  EXPECT_EQ(data_get(r, phys::MEM_ADDR), 0xC8000);
  EXPECT_EQ(data_get(r, phys::SLOT), 2);
  // The unit is the position among the matching lines, not the number in the third column: this
  // only line has 1 there and still answers for unit 0. The values of the call before must not
  // remain, so a "-" in the memory column resets the address.
  EXPECT_EQ(resmgr_resources("3 qnfl 1 5 4 PCI 9 1400 - - - 0 - - - - - net5\n", "qnfl", 0, r), 0);
  EXPECT_EQ(data_get(r, phys::MEM_ADDR), 0) << "no memory range reads 0";
  EXPECT_EQ(data_get(r, phys::SLOT), -1);
  EXPECT_EQ(resmgr_resources(output, "qnfl", 2, r), -1) << "no third board";
  // Fields apart by tabs and runs of spaces, the last line without its end.
  EXPECT_EQ(resmgr_resources("1 qnfl 0 5 4 PCI 3 1000\n3\tqnfl  1 5 4 PCI\t\t11 1800 - d0000 - 0 - - - - 4 net5",
                             "qnfl", 1, r),
            0);
  // The interrupt is read as decimal, 11, while 1800 and d0000 are hexadecimal. The first line,
  // though cut short after its I/O address, still counts as board 0.
  EXPECT_EQ(data_get(r, phys::IRQ), 11);
  EXPECT_EQ(data_get(r, phys::IO_ADDR), 0x1800);
  EXPECT_EQ(data_get(r, phys::MEM_ADDR), 0xD0000);
  EXPECT_EQ(data_get(r, phys::SLOT), 4);
}

TEST_F(nic_phys, an_older_record_fills_only_what_the_row_lacks) {
  start_with("driver = e1008g0\n");
  OBJECT_T* r = adapter();
  struct {
    const char* what;
    int32_t row_slot, row_io, row_port;
    int32_t rec_slot, rec_io, rec_port;
    int32_t slot, io, port;
  } cases[] = {
      {"unknown values are taken", -1, -1, 1, 4, 0x300, 2, 4, 0x300, 2},
      {"known values stay", 3, 0x2000, 1, 4, 0x300, 2, 3, 0x2000, 2},
      {"a negative slot or zero address is none", -1, -1, 1, -2, 0, -1, -1, -1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The row is set anew for each case, since the function's result depends on what the row
    // already holds.
    data_set(r, phys::SLOT, c.row_slot);
    data_set(r, phys::IO_ADDR, c.row_io);
    data_set(r, phys::PORT, c.row_port);
    // The record is laid out by hand: slot at byte 4, I/O address at 8, port at 24, duplex at 28
    // and condition at 32, all little-endian.
    std::vector<uint8_t> record(60, 0);
    tvk::le_put32(record.data() + 4, static_cast<uint32_t>(c.rec_slot));
    tvk::le_put32(record.data() + 8, static_cast<uint32_t>(c.rec_io));
    tvk::le_put32(record.data() + 24, static_cast<uint32_t>(c.rec_port));
    tvk::le_put32(record.data() + 28, 3);   // duplex
    tvk::le_put32(record.data() + 32, 4);   // condition
    apply_alternative(tvk::mdi_record60, record.data(), r);
    EXPECT_EQ(data_get(r, phys::SLOT), c.slot);
    EXPECT_EQ(data_get(r, phys::IO_ADDR), c.io);
    // The port follows another rule than the slot and the address: a port of 2 in the record
    // replaces the row's 1 even where the other two are kept, and only the -1 is passed over.
    EXPECT_EQ(data_get(r, phys::PORT), c.port);
    EXPECT_EQ(data_get(r, phys::DUPLEX), 3);
    EXPECT_EQ(data_get(r, phys::CONDITION), 4);
  }
}

// Two rows are a pair when they share a known slot and both have an address; the ports then follow
// the order of the addresses. Rows without a partner keep the port they came with, which is why
// those cases start from 5 and 6.
TEST(nic_ports, two_ports_of_one_board_by_their_io_addresses) {
  struct {
    const char* what;
    std::vector<port_entry> in;
    std::vector<int32_t> ports;
  } cases[] = {
      {"lower address port 1", {{3, 1, 0x2000}, {3, 1, 0x3000}}, {1, 2}},
      {"the later row lower", {{3, 1, 0x3000}, {3, 1, 0x2000}}, {2, 1}},
      {"equal addresses: the earlier row 1", {{3, 7, 0x2000}, {3, 7, 0x2000}}, {1, 2}},
      {"no slot", {{-1, 5, 0x2000}, {-1, 6, 0x3000}}, {5, 6}},
      {"an address of 0", {{3, 5, 0}, {3, 6, 0x3000}}, {5, 6}},
      {"other slots", {{3, 5, 0x2000}, {4, 6, 0x3000}}, {5, 6}},
      {"a pair among others", {{5, 1, 0x1000}, {3, 1, 0x3000}, {2, 1, 0x100}, {3, 1, 0x2000}}, {1, 2, 1, 1}},
  };
  for (auto& c : cases) {
    // The entries are changed in place and keep their order. In the last case the second and
    // fourth rows share slot 3, so 0x3000 becomes port 2 and 0x2000 port 1, while the others stay
    // at 1.
    assign_ports(c.in.data(), static_cast<int>(c.in.size()));
    std::vector<int32_t> ports;
    for (const auto& e : c.in) ports.push_back(e.port);
    EXPECT_EQ(ports, c.ports) << c.what;
  }
}

TEST(nic_driver_kinds, names_and_unit_numbers) {
  struct {
    const char* driver;
    int kind;
    int unit;
  } cases[] = {
      {"qnfl3", 2, 3}, {"qne1", 1, 1}, {"eeE8x2", 3, 2}, {"e1008g1", 4, 1}, {"qngige0", 4, 0},
      {"bcme2", 5, 2}, {"bnx21", 6, 1}, {"virtio_ne", -1, -1}, {"", -1, -1},
      {"xqnfl7", 2, 7},  // the unit follows the matched text
  };
  for (const auto& c : cases) {
    // The unit starts at -1, the value expected where no kind matches. Digits within the matched
    // text are not part of the unit: "bnx21" is kind 6 with unit 1, and "e1008g1" is unit 1, not
    // 1008.
    int unit = -1;
    EXPECT_EQ(driver_kind_of(c.driver, &unit), c.kind) << c.driver;
    EXPECT_EQ(unit, c.unit) << c.driver;
  }
}

}  // namespace
