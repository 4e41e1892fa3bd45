// Host adapters: model codes, bus renumbering, discovery and loss, statistics, the status
// trap and the condition roll-up.
#include "agents/scsi/controller.h"

#include <cstdio>
#include <string>

#include "agentlib/agent/runtime.h"
#include "agents/scsi/agent_objects.h"
#include "agents/scsi/poll.h"
#include "agents/scsi/scsi.h"
#include "tests/agents/scsi/scsi_fixture.h"

namespace {

using scsi_test::adapter_entry;
using scsi_test::box_entry;
using scsi_test::row;
using scsi_test::stderr_capture;
using scsi_test::value_text;
using scsi_test::value_u32;

// Fixed answers for the board check, so the rows that pass one need no device.
bool with_board(int) { return true; }
bool without_board(int) { return false; }

// For board 0x000F1000 the check decides between 13 and 8. Ids that are not known give 1, and a
// check that answers true does not alter that. The rows with a null check also show that it is not
// called for their ids.
TEST(controller_models, board_ids_map_to_codes) {
  struct row {
    std::uint32_t board;
    bool (*board_check)(int);
    int code;
  } rows[] = {
      {0x00011000, nullptr, 4},        {0x00031000, nullptr, 6},
      {0x000A1000, nullptr, 11},       {0x000B1000, nullptr, 11},
      {0x000C1000, nullptr, 10},       {0x00121000, nullptr, 10},
      {0x000F1000, with_board, 13},    {0x000F1000, without_board, 8},
      {0x00809005, nullptr, 12},       {0x00C09005, nullptr, 12},
      {0x0140CB52, nullptr, 2},        {0x0241CB52, nullptr, 5},
      {0x00021000, with_board, 1},     {0, nullptr, 1},
  };
  for (const auto& r : rows) EXPECT_EQ(model_code(r.board, r.board_check, 0), r.code) << std::hex << r.board;
}

// Condition 1 displaces 2 but not 3 or 4, and 3 gives way to 4. Values outside 1 to 4, such as 0
// and 5, leave the roll-up as it was.
TEST(controller_conditions, fold_into_a_roll_up) {
  struct row {
    int c, v, result;
  } rows[] = {
      {2, 1, 1}, {2, 2, 2}, {2, 3, 3}, {2, 4, 4}, {1, 1, 1}, {1, 3, 3}, {1, 4, 4},
      {3, 1, 3}, {3, 4, 4}, {4, 1, 4}, {4, 3, 4}, {4, 2, 4}, {2, 0, 2}, {2, 5, 2},
  };
  for (const auto& r : rows) EXPECT_EQ(fold_condition(r.c, r.v), r.result) << r.c << "," << r.v;
}

class adapters : public scsi_test::scsi_fixture {
 protected:
  void SetUp() override {
    scsi_fixture::SetUp();
    ASSERT_EQ(create_scsi_mib(), 0);
  }
  void start(const std::vector<std::string>& entries) { start_subsystem(entries); }
  OBJECT_T* ha(const std::string& instance) { return row("scsi/ha." + instance); }
};

TEST_F(adapters, a_working_adapter_is_published_without_a_trap) {
  start({adapter_entry("tvksc", 0)});
  // The arguments are slot, bus, board id and I/O base. Board 0x00121000 is why the model below is
  // 10, and slot 3 with bus 0 names the row 3.0.
  write_adapter(0, "[device]\ndriver = tvksc\n" + working(3, 0, 0x00121000, 0x7000) +
                       "[statistics]\nsoft-resets = 4\nhard-resets = 1\ntimeouts = 2\n"
                       "width = 16\nserial = \"HBA-0003\"\n");
  collect();  // first pass: discovery only
  OBJECT_T* object = ha("3.0");
  ASSERT_NE(object, nullptr);
  OBJECT_T* file = registry_file("scsi/ha.3.0");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(value_u32(file, HA_INDEX), 3u);
  EXPECT_EQ(value_u32(file, HA_SLOT), 3u);
  EXPECT_EQ(value_u32(file, HA_MODEL), 10u);
  EXPECT_EQ(value_u32(file, HA_BASE_IO), 0x7000u);
  EXPECT_EQ(value_u32(file, HA_STATUS), 2u);
  EXPECT_EQ(value_u32(file, HA_CONDITION), 2u);
  EXPECT_EQ(value_u32(file, HA_SOFT_RESETS), 0u);  // statistics come with the second poll
  collect();
  file = registry_file("scsi/ha.3.0");
  EXPECT_EQ(value_u32(file, HA_SOFT_RESETS), 4u);
  EXPECT_EQ(value_u32(file, HA_HARD_RESETS), 1u);
  EXPECT_EQ(value_u32(file, HA_TIMEOUTS), 2u);
  // The bus width is a code: 16 bits give 3, 8 bits give 2 and an unknown width gives 1.
  EXPECT_EQ(value_u32(file, HA_BUS_WIDTH), 3u);
  EXPECT_EQ(value_text(file, HA_SERIAL), "HBA-0003");
  EXPECT_EQ(value_u32(registry_file("scsi/mib"), MIB_CONDITION), 2u);
  // An adapter first seen working sends no trap, unlike one first seen failed, as in the next
  // test.
  EXPECT_EQ(mailed(), "");
}

TEST_F(adapters, an_adapter_found_failed_raises_its_trap) {
  start({adapter_entry("tvksc", 0)});
  // The slot is still reported beside the error, which lets the failed adapter have its row under
  // 2.0.
  write_adapter(0, "[information]\nslot = 2\nerror = 8\n");
  collect();
  OBJECT_T* file = registry_file("scsi/ha.2.0");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(value_u32(file, HA_STATUS), 3u);
  EXPECT_EQ(value_u32(file, HA_CONDITION), 4u);
  EXPECT_EQ(value_u32(registry_file("scsi/mib"), MIB_CONDITION), 4u);
  EXPECT_NE(mailed().find("Storage Agents Trap-ID=5005\n\nThe Status of a 32-Bit Fast-SCSI-2 "
                          "Controller has CHANGED\n\tht=cha slot=2 ha=0\n\tPrior status "
                          "UNKNOWN\n\tNew status FAILED\n"),
            std::string::npos)
      << mailed();
  EXPECT_EQ(tick_counter, 0);  // the trap makes the next poll run every masked step
}

TEST_F(adapters, a_lost_adapter_stays_failed_until_it_answers_again) {
  start({adapter_entry("tvksc", 0)});
  write_adapter(0, working(1));
  collect();
  ASSERT_NE(ha("1.0"), nullptr);
  write_adapter(0, "[information]\nfail = yes\n");
  tick_counter = 256;  // the rediscovery tick
  collect();
  OBJECT_T* file = registry_file("scsi/ha.1.0");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(value_u32(file, HA_STATUS), 3u);
  EXPECT_EQ(value_u32(file, HA_CONDITION), 4u);
  EXPECT_NE(mailed().find("Prior status OK\n\tNew status FAILED\n"), std::string::npos) << mailed();
  // Still lost at the poll after the trap: no second trap.
  collect();
  // A repeated trap would name FAILED as its prior status, so the missing text proves that the
  // loss was reported once.
  EXPECT_EQ(mailed().find("Prior status FAILED"), std::string::npos);
  write_adapter(0, working(1));
  // The trap set the counter back to 0, so it is moved by hand to 512, the next multiple of 256,
  // for the returned adapter to be discovered again.
  tick_counter = 512;
  collect();
  EXPECT_EQ(value_u32(registry_file("scsi/ha.1.0"), HA_STATUS), 2u);
  EXPECT_EQ(value_u32(registry_file("scsi/ha.1.0"), HA_CONDITION), 2u);
  EXPECT_NE(mailed().find("Prior status FAILED\n\tNew status OK\n"), std::string::npos) << mailed();
}

TEST_F(adapters, adapters_on_one_slot_and_bus_are_renumbered_by_the_rom_table) {
  start({adapter_entry("tvksc", 0), adapter_entry("tvksc", 1)});
  write_adapter(0, working(3));
  write_adapter(1, working(3));
  // Entries {bus, slot, unused}: slot 3 bus 0, slot 5 bus 1.
  write_rom("[variable TKHSPT]\nvalue = 00 03 00 01 05 00\n");
  collect();
  // Both adapters report slot 3 bus 0. The first takes the table's entry for it; the second finds
  // the entry used and gets bus 0 + 1, hence 3.1.
  EXPECT_NE(ha("3.0"), nullptr);
  EXPECT_NE(ha("3.1"), nullptr);
  EXPECT_EQ(value_u32(registry_file("scsi/ha.3.1"), HA_BUS_INDEX), 1u);
}

TEST_F(adapters, without_the_rom_table_a_second_adapter_of_a_slot_is_refused) {
  start({adapter_entry("tvksc", 0), adapter_entry("tvksc", 1)});
  write_adapter(0, working(3));
  write_adapter(1, working(3));
  // Both adapters claim 3.0 here, and the second gets no object, just a warning on stderr. The
  // capture has to exist before the poll that writes it.
  stderr_capture err;
  collect();
  EXPECT_NE(ha("3.0"), nullptr);
  EXPECT_EQ(controller_slots[1], nullptr);
  EXPECT_NE(err.text().find("WARNING! The SCSI controller in slot 3 need to upgrade its ROM firmware\n"),
            std::string::npos)
      << err.text();
}

TEST_F(adapters, the_rom_table_settles_each_slot_and_bus_once) {
  // Entries {bus, slot, unused}; only the low 3 bits of bus and slot count.
  write_rom("[variable TKHSPT]\nvalue = 00 03 00  01 05 00  08 0B 00  02 06\n");
  read_slot_table();
  struct row {
    int slot, bus, settled;
  } rows[] = {
      {3, 0, 0}, {3, 0, 1}, {3, 0, 1},  // the entry's bus + 1 once it is used
      {5, 1, 1}, {5, 1, 2},
      {3, 0, 1}, {4, 0, 0}, {4, 0, 0},  // no entry: as reported
      {6, 2, 2}, {6, 2, 2},             // a part entry is not read
  };
  // The rows run in order on one table, since a call can mark an entry as used. Masked to 3 bits,
  // 08 0B is bus 0 slot 3 again, yet the second {3, 0} already gives 1, so the first matching
  // entry decides.
  for (const auto& r : rows) EXPECT_EQ(settle_bus_number(r.slot, r.bus), r.settled) << r.slot << "." << r.bus;
  // A failed read leaves the table empty.
  write_rom("# none\n");
  read_slot_table();
  // Two calls are needed: had the old entry survived the failed read, the second call at the
  // latest would give 1.
  EXPECT_EQ(settle_bus_number(3, 0), 0);
  EXPECT_EQ(settle_bus_number(3, 0), 0);
}

TEST_F(adapters, targets_per_bus_is_each_adapters_own) {
  start({adapter_entry("tvksc", 0), adapter_entry("tvksc", 1)});
  write_adapter(0, working(1) + "[statistics]\nwidth = 16\n");
  write_adapter(1, working(2) + "[statistics]\nwidth = 8\n");
  collect();
  collect();
  ASSERT_NE(controller_slots[0], nullptr);
  ASSERT_NE(controller_slots[1], nullptr);
  EXPECT_EQ(controller_slots[0]->targets_per_bus, 16);
  // An 8-bit bus gives 7 targets and a 16-bit one 16. Were the number shared, the adapter polled
  // last would set it for both.
  EXPECT_EQ(controller_slots[1]->targets_per_bus, 7);
  EXPECT_EQ(value_u32(registry_file("scsi/ha.2.0"), HA_BUS_WIDTH), 2u);
  write_adapter(0, working(1) + "[statistics]\nwidth = 32\n");
  collect();
  EXPECT_EQ(value_u32(registry_file("scsi/ha.1.0"), HA_BUS_WIDTH), 1u);
  EXPECT_EQ(controller_slots[0]->targets_per_bus, 16);  // an unknown width changes nothing
}

TEST_F(adapters, failed_statistics_keep_the_last_values) {
  start({adapter_entry("tvksc", 0)});
  write_adapter(0, working(1) + "[statistics]\ntimeouts = 5\n");
  collect();
  collect();
  write_adapter(0, working(1) + "[statistics]\nfail = yes\n");
  collect();
  // The failing section has no timeouts key, so the 5 must come from the earlier poll.
  EXPECT_EQ(value_u32(registry_file("scsi/ha.1.0"), HA_TIMEOUTS), 5u);
}

TEST_F(adapters, enclosure_information_comes_with_the_statistics) {
  start({box_entry(0, 6), adapter_entry("tvksc", 0)});
  ASSERT_EQ(box_count, 1);
  write_adapter(0, working(1));
  write_file("/dev/vled/c0b0t6", "[enclosure]\ndriver = tvksc\n[bay 4]\nstate = 7\nflags = 0x300\n");
  collect();
  collect();
  ASSERT_NE(controller_slots[0], nullptr);
  // Each bay takes 12 bytes: bay 4 starts at 48, its state is at 57, and the high byte of its
  // flags, 0x03 of 0x300, is at 59.
  EXPECT_EQ(controller_slots[0]->enclosure[4 * 12 + 9], 7);
  EXPECT_EQ(controller_slots[0]->enclosure[4 * 12 + 11], 0x03);
}

TEST_F(adapters, a_managed_adapter_reports_its_board) {
  start({adapter_entry("tvksc", 0), adapter_entry("tvksc", 1)});
  // Both adapters carry board id 0x000F1000, so the answer of the board section alone decides
  // between model 13 and model 8.
  write_adapter(0, working(1, 0, 0x000F1000) + "[board]\nid = 0x544B4D42\n");
  write_adapter(1, working(2, 0, 0x000F1000) + "[board]\nid = 0x11111111\n");
  collect();
  EXPECT_EQ(value_u32(ha("1.0"), HA_MODEL), 13u);
  EXPECT_EQ(value_u32(ha("2.0"), HA_MODEL), 8u);
}

}  // namespace
