// The spare class: status from the spare flags and the status reply's maps, location,
// replaced drive, condition and rebuild progress; the spare status trap; spares without a
// recorded status and a full spare status table.
#include "agents/array/spare_rows.h"

#include <filesystem>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agents/array/array.h"
#include "agents/array/controller.h"
#include "agents/array/spares.h"
#include "platform/dev/le.h"
#include "platform/dev/state.h"
#include "tests/agents/array/array_fixture.h"

namespace {

using namespace array_test;

constexpr int64_t none = 4294967295;  // -1 as an unsigned value

// A logical drive status reply: status code, blocks left, spare flags, the maps by bus
// number (failed spares at 537, active spares at 825) and the drive being rebuilt.
struct status_reply {
  uint8_t code = 0;
  uint32_t left = 0;
  uint8_t flags = 0x21;
  uint16_t failed_spares = 0;  // bus number 1; also the failed drives of bus 0
  uint16_t active = 0;         // bus number 1
  uint8_t rebuilding = 0;

  std::string hex() const {
    bytes b(1024);
    b[0] = code;
    tvk::le_put32(b.data() + 421, left);
    b[498] = flags;
    tvk::le_put16(b.data() + 539, failed_spares);
    tvk::le_put16(b.data() + 827, active);
    b[987] = rebuilding;
    return tvk::state_format_bytes(b);
  }
};

// Logical drive 0 of drives 0 and 1 with drive 4 as its spare (big maps, bus 0), 1000
// blocks to rebuild.
controller_spec with_spare(const status_reply& status, uint16_t tolerance = 1) {
  controller_spec c{.slot = 3, .presence = 0x001F};
  bytes cfg(512);
  tvk::le_put16(cfg.data() + 12, tolerance);
  tvk::le_put16(cfg.data() + 98, 0x0003);
  tvk::le_put16(cfg.data() + 114, 0x0010);
  tvk::le_put32(cfg.data() + 78, 1000);
  c.replies[0x50] = "data = 00\nunit.0 = " + tvk::state_format_bytes(cfg) + "\n";
  c.replies[0x12] = "data = 02\nunit.0 = " + status.hex() + "\n";
  return c;
}

class spare : public array_fixture {
 protected:
  void start(const controller_spec& c, int cycle_count = 4) {
    write_adapter(0, adapter(array_family::qra, {c}));
    cycles(cycle_count);
  }
  int64_t value(const char* attribute) { return value_int(row("qra/spare.3.4"), attribute); }
};

TEST_F(spare, status_replaced_drive_condition_and_progress) {
  struct {
    const char* name;
    status_reply status;
    int64_t spare_status, rebuild_blocks, condition, percent, replaced, replaced_bus,
        replaced_bay;
  } cases[] = {
      {"inactive", {}, 4, none, 2, none, none, none, none},
      {"building while active, drive 1 failed",
       {.code = 5, .left = 500, .flags = 0x13, .failed_spares = 0x0002, .active = 0x0010,
        .rebuilding = 4},
       5, 500, 2, 50, 1, 1, 1},
      {"building but not active",
       {.code = 5, .left = 500, .flags = 0x03, .active = 0x0001, .rebuilding = 4}, 1, 500, 2, 50,
       none, 0, 0},
      {"building another drive", {.flags = 0x23, .rebuilding = 5}, 4, none, 2, none, none, none,
       none},
      {"active, drive 1 failed", {.flags = 0x11, .failed_spares = 0x0002, .active = 0x0010}, 6,
       none, 2, none, 1, 1, 1},
      {"failed", {.flags = 0x09, .failed_spares = 0x0010}, 3, 0, 4, none, none, none, none},
      {"other", {.flags = 0x01}, 1, 0, 2, none, none, none, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agent_cleanup();
    start(with_spare(c.status));
    OBJECT_T* r = row("qra/spare.3.4");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(value("tvkDaSpareCntlrIndex"), 3);
    EXPECT_EQ(value("tvkDaSparePhyDrvIndex"), 4);
    EXPECT_EQ(value("tvkDaSpareBusNumber"), 1);
    EXPECT_EQ(value("tvkDaSpareBay"), 4);
    EXPECT_EQ(value_text(r, "tvkDaSpareLocationString"), "SCSI Port 1 Drive 4");
    EXPECT_EQ(value("tvkDaSpareStatus"), c.spare_status);
    EXPECT_EQ(value("tvkDaSpareRebuildBlks"), c.rebuild_blocks);
    EXPECT_EQ(value("tvkDaSpareCondition"), c.condition);
    EXPECT_EQ(value("tvkDaSparePercentRebuild"), c.percent);
    EXPECT_EQ(value("tvkDaSpareReplacedDrv"), c.replaced);
    EXPECT_EQ(value("tvkDaSpareReplacedDrvBusNumber"), c.replaced_bus);
    EXPECT_EQ(value("tvkDaSpareReplacedDrvBay"), c.replaced_bay);
    EXPECT_EQ(slot_view(3).spare_condition, c.condition);
  }
}

TEST_F(spare, a_spare_that_starts_building_raises_one_trap) {
  capture_traps();
  start(with_spare({}));
  EXPECT_TRUE(traps().empty());
  status_reply building{.code = 5, .left = 500, .flags = 0x13, .active = 0x0010, .rebuilding = 4};
  start(with_spare(building), 1);
  std::vector<trap> got = traps();
  ASSERT_EQ(got.size(), 2u);  // the logical drive's and the spare's
  EXPECT_EQ(got[0].number, 3034);
  EXPECT_EQ(got[1], (trap{.number = 3047, .object = "qra/trap3047.0", .indices = {0, 1, 2, 3, 4, 5},
                          .text = "Spare Drive Status Change, device: /dev/hba/hba0, bus number: "
                                  "1, drive: 4.\nStatus is now Building.\n"}));
  OBJECT_T* file = file_row("trap3047.0");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->data_size, 528);
  EXPECT_EQ(value_text(file, "tvkDaCntlrHwLocation"), "Slot 3");
  EXPECT_EQ(value_int(file, "tvkDaSpareCntlrIndex"), 3);
  EXPECT_EQ(value_int(file, "tvkDaSparePhyDrvIndex"), 4);
  EXPECT_EQ(value_int(file, "tvkDaSpareStatus"), 5);
  EXPECT_EQ(value_text(file, "tvkDaSpareLocationString"), "SCSI Port 1 Drive 4");
  EXPECT_EQ(value_int(file, "tvkDaSpareBusNumber"), 1);
  // The controller shows the rebuild in the same pass.
  EXPECT_EQ(value_int(row("qra/ctlr.3"), "tvkDaCntlrCondition"), 3);
  start(with_spare(building), 1);
  EXPECT_TRUE(traps().empty());
}

TEST_F(spare, a_spare_not_yet_active_on_the_first_refresh_raises_its_trap) {
  capture_traps();
  start(with_spare({.flags = 0x11, .active = 0x0010}));
  std::vector<trap> got = traps();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "Spare Drive Status Change, device: /dev/hba/hba0, bus number: 1, drive: "
                         "4.\nStatus is now Active.\n");
}

TEST_F(spare, spares_of_a_small_map_board_without_extended_firmware) {
  capture_traps();
  controller_spec c{.slot = 3, .device = 0x0010, .flags = 0x00, .small_presence = 0x1F};
  bytes cfg(512);
  tvk::le_put16(cfg.data() + 12, 1);
  tvk::le_put32(cfg.data() + 46, 0x3);
  tvk::le_put16(cfg.data() + 52, 0x0010);
  c.replies[0x50] = "data = 00\nunit.0 = " + tvk::state_format_bytes(cfg) + "\n";
  c.replies[0x12] = "data = 02\nunit.0 = " + status_reply{.flags = 0x01}.hex() + "\n";
  start(c);
  ASSERT_NE(row("qra/spare.3.4"), nullptr);
  EXPECT_EQ(value("tvkDaSpareStatus"), 1);
  EXPECT_EQ(value("tvkDaSpareBusNumber"), 1);  // drive 4 of 7 a bus
  EXPECT_EQ(value("tvkDaSpareBay"), 4);
  std::vector<trap> got = traps();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "Spare Drive Status Change, device: /dev/hba/hba0, slot number: 3, drive: "
                         "4.\nStatus is now Other.\n");
}

TEST_F(spare, a_sas_spare_is_located_by_port_box_and_bay) {
  controller_spec c = with_spare({});
  c.replies[0x15] = "data = 00*112 \"2E\" 03\n";
  write_adapter(0, adapter(array_family::sas, {c}));
  cycles(4);
  ASSERT_NE(row("qra/spare.3.4"), nullptr);
  EXPECT_EQ(value_text(row("qra/spare.3.4"), "tvkDaSpareLocationString"), "Port 2E Box 3 Bay 4");
  EXPECT_EQ(value("tvkDaSpareBusNumber"), 1);
}

TEST_F(spare, a_spare_without_a_recorded_status_reads_every_flag) {
  // No fault tolerance: the logical drive lists no spare, so the visit records no status.
  start(with_spare({}, 0), 3);
  std::string err = cycles(1);
  EXPECT_NE(err.find("GetSpareStatus Error: slot 3 logic drive id 0 spare id 4 \n"),
            std::string::npos)
      << err;
  EXPECT_EQ(value("tvkDaSpareStatus"), 4);  // flags 0xFF, the spare not in the active map
}

TEST_F(spare, a_full_status_table_leaves_the_spare_out) {
  start(with_spare({}), 3);
  for (int i = 0; i < SPARE_STATUS_ENTRIES; ++i) ASSERT_EQ(record_spare_status(60, 0, i, 0), 0);
  std::string err = cycles(1);
  EXPECT_NE(err.find("Spare status table full: slot 3 logic drive id 0 spare id 4 \n"),
            std::string::npos)
      << err;
  EXPECT_FALSE(std::filesystem::exists(registry_file("spare.3.4")));
  EXPECT_NE(row("qra/log.3.1"), nullptr);
}

}  // namespace
