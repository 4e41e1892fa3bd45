// The controller class: the condition roll-up, the row's values, the role and partner
// values of a redundant pair, the redundancy error sequence, the controller status trap
// with its trap files (once at creation), the role trap, and the performance row.
#include "agents/array/ctlr_rows.h"

#include <cstring>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agents/array/array.h"
#include "agents/array/controller.h"
#include "agents/array/cycle.h"
#include "agents/array/pairs.h"
#include "agents/array/tape_transport.h"
#include "tests/agents/array/array_fixture.h"

namespace {

using namespace array_test;

// Tests of this fixture describe an adapter, run cycles so that the agent builds or refreshes its
// rows, and then read those rows back by name. The roll-up test is the exception: it fills the
// tables by hand and runs no cycle.
class ctlr : public array_fixture {
 protected:
  void SetUp() override {
    array_fixture::SetUp();
    capture_traps();
  }
  // The multipath package that a redundant pair needs.
  void multipath() {
    // A failed assertion here returns from this helper alone. The calling test is marked failed
    // but goes on, and would then run its pair without the package.
    ASSERT_TRUE(tvk::test::write_file(root_ / "/var/sadm/pkg/mpio/pkginfo",
                                      "PKG=mpio\nNAME=Torvek Multipath I/O driver\nVERSION=7.74\n"));
  }
  // Looks the row up again on each call, so a value read after a further cycle comes from the row
  // as it stands then.
  int64_t value(const std::string& name, const char* attribute) {
    return value_int(row(name), attribute);
  }
};

// The tables the roll-up reads, for the selected controller in slot 3 (or 0).
struct rollup_case {
  const char* name;
  uint32_t board = 0x7E510024;  // extended firmware
  bool box_attached = true;
  uint8_t box = 2, log0 = 2, log1 = 2, accel = 2, spare = 2;
  // Bit n stands for logical drive n. A drive counts when its bit is set and its number is below
  // the count in logical: with mask 3 and a count of 1, a failed drive 1 leaves the condition at
  // 2.
  uint32_t mask = 0x1;      // logical drives configured
  uint8_t logical = 1;      // ID_CTLR byte 0
  int board_status = 2;
  int slot = 3;
  bool tapes = false, last_block_zero = false;
  // The defaults describe a healthy controller, so a case names just the fields that depart from
  // it, and one without .expected must still come out as 2.
  int expected = 2;
};

TEST_F(ctlr, condition_rolls_up_boxes_drives_accelerator_spares_and_board_status) {
  // The worst drive wins: conditions 3 and 4 give 4. Accelerators and spares are capped, so a 4
  // from either gives just 3. Board status acts on top of that: 4 or 5 lifts a degraded 3 to 4, 1
  // gives 1 outright, and 3 with nothing else wrong stays at 2.
  const rollup_case cases[] = {
      {.name = "all OK"},
      {.name = "failed box", .box = 4, .expected = 4},
      {.name = "degraded box", .box = 3, .expected = 3},
      {.name = "box not attached", .box_attached = false, .box = 4},
      {.name = "box without extended firmware", .board = 0x7E510001, .box = 4},
      {.name = "degraded logical drive", .log0 = 3, .expected = 3},
      {.name = "degraded logical drive, cable problem", .log0 = 3, .board_status = 4, .expected = 4},
      {.name = "failed logical drive after a degraded one", .log0 = 3, .log1 = 4, .mask = 3,
       .logical = 2, .expected = 4},
      {.name = "logical drive outside the mask", .log1 = 4},
      {.name = "logical drive beyond the count", .log1 = 4, .mask = 3, .logical = 1},
      {.name = "degraded accelerator", .accel = 3, .expected = 3},
      {.name = "failed accelerator", .accel = 4, .expected = 3},
      {.name = "accelerator of a board without extended firmware", .board = 0x7E510001,
       .accel = 4, .expected = 3},
      {.name = "failed spare", .spare = 4, .expected = 3},
      {.name = "spare of a board without spares", .board = 0x7E510001, .spare = 4},
      {.name = "spare of a spare board", .board = 0x7E510010, .spare = 3, .expected = 3},
      {.name = "board status unknown", .board_status = 1, .expected = 1},
      {.name = "board failed alone", .board_status = 3},
      {.name = "degraded, board powered off", .accel = 3, .board_status = 5, .expected = 4},
      {.name = "tapes with a zero last block on controller 0", .slot = 0, .tapes = true,
       .last_block_zero = true, .expected = 4},
      {.name = "tapes with a zero last block elsewhere", .tapes = true, .last_block_zero = true},
      {.name = "tapes without a zero last block", .slot = 0, .tapes = true},
  };
  for (const rollup_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The selected controller and the slot's tables are globals that the loop reuses, so both
    // start afresh in each case. Otherwise a failed box or drive would leak into the next one.
    current = selected_controller{};
    current.slot = c.slot;
    current.board_id = c.board;
    // No identification runs here, so the flag must be set by hand to agree with the board. Two of
    // the boards used lack extended firmware, and for them a box condition of 4 is ignored.
    current.extended_firmware = c.board != 0x7E510001 && c.board != 0x7E510010;
    current.id_ctlr[IDC_LOGICAL_DRIVES] = c.logical;
    current.id_ctlr[IDC_BUSES] = 2;
    // Byte 36 of the first bus's parameters tells whether a box is attached. When it is 0 the box
    // condition of 4 must not count.
    current.bus_params[0][36] = c.box_attached ? 1 : 0;
    slot_tables& s = slot_at(c.slot);
    s = slot_tables{};
    s.box_condition[0] = c.box;
    s.logical_mask = c.mask;
    s.log_condition[0] = c.log0;
    s.log_condition[1] = c.log1;
    s.accel_condition = c.accel;
    s.spare_condition = c.spare;
    // The tape flags belong to neither the controller nor its slot, so the resets above do not
    // touch them. They are assigned in each case, false included, to undo an earlier true.
    tape_drives_present = c.tapes;
    tape_last_block_zero = c.last_block_zero;
    EXPECT_EQ(controller_condition_of(c.board_status), c.expected);
  }
}

TEST_F(ctlr, row_of_a_controller) {
  // Byte 40 comes back as the product revision "B". Bytes 116 and 117 hold the same values that
  // give access module status 6 on device 0x0028 in the next test, yet 2 is expected here: the
  // board decides whether they matter.
  controller_spec c{.slot = 3, .id_bytes = {{40, 'B'}, {116, 0x07}, {117, 0x40}}};
  // A present drive blinks: 100 seconds, 40 gone (drive 3, the last present one).
  c.replies[0x17] = "data = u32:100 u32:40 00*131 01\n";
  // The fourth word, 12, is the CPU busy percentage expected in the performance row.
  c.replies[0xa8] = "data = u32:0 u32:1 u32:0 u32:12 u32:4500 u32:8\n";
  write_adapter(0, adapter(array_family::qra, {c}));
  // The first cycle only discovers the controllers. The class updates that make the row run in the
  // second.
  cycles(2);
  OBJECT_T* r = row("qra/ctlr.3");
  ASSERT_NE(r, nullptr);
  // The blink time is what remains of the period: 100 - 40 = 60 seconds. A partner slot of -1
  // means that the controller has no partner.
  struct {
    const char* attribute;
    int64_t value;
  } values[] = {
      {"tvkDaCntlrIndex", 3},          {"tvkDaCntlrModel", 10},
      {"tvkDaCntlrStndIntr", 5},       {"tvkDaCntlrSlot", 3},
      {"tvkDaCntlrCondition", 2},      {"tvkDaCntlrPartnerSlot", -1},
      {"tvkDaCntlrCurrentRole", 2},    {"tvkDaCntlrBoardStatus", 2},
      {"tvkDaCntlrDriveOwnership", 2}, {"tvkDaCntlrRedundancyType", 2},
      {"tvkDaCntlrRedundancyError", 1}, {"tvkDaCntlrAccessModuleStatus", 2},
      {"tvkDaCntlrDaughterBoardType", 2}, {"tvkDaCntlrNumberOfBuses", 2},
      {"tvkDaCntlrBlinkTime", 60},     {"tvkDaCntlrRebuildPriority", 3},
      {"tvkDaCntlrExpandPriority", 3},
  };
  for (const auto& v : values) EXPECT_EQ(value_int(r, v.attribute), v.value) << v.attribute;
  EXPECT_EQ(value_text(r, "tvkDaCntlrFWRev"), "3.10");
  EXPECT_EQ(value_text(r, "tvkDaCntlrHwLocation"), "Slot 3");
  EXPECT_EQ(value_text(r, "tvkDaCntlrProductRev"), "B");
  EXPECT_EQ(value_text(r, "tvkDaCntlrSerialNumber"), "CTLR-SERIAL");
  // The map leads from a slot number to a place in controller_contexts: slot 3 is the first
  // controller, so it gives 0.
  EXPECT_EQ(controller_map[3], 0);
  // Asserted rather than expected, because indexing an empty vector below would be undefined.
  ASSERT_EQ(controller_contexts.size(), 1u);
  EXPECT_EQ(controller_contexts[0].name, "qra/ctlr.3");
  // The context holds the pointer to the registered row itself, not to a copy.
  EXPECT_EQ(controller_contexts[0].row, r);
  // A zero sample word gives no command count.
  EXPECT_EQ(value("qra/ctlrpf.3.1", "tvkDaCntlrPerfCommandCount"), 0);
  EXPECT_EQ(value("qra/ctlrpf.3.1", "tvkDaCntlrPerfCpuPercentBusy"), 12);
  EXPECT_EQ(value_int(file_row("ctlr.3"), "tvkDaCntlrBlinkTime"), 60);
}

TEST_F(ctlr, model_interrupt_access_modules_daughter_board_and_priorities_by_board) {
  struct {
    const char* name;
    array_family family = array_family::qra;
    uint16_t device;
    std::map<int, uint8_t> bytes = {};
    // Bytes 14 and 15 carry the two priorities. The pair 40 40 gives 3 and 3, 76 80 gives 4 and 4,
    // and 00 11 gives rebuild 2 and expand 1.
    std::string params = "data = 00*14 40 40\n";
    int64_t model, interrupt, access, daughter, rebuild, expand, buses = 2;
  } cases[] = {
      {.name = "revision C of a board that changes its model", .device = 0x0010,
       .bytes = {{40, 'C'}}, .model = 11, .interrupt = 5, .access = 2, .daughter = 2,
       .rebuild = 3, .expand = 3},
      {.name = "other revision of that board", .device = 0x0010, .bytes = {{40, 'D'}},
       .model = 4, .interrupt = 5, .access = 2, .daughter = 2, .rebuild = 3, .expand = 3},
      {.name = "a board showing its interrupt code", .device = 0x0001, .params = "data = 00*14 76 80\n",
       .model = 2, .interrupt = 3, .access = 2, .daughter = 2, .rebuild = 4, .expand = 4},
      {.name = "access modules, bit 2 clear", .device = 0x0028, .bytes = {{116, 0x03}, {117, 1}},
       .params = "data = 00*14 00 11\n", .model = 15, .interrupt = 5, .access = 4, .daughter = 2,
       .rebuild = 2, .expand = 1},
      {.name = "access modules all present", .device = 0x0028, .bytes = {{116, 0x07}, {117, 0x40}},
       .model = 15, .interrupt = 5, .access = 6, .daughter = 2, .rebuild = 3, .expand = 3},
      {.name = "daughter board fitted", .device = 0x0027, .bytes = {{145, 0x01}}, .model = 14,
       .interrupt = 5, .access = 2, .daughter = 6, .rebuild = 3, .expand = 3},
      {.name = "VXIS daughter code 2", .family = array_family::vxis, .device = 0x0042,
       .bytes = {{113, 2}}, .model = 21, .interrupt = 5, .access = 2, .daughter = 5, .rebuild = 3,
       .expand = 3},
      {.name = "VXIS daughter code 7", .family = array_family::vxis, .device = 0x0042,
       .bytes = {{113, 7}}, .model = 21, .interrupt = 5, .access = 2, .daughter = 1, .rebuild = 3,
       .expand = 3},
      {.name = "port-based controller", .device = 0x0024, .bytes = {{145, 0x20}}, .model = 10,
       .interrupt = 5, .access = 2, .daughter = 2, .rebuild = 3, .expand = 3, .buses = 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the rows and state of the case before, so the two cycles below discover and create
    // again instead of refreshing a row of another board.
    agent_cleanup();
    controller_spec spec{.slot = 3, .device = c.device, .id_bytes = c.bytes};
    spec.replies[0x64] = c.params;
    // The reply goes to all the boards, but only device 0x0001 is expected to show it, as 3. The
    // others must report 5 whatever the code says.
    spec.replies[0x50] = "data = 00 00 00 00 u16:1\n";  // interrupt code 1
    // The two bytes after the 492 zeros are the internal and external port counts, 2 and 5. They
    // are checked only for the port-based controller, whose bus count is 0.
    spec.replies[0x66] = "data = 00*492 02 05\n";
    write_adapter(0, adapter(c.family, {spec}));
    cycles(2);
    // The row name begins with qra for the VXIS cases too.
    OBJECT_T* r = row("qra/ctlr.3");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(value_int(r, "tvkDaCntlrModel"), c.model);
    EXPECT_EQ(value_int(r, "tvkDaCntlrStndIntr"), c.interrupt);
    EXPECT_EQ(value_int(r, "tvkDaCntlrAccessModuleStatus"), c.access);
    EXPECT_EQ(value_int(r, "tvkDaCntlrDaughterBoardType"), c.daughter);
    EXPECT_EQ(value_int(r, "tvkDaCntlrRebuildPriority"), c.rebuild);
    EXPECT_EQ(value_int(r, "tvkDaCntlrExpandPriority"), c.expand);
    EXPECT_EQ(value_int(r, "tvkDaCntlrNumberOfBuses"), c.buses);
    if (c.buses == 0) {
      EXPECT_EQ(value_int(r, "tvkDaCntlrNumberOfInternalPorts"), 2);
      EXPECT_EQ(value_int(r, "tvkDaCntlrNumberOfExternalPorts"), 5);
    }
  }
}

TEST_F(ctlr, roles_partners_and_ownership_in_a_pair) {
  multipath();
  write_adapter(0, adapter(array_family::qra, redundant_pair(3, 4)));
  // Two cycles make the rows, and the third refreshes them once more before the values are
  // compared.
  cycles(3);
  struct {
    const char* name;
    // Slot 3 is the active member with role 3, and slot 4 the standby with role 4. Each must name
    // the other as its partner.
    int64_t role, partner, ownership;
  } rows[] = {{"qra/ctlr.3", 3, 4, 2}, {"qra/ctlr.4", 4, 3, 3}};
  for (const auto& c : rows) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(value(c.name, "tvkDaCntlrCurrentRole"), c.role);
    EXPECT_EQ(value(c.name, "tvkDaCntlrPartnerSlot"), c.partner);
    EXPECT_EQ(value(c.name, "tvkDaCntlrDriveOwnership"), c.ownership);
    EXPECT_EQ(value(c.name, "tvkDaCntlrRedundancyType"), 4);
    EXPECT_EQ(value(c.name, "tvkDaCntlrPartnerBoardStatus"), 2);
    EXPECT_EQ(value(c.name, "tvkDaCntlrPartnerBoardCondition"), 2);
  }
  // Each member's side of the pair entry holds its board status and condition.
  EXPECT_EQ(pair_table[0].active_status, 2);
  EXPECT_EQ(pair_table[0].standby_condition, 2);
  // Creating a healthy pair raises no trap. The call also takes what was captured, so the later
  // checks see new traps alone.
  EXPECT_TRUE(traps().empty());

  // The standby member takes over: one role trap, naming its slot and its partner's.
  std::vector<controller_spec> swapped = redundant_pair(3, 4);
  // Only the active flags trade places. The slots stay, so the same two rows are refreshed and the
  // change shows as a role change.
  swapped[0].active = false;
  swapped[1].active = true;
  write_adapter(0, adapter(array_family::qra, swapped));
  cycles(1);
  std::vector<trap> got = traps();
  // One trap, not two: the member that becomes active reports, and the one that steps down stays
  // silent.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (trap{.number = 3016, .object = "qra/ctlr.4", .indices = {4, 7},
                          .text = "Controller Role Changes : Controller in slot 4 is now active\n"}));
  EXPECT_EQ(value("qra/ctlr.4", "tvkDaCntlrCurrentRole"), 3);
  // The trap marks a change of role, so a further cycle with the same roles must be silent.
  cycles(1);
  EXPECT_TRUE(traps().empty());
}

TEST_F(ctlr, redundancy_error_sequences) {
  multipath();
  struct step {
    // The code is what the controller reports, and the other fields are what the row must show
    // after that report.
    uint8_t code;
    int64_t error, status, condition, partner_status, partner_condition;
  };
  // Codes 1, 2, 4 and 8 appear as the code plus 2, and 9 as 1. Code 3 depends on what came before.
  // After a good report it leaves the error at 2 and marks the partner failed (3, 4). Repeated at
  // once it gives error 5, puts this board at status 4 and returns the partner to 2. A 0 in
  // between starts the count again, and a 3 at creation counts in full.
  struct {
    const char* name;
    std::vector<step> steps;  // the first makes the row
  } cases[] = {
      {"partner failed twice in a row",
       {{0, 2, 2, 2, 2, 2}, {3, 2, 2, 2, 3, 4}, {3, 5, 4, 4, 2, 2}, {3, 5, 4, 4, 2, 2}}},
      {"partner failed, recovered, failed again",
       {{0, 2, 2, 2, 2, 2}, {3, 2, 2, 2, 3, 4}, {0, 2, 2, 2, 2, 2}, {3, 2, 2, 2, 3, 4}}},
      {"partner failed from the start", {{3, 5, 4, 4, 2, 2}, {3, 5, 4, 4, 2, 2}}},
      {"other codes", {{1, 3, 2, 2, 2, 2}, {2, 4, 2, 2, 2, 2}, {4, 6, 2, 2, 2, 2},
                       {8, 10, 2, 2, 2, 2}, {9, 1, 2, 2, 2, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The outcome of code 3 depends on earlier reports, so nothing of the last sequence may
    // remain.
    agent_cleanup();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const step& s = c.steps[i];
      // The active member alone: its partner is not there.
      controller_spec spec{.slot = 3, .paired = true, .active = true, .pair_a = 3, .pair_b = 4,
                           .redundancy_error = s.code};
      write_adapter(0, adapter(array_family::qra, {spec}));
      // A step must be seen by exactly one controller update, because a second look at code 3
      // already changes the result. The first step takes two cycles since the discovery cycle
      // updates no class.
      cycles(i == 0 ? 2 : 1);
      EXPECT_EQ(value("qra/ctlr.3", "tvkDaCntlrRedundancyError"), s.error);
      EXPECT_EQ(value("qra/ctlr.3", "tvkDaCntlrBoardStatus"), s.status);
      EXPECT_EQ(value("qra/ctlr.3", "tvkDaCntlrBoardCondition"), s.condition);
      EXPECT_EQ(value("qra/ctlr.3", "tvkDaCntlrPartnerBoardStatus"), s.partner_status);
      EXPECT_EQ(value("qra/ctlr.3", "tvkDaCntlrPartnerBoardCondition"), s.partner_condition);
    }
    // Takes away the traps raised by the sequence, which this test does not compare.
    traps();
  }
}

TEST_F(ctlr, a_failed_board_at_creation_raises_one_status_trap) {
  multipath();
  controller_spec spec{.slot = 3, .paired = true, .active = true, .pair_a = 3, .pair_b = 4,
                       .redundancy_error = 3};
  // The last field lies at offset 32 + 4 + 2 = 38, and its value of 256 must reach the trap file
  // as the total memory.
  spec.replies[0xc1] = "data = 00*32 u32:1 00*2 u16:256\n";
  write_adapter(0, adapter(array_family::qra, {spec}));
  // Code 3 in the very first report puts the board at status 4 at once, so the trap is raised in
  // the cycle that makes the row.
  cycles(2);
  std::vector<trap> got = traps();
  ASSERT_EQ(got.size(), 1u);
  // The trap names its own trap file as its object, not the controller's row, so a receiver finds
  // the values as they were when it was raised.
  EXPECT_EQ(got[0], (trap{.number = 3033, .object = "qra/trap3033.0",
                          .indices = {0, 1, 2, 3, 4, 5, 6},
                          .text = "Controller Status Changes:  slot number: 3.\nStatus is now "
                                  "having cable problem\n"}));
  OBJECT_T* file = file_row("trap3033.0");
  ASSERT_NE(file, nullptr);
  // The size and index length pin the layout of the trap file, so adding or removing an item
  // changes this number.
  EXPECT_EQ(file->data_size, 784);
  EXPECT_EQ(file->index_len, 1);
  EXPECT_EQ(value_text(file, "tvkDaCntlrHwLocation"), "Slot 3");
  EXPECT_EQ(value_int(file, "tvkDaCntlrBoardStatus"), 4);
  EXPECT_EQ(value_int(file, "tvkDaCntlrModel"), 10);
  EXPECT_EQ(value_text(file, "tvkDaCntlrSerialNumber"), "CTLR-SERIAL");
  EXPECT_EQ(value_text(file, "tvkDaCntlrFWRev"), "3.10");
  // The total memory of the posted-write status, unscaled.
  EXPECT_EQ(value_int(file, "tvkDaAccelTotalMemory"), 256);
  // The accelerator's first pass leaves the status the row was made with.
  cycles(3);
  EXPECT_TRUE(traps().empty());

  // Back to OK, then failed again: the trap files count on.
  spec.redundancy_error = 0;
  write_adapter(0, adapter(array_family::qra, {spec}));
  // One cycle is enough for the recovery: a code of 0 takes the board from 4 back to 2, and that
  // change raises trap file 1.
  cycles(1);
  spec.redundancy_error = 3;
  write_adapter(0, adapter(array_family::qra, {spec}));
  // After a good report the first code 3 blames only the partner and leaves this board OK. The
  // second cycle moves the status to 4 and raises trap file 2, so a single cycle would give one
  // trap instead of two.
  cycles(2);
  got = traps();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].object, "qra/trap3033.1");
  EXPECT_EQ(got[0].text, "Controller Status Changes:  slot number: 3.\nStatus is now OK\n");
  EXPECT_EQ(got[1].object, "qra/trap3033.2");
  EXPECT_NE(file_row("trap3033.0"), nullptr);  // trap files stay until the clean-up
}

}  // namespace
