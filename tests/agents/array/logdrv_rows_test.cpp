// The logical-drive class: status codes with their conditions and traps, rebuild and
// expansion progress, sizes of both block-count forms, fault tolerance, the member and spare
// lists on small and big drive maps, the accelerator flag, and the performance rows.
#include "agents/array/logdrv_rows.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agents/array/array.h"
#include "agents/array/controller.h"
#include "platform/dev/le.h"
#include "platform/dev/state.h"
#include "tests/agents/array/array_fixture.h"

namespace {

using namespace array_test;

constexpr int64_t none = 4294967295;  // -1 as an unsigned value

// Builds a reply of fixed size from zero bytes. The setters return the object so that calls can be
// chained; they never enlarge it, so an offset plus the width of its value must stay within the
// size given at the start.
struct reply {
  bytes b;
  explicit reply(std::size_t size) : b(size) {}
  reply& u8(std::size_t at, uint8_t v) { b[at] = v; return *this; }
  reply& u16(std::size_t at, uint32_t v) { tvk::le_put16(b.data() + at, v); return *this; }
  reply& u32(std::size_t at, uint32_t v) { tvk::le_put32(b.data() + at, v); return *this; }
  // The low half goes first and the high half four bytes later, which makes one little-endian
  // 64-bit value.
  reply& u64(std::size_t at, uint64_t v) {
    u32(at, static_cast<uint32_t>(v));
    return u32(at + 4, static_cast<uint32_t>(v >> 32));
  }
  std::string hex() const { return tvk::state_format_bytes(b); }
};

// A SENSE_CONFIG reply with big-map members on bus 0 (drives 0 and 1) and a stripe.
reply config() { return reply(512).u16(98, 0x0003).u16(50, 128); }

// Tests describe the controller's replies, let the agent run whole cycles, and then read the
// finished rows. A loop that needs a fresh agent for each case calls agent_cleanup before start.
class logdrv : public array_fixture {
 protected:
  // One controller in slot 3 with these replies; the first refresh done.
  void start(controller_spec c, int cycle_count = 4) {
    // The slot is forced to 3 because value and the row names used in the tests contain it.
    c.slot = 3;
    write_adapter(0, adapter(array_family::qra, {c}));
    cycles(cycle_count);
  }
  // Fills the three replies a logical drive row is built from: status (0x12), configuration (0x50)
  // and identification (0x10). The default identification is 1000 blocks of 512 bytes.
  static controller_spec one_drive(const reply& status, const reply& cfg,
                                   const std::string& identify = "u16:512 u32:1000") {
    controller_spec c;
    c.replies[0x12] = "data = 02\nunit.0 = " + status.hex() + "\n";
    c.replies[0x50] = "data = 00\nunit.0 = " + cfg.hex() + "\n";
    c.replies[0x10] = "data = " + identify + "\n";
    return c;
  }
  // Rows count logical drives from 1 while the replies count units from 0, so n = 1 reads what
  // unit.0 gave.
  int64_t value(const char* attribute, int n = 1) {
    return value_int(row("qra/log.3." + std::to_string(n)), attribute);
  }
};

// One logical drive stands for each status code, so a single start covers the whole table. Codes
// the agent doesn't know, here 13 and 99, share status 1 and condition 1.
TEST_F(logdrv, status_codes_conditions_and_the_traps_of_the_first_refresh) {
  capture_traps();
  struct {
    uint8_t code;
    int64_t status, condition;
    const char* word;  // nullptr: OK, no trap
  } cases[] = {
      {0, 2, 2, nullptr},          {1, 3, 4, "Failed."},
      {3, 5, 3, "Recovering."},    {4, 6, 3, "Ready for rebuild."},
      {5, 7, 3, "Rebuilding."},    {6, 8, 4, "Wrong drive."},
      {7, 9, 4, "Bad connect."},   {8, 10, 3, "Overheating."},
      {9, 11, 4, "Shutdown."},     {10, 12, 3, "Expanding."},
      {11, 13, 3, "NotAvailable."}, {12, 14, 3, "QueuedForExpansion."},
      {13, 1, 1, "Unknown status."}, {99, 1, 1, "Unknown status."},
  };
  // The count of logical drives follows the table, so a new case needs no other change here.
  controller_spec c{.logical = static_cast<uint8_t>(std::size(cases))};
  c.replies[0x12] = "data = 02\n";
  for (std::size_t l = 0; l < std::size(cases); ++l)
    c.replies[0x12] += "unit." + std::to_string(l) + " = " + reply(1024).u8(0, cases[l].code).hex() + "\n";
  start(c);
  std::vector<trap> got = traps();
  // Traps are counted apart from the drives, since the OK drive raises none: trap 0 belongs to
  // drive 2.
  std::size_t t = 0;
  for (std::size_t l = 0; l < std::size(cases); ++l) {
    SCOPED_TRACE(cases[l].code);
    int n = static_cast<int>(l) + 1;
    EXPECT_EQ(value("tvkDaLogDrvStatus", n), cases[l].status);
    EXPECT_EQ(value("tvkDaLogDrvCondition", n), cases[l].condition);
    EXPECT_EQ(slot_view(3).log_condition[l], cases[l].condition);
    if (cases[l].word == nullptr) continue;
    ASSERT_LT(t, got.size());
    EXPECT_EQ(got[t], (trap{.number = 3034, .object = "qra/trap3034." + std::to_string(t),
                            .indices = {0, 1, 2, 3},
                            .text = "Logical Drive Status Change, device: /dev/hba/hba0, slot "
                                    "number: 3, drive: " + std::to_string(n) +
                                    ".\nStatus is now " + cases[l].word + "\n"}));
    ++t;
  }
  // Every trap has been matched by now, so this catches surplus ones.
  EXPECT_EQ(got.size(), t);
  OBJECT_T* file = file_row("trap3034.0");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->data_size, 268);
  EXPECT_EQ(value_text(file, "tvkDaCntlrHwLocation"), "Slot 3");
  EXPECT_EQ(value_int(file, "tvkDaLogDrvCntlrIndex"), 3);
  // The first trap's row describes drive 2 with code 1, hence status 3.
  EXPECT_EQ(value_int(file, "tvkDaLogDrvIndex"), 2);
  EXPECT_EQ(value_int(file, "tvkDaLogDrvStatus"), 3);
  // The controller shows the worst of its logical drives in the same pass.
  EXPECT_EQ(value_int(row("qra/ctlr.3"), "tvkDaCntlrCondition"), 4);
  EXPECT_EQ(controller_condition[3], 4);
  // Nothing has changed since the last pass, so the same bad states must not raise their traps
  // again.
  cycles(1);
  EXPECT_TRUE(traps().empty());
}

TEST_F(logdrv, a_later_failure_raises_one_trap) {
  capture_traps();
  start(one_drive(reply(1024), config()));
  EXPECT_TRUE(traps().empty());
  // There is no agent_cleanup in between: the agent has to remember the OK state to see the
  // change. One cycle is enough to notice it.
  start(one_drive(reply(1024).u8(0, 1), config()), 1);
  std::vector<trap> got = traps();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].object, "qra/trap3034.0");
  EXPECT_EQ(value("tvkDaLogDrvStatus"), 3);
  cycles(1);
  EXPECT_TRUE(traps().empty());
}

// Rebuilding measures the blocks left against the count in SENSE_CONFIG, expanding against the
// drive's total: with 250 of 1000 left, (1000 - 250) * 100 / 1000 = 75. With 64-bit counts, 2048 *
// 600 stands for 600 blocks left of 1200, which is 50.
TEST_F(logdrv, rebuild_and_expansion_progress) {
  struct {
    const char* name;
    reply status;
    uint32_t to_rebuild;  // SENSE_CONFIG u32 at 78
    uint32_t total;       // ID_LOG_DRV block count
    uint16_t block_size;
    bool wide;            // 64-bit block counts
    int64_t percent, rebuild_blocks, rebuilding;
  } cases[] = {
      {"rebuilding, 250 of 1000 left", reply(1024).u8(0, 5).u32(421, 250).u8(987, 3), 1000, 0,
       512, false, 75, 250, 3},
      {"rebuilding, nothing to rebuild recorded", reply(1024).u8(0, 5).u32(421, 250), 0, 0, 512,
       false, -1, 250, 0},
      {"expanding, 300 of 1200 left", reply(1024).u8(0, 10).u32(421, 300), 0, 1200, 512, false,
       75, 300, 0},
      {"expanding, no total", reply(1024).u8(0, 10).u32(421, 300), 0, 0, 512, false, -1, 300, 0},
      {"expanding with 64-bit counts", reply(1024).u8(0, 10).u64(988, 2048ull * 600), 0, 1200,
       512, true, 50, 0, 0},
      // No count of blocks left: the progress is far below 0.
      {"expanding with 64-bit counts of 4096-byte blocks", reply(1024).u8(0, 10), 0, 1200, 4096,
       true, 100 - 4294967295ll * 100 / 1200, 0, 0},
      {"OK", reply(1024).u32(421, 250), 1000, 1200, 512, false, -1, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows, conditions and progress of the previous case would otherwise carry over into this one.
    agent_cleanup();
    std::string identify = "u16:" + std::to_string(c.block_size) + " u32:" + std::to_string(c.total);
    controller_spec spec = one_drive(c.status, config().u32(78, c.to_rebuild), identify);
    // The bit 0x80 in byte 145 announces 64-bit block counts; without it the 32-bit fields count.
    if (c.wide) spec.id_bytes[145] = 0x80;
    start(spec);
    // Rows hold unsigned 32-bit values, so a negative expectation is converted first: -1 reads
    // back as 4294967295.
    EXPECT_EQ(value("tvkDaLogDrvPercentRebuild"), static_cast<uint32_t>(c.percent));
    EXPECT_EQ(value("tvkDaLogDrvRebuildBlks"), static_cast<uint32_t>(c.rebuild_blocks));
    EXPECT_EQ(value("tvkDaLogDrvRebuildingPhyDrv"), static_cast<uint32_t>(c.rebuilding));
    // The slot table keeps the signed number, so here the comparison needs no conversion.
    EXPECT_EQ(slot_view(3).percent_rebuild[0], c.percent);
  }
}

TEST_F(logdrv, progress_is_truncated_and_needs_a_divisor) {
  // One of 3 left is 66.67 and is cut to 66. More left than the total goes below zero, 2000 of
  // 1000 giving -100, and a total of 0 gives -1 instead of a division. The last case is too low
  // for 32 bits and yields INT32_MIN, where plain wrapping would give 200.
  struct {
    uint32_t left, total;
    int32_t percent;
  } cases[] = {{250, 1000, 75}, {0, 1000, 100}, {1000, 1000, 0}, {1, 3, 66},
               {2000, 1000, -100}, {5, 0, -1}, {0xFFFFFFFF, 1, INT32_MIN}};
  for (const auto& c : cases)
    EXPECT_EQ(percent_done(c.left, c.total), c.percent) << c.left << "/" << c.total;
}

// Sizes are in megabytes. The factors give 1000 * 32 * 64 sectors of 512 bytes = 1000. A high half
// of 2 means 2^33 blocks, or 2^42 bytes = 4194304. A high half of 0x1000 comes to 2^33 megabytes,
// whose low 32 bits are 0. With 4096-byte blocks the 64-bit size is reported as none.
TEST_F(logdrv, sizes_fault_tolerance_and_release) {
  struct {
    const char* name;
    reply cfg;
    std::string identify;
    bool wide;
    const char* release;
    int64_t size, tolerance, auto_release;
  } cases[] = {
      {"32-bit size factors", config().u16(30, 1000).u8(32, 32).u8(44, 64).u16(12, 2),
       "u16:512 u32:1000", false, "3.2v4.1", 1000, 3, none},
      {"64-bit block count", config().u16(12, 1), "u16:512 u32:0 00*88 u32:0 u32:2", true,
       "3.2v4.0.1", 4194304, 4, none},
      {"64-bit count of other blocks", config().u16(12, 3), "u16:4096 u32:0 00*88 u32:0 u32:2",
       true, "3.2v5", none, 5, 0},
      {"64-bit count beyond 32 bits of megabytes", config().u16(12, 5),
       "u16:512 u32:0 00*88 u32:0 u32:0x1000", true, "", 0, 7, 0},
      {"unknown fault tolerance", config().u16(12, 9), "u16:512 u32:1000", false, "3.2", 0, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agent_cleanup();
    // The release is set after the clean-up and before start, because the rows are computed while
    // the cycles run. Releases with a 4 after the v give none for the automatic release; the
    // others here give 0.
    std::snprintf(os_release, sizeof os_release, "%s", c.release);
    controller_spec spec = one_drive(reply(1024), c.cfg, c.identify);
    if (c.wide) spec.id_bytes[145] = 0x80;
    start(spec);
    EXPECT_EQ(value("tvkDaLogDrvSize"), c.size);
    EXPECT_EQ(value("tvkDaLogDrvFaultTol"), c.tolerance);
    EXPECT_EQ(value("tvkDaLogDrvAutoRel"), c.auto_release);
    // 128 blocks of the block size, in KB.
    EXPECT_EQ(value("tvkDaLogDrvStripeSize"), c.identify.starts_with("u16:512") ? 64 : 512);
  }
}

// Small maps hold members at byte 46 and spares at byte 52, so 0x3 is drives 0 and 1 and 0x10 is
// drive 4. Board 0x0001 numbers from 1 and shows 1, 2 and 5. Spares are listed only if the fault
// tolerance at byte 12 is not 0.
TEST_F(logdrv, members_and_spares_on_small_and_big_maps) {
  struct {
    const char* name;
    controller_spec c;
    reply cfg;
    bytes members, spares;
    // The table takes at most 15 ids, so 20 members leave a count of 15 and ids 0 to 14, while the
    // row lists all 20. On small maps it stays empty.
    std::vector<uint16_t> member_table;  // count, then ids
  } cases[] = {
      {"small maps", {.flags = 0x00, .small_presence = 0x1F},
       reply(512).u16(12, 1).u32(46, 0x3).u16(52, 0x10), {0, 1}, {4}, {0}},
      {"small maps numbered from 1", {.device = 0x0001, .flags = 0x00, .small_presence = 0x1F},
       reply(512).u16(12, 1).u32(46, 0x3).u16(52, 0x10), {1, 2}, {5}, {0}},
      {"no spares without fault tolerance", {.flags = 0x00, .small_presence = 0x1F},
       reply(512).u32(46, 0x3).u16(52, 0x10), {0, 1}, {}, {0}},
      {"big maps, 20 members on two buses and a spare",
       {.buses = 2, .per_bus = 16, .presence = 0xFFFF},
       reply(512).u16(12, 1).u16(98, 0xFFFF).u16(100, 0x001F).u16(116, 0x0010),
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
       {20},
       {15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agent_cleanup();
    controller_spec spec = one_drive(reply(1024), c.cfg);
    // Only the hardware fields are taken over, because the replies of this spec come from
    // one_drive. In the big case bus 1 has the map 0x001F, drives 16 to 20, but drive 20 is also
    // the spare and is therefore left out of the members.
    spec.device = c.c.device;
    spec.flags = c.c.flags;
    spec.small_presence = c.c.small_presence;
    spec.buses = c.c.buses;
    spec.per_bus = c.c.per_bus;
    spec.presence = c.c.presence;
    // The last member blinks without end.
    spec.replies[0x17] = "data = 00*" + std::to_string(8 + 128 + 19) + " 01\n";
    start(spec);
    OBJECT_T* r = row("qra/log.3.1");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(value_raw(r, "tvkDaLogDrvPhyDrvIDs"), c.members);
    EXPECT_EQ(value_raw(r, "tvkDaLogDrvAvailSpares"), c.spares);
    // The first element is the count, so count + 1 elements are copied, which is a single 0 for an
    // empty table.
    std::vector<uint16_t> table(slot_view(3).log_members[0],
                                slot_view(3).log_members[0] + 1 + slot_view(3).log_members[0][0]);
    EXPECT_EQ(table, c.member_table);
    if (c.members.size() == 20) {
      EXPECT_EQ(value("tvkDaLogDrvBlinkTime"), 4294967294);  // -2
      EXPECT_EQ(slot_view(3).log_spare_id[0][4], 20);
    }
  }
}

// A drive that reports OK still gets condition 3 when one of its members has failed or passed its
// thresholds. The accelerator value is 4 if the cache serves this drive, 3 if it doesn't, and 2 on
// a board without one.
TEST_F(logdrv, accelerator_flag_and_degraded_members) {
  struct {
    const char* name;
    uint16_t device;
    // Bit 0 of the first word stands for the first logical drive, so 0x1 covers it and 0x2 covers
    // only the second. A 1 in byte 8 covers all drives whatever the bits say.
    reply posted;
    reply status;
    uint32_t threshold;  // byte 0 of the threshold violation status (small maps)
    bool small;
    int64_t has_accel, condition;
  } cases[] = {
      {"cache for this drive", 0x0024, reply(512).u32(0, 0x1).u32(32, 1), reply(1024), 0, false,
       4, 2},
      {"cache for another drive", 0x0024, reply(512).u32(0, 0x2).u32(32, 1), reply(1024), 0,
       false, 3, 2},
      {"cache for every drive", 0x0024, reply(512).u8(8, 1).u32(32, 1), reply(1024), 0, false, 4,
       2},
      {"no cache board", 0x0001, reply(512), reply(1024), 0, true, 2, 2},
      {"a failed member on big maps", 0x0024, reply(512), reply(1024).u16(539, 0x0002), 0, false,
       3, 3},
      {"a member past its thresholds on small maps", 0x0024, reply(512), reply(1024), 1, true, 3,
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agent_cleanup();
    // The members must be in the map that the board reads: byte 46 for small maps, byte 98 for big
    // ones. A failed or worn drive counts only if it is a member.
    reply cfg = c.small ? reply(512).u32(46, 0x3) : config();
    controller_spec spec = one_drive(c.status, cfg);
    spec.device = c.device;
    if (c.small) {
      spec.flags = 0;
      spec.small_presence = 0x3;
    }
    spec.replies[0xc1] = "data = " + c.posted.hex() + "\n";
    spec.replies[0xa3] = "data = " + reply(256).u8(0, static_cast<uint8_t>(c.threshold)).hex() + "\n";
    start(spec);
    EXPECT_EQ(value("tvkDaLogDrvHasAccel"), c.has_accel);
    EXPECT_EQ(value("tvkDaLogDrvCondition"), c.condition);
  }
}

// Counts are scaled by the sample length: at 30 they are divided by 3, so 600 gives 200 reads, 300
// gives 100 writes, 90 gives 30 hits and 3 gives 1. The total is the sum of reads and writes. A
// sample of 0 gives zeros and no division.
TEST_F(logdrv, performance_rows) {
  struct {
    uint32_t sample;
    int64_t reads, writes, total, hits;
  } cases[] = {{30, 200, 100, 300, 30}, {0, 0, 0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample);
    agent_cleanup();
    // Records of 64 bytes follow the first 88 bytes, so 88 + 64 is the record of the second
    // logical drive.
    reply perf = reply(2136).u32(0, c.sample).u32(88 + 64, 300).u32(88 + 64 + 4, 600);
    perf.u32(88 + 64 + 8, 5).u32(88 + 64 + 12, 90).u32(88 + 64 + 28, 3);
    // Two logical drives are needed, since the values are in the second one's record.
    controller_spec spec{.logical = 2};
    spec.replies[0xa8] = "data = " + perf.hex() + "\n";
    start(spec);
    OBJECT_T* r = row("qra/logpf.3.2.1");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(value_int(r, "tvkDaLogDrvPerfCntlrIndex"), 3);
    EXPECT_EQ(value_int(r, "tvkDaLogDrvPerfIndex"), 2);
    EXPECT_EQ(value_int(r, "tvkDaLogDrvPerfInstance"), 1);
    // The interval is 30 even in the case whose reply says 0, so it does not come from the reply.
    // The queue depth is passed on unscaled.
    EXPECT_EQ(value_int(r, "tvkDaLogDrvPerfSampleInterval"), 30);
    EXPECT_EQ(value_int(r, "tvkDaLogDrvPerfAvgQueueDepth"), 5);
    EXPECT_EQ(value_int(r, "tvkDaLogDrvPerfReads"), c.reads);
    EXPECT_EQ(value_int(r, "tvkDaLogDrvPerfWrites"), c.writes);
    EXPECT_EQ(value_int(r, "tvkDaLogDrvPerfTotalIO"), c.total);
    EXPECT_EQ(value_int(r, "tvkDaLogDrvPerfCacheHits"), c.hits);
    EXPECT_EQ(value_int(r, "tvkDaLogDrvPerfSectorsWritten"), c.sample ? 1 : 0);
  }
}

TEST_F(logdrv, failed_commands_end_the_visit_for_the_pass) {
  struct {
    uint8_t code;
    const char* message;
  } cases[] = {{0x10, "\nCan't identify logical drive info, device: /dev/hba/hba0, slot: 3\n"},
               {0x17, "SENSE_BLINKING_DRIVE_TRAY Failed for drive 0, lc\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    agent_cleanup();
    controller_spec spec{.slot = 3};
    // The first three cycles run with every command answered, because the identification itself
    // sends 0x10 as well. Only then is the command refused, so the message comes from the fourth
    // cycle, the one after which start counts the first refresh as done.
    write_adapter(0, adapter(array_family::qra, {spec}));
    cycles(3);
    spec.failing = {c.code};
    write_adapter(0, adapter(array_family::qra, {spec}));
    // Only the output of this last cycle is kept, so messages from the earlier ones can't satisfy
    // the check.
    std::string err = cycles(1);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

}  // namespace
