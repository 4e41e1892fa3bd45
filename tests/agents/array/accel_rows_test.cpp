// The accelerator class: status, memory forms, bad data, error codes, battery percentages
// and condition from the posted-write status; its three traps on one trap-file counter; the
// standby member of a pair without an accelerator file.
#include "agents/array/accel_rows.h"

#include <filesystem>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "platform/dev/le.h"
#include "platform/dev/state.h"
#include "tests/agents/array/array_fixture.h"

namespace {

using namespace array_test;

// A posted-write status reply.
struct posted_write {
  uint32_t word = 1;  // bit 0 enabled, 1 temporarily, 2 permanently disabled, 3 bad data
  uint8_t disabled_flag = 0;
  // With unit 0 these memory figures reach the row unchanged, so a case that leaves them alone
  // expects 128, 64 and 256.
  uint16_t read_memory = 64, memory = 128, total = 256, error = 0;
  // The two battery fields charged and failed are bit masks with one bit a battery, while
  // batteries is a plain count: 4 batteries with charged 0x3 means that two of the four are
  // charged.
  uint16_t batteries = 0, charged = 0, failed = 0, read_errs = 0, write_errs = 0;
  uint8_t unit = 0;  // 0 as given, 10 times 1024
  uint16_t big = 0;
  uint8_t read_percent = 0, write_percent = 0;

  // Lays the fields out at the byte offsets of the controller's reply, little-endian in a zeroed
  // 512 byte buffer, and returns it as the text line the simulated controller's state holds. An
  // offset changed here must match the one the agent reads, or the cases fail with plausible but
  // wrong values.
  std::string reply() const {
    bytes b(512);
    auto put16 = [&b](std::size_t at, uint32_t v) { tvk::le_put16(b.data() + at, v); };
    put16(4, read_memory);
    put16(6, memory);
    b[8] = disabled_flag;
    tvk::le_put32(b.data() + 32, word);
    put16(36, error);
    put16(38, total);
    put16(40, batteries);
    put16(42, charged);
    put16(44, read_errs);
    put16(46, write_errs);
    put16(208, failed);
    b[217] = unit;
    put16(222, big);
    b[224] = read_percent;
    b[225] = write_percent;
    return "data = " + tvk::state_format_bytes(b) + "\n";
  }
};

class accel : public array_fixture {
 protected:
  // Replaces the controller's posted-write reply and lets the agent run the given number of
  // cycles. The default of 4 takes a fresh agent as far as an accelerator row; later calls in a
  // test pass 1, because the agent keeps its state and needs just one refresh to see the new
  // reply.
  void start(const posted_write& pw, int cycle_count = 4) {
    controller_spec c{.slot = 3};
    c.replies[0xc1] = pw.reply();
    write_adapter(0, adapter(array_family::qra, {c}));
    cycles(cycle_count);
  }
  // Reads the row the agent holds in memory; the tests use file_row() where the written file
  // matters. The 3 in the name is the slot given in start().
  int64_t value(const char* attribute) { return value_int(row("qra/accel.3"), attribute); }
};

TEST_F(accel, row_values_from_the_posted_write_status) {
  constexpr int64_t none = 4294967295;  // -1 as an unsigned value
  // Status follows the word's low bits: 3 for enabled, 4 for temporarily and 5 for permanently
  // disabled, 2 when none is set. Word 6 sets both disabled bits and gives 4, so the temporary one
  // wins. Unit 10 multiplies by 1024, as in 2 * 1024 = 2048, and a nonzero big field gives the
  // total, 8 * 1024 = 8192, with the two other sizes 0. Battery is 6 without batteries, 2 with all
  // charged, 3 with some uncharged, 5 with one of four failed and 4 with two of four failed.
  struct {
    const char* name;
    posted_write pw;
    int64_t status, memory, read_memory, total, read_percent, write_percent, bad_data, error,
        battery, condition;
  } cases[] = {
      {"enabled, memory as given", {.read_errs = 5, .write_errs = 6}, 3, 128, 64, 256, none,
       none, 2, 2, 6, 2},
      {"temporarily disabled, memory in units of 1024", {.word = 2, .memory = 2, .total = 4,
       .error = 16, .unit = 10}, 4, 2048, 65536, 4096, none, none, 2, 8, 6, 3},
      {"permanently disabled, unknown error", {.word = 4, .error = 99}, 5, 128, 64, 256, none,
       none, 2, 1, 6, 4},
      {"error code 10", {.word = 6, .error = 10}, 4, 128, 64, 256, none, none, 2, 18, 6, 3},
      {"disabled", {.word = 0, .disabled_flag = 1}, 2, 128, 64, 256, none, none, 2, 2, 6, 1},
      {"status unknown", {.word = 0}, 2, 128, 64, 256, none, none, 2, 2, 6, 1},
      {"memory unit unknown", {.unit = 3}, 3, 0, 0, 0, none, none, 2, 2, 6, 2},
      {"memory with cache percents", {.big = 8, .read_percent = 25, .write_percent = 75}, 3, 0,
       0, 8192, 25, 75, 2, 2, 6, 2},
      {"bad data", {.word = 9}, 3, 128, 64, 256, none, none, 3, 2, 6, 3},
      {"two of four batteries failed", {.batteries = 4, .charged = 0xF, .failed = 0x3}, 3, 128,
       64, 256, none, none, 2, 2, 4, 4},
      {"one of four batteries failed", {.batteries = 4, .charged = 0xF, .failed = 0x1}, 3, 128,
       64, 256, none, none, 2, 2, 5, 3},
      {"two of four charged", {.batteries = 4, .charged = 0x3}, 3, 128, 64, 256, none, none, 2,
       2, 3, 3},
      {"all charged", {.batteries = 2, .charged = 0x3}, 3, 128, 64, 256, none, none, 2, 2, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a cleaned-up agent, so its values cannot be left over from the case
    // before.
    agent_cleanup();
    start(c.pw);
    ASSERT_NE(row("qra/accel.3"), nullptr);
    EXPECT_EQ(value("tvkDaAccelCntlrIndex"), 3);
    EXPECT_EQ(value("tvkDaAccelStatus"), c.status);
    EXPECT_EQ(value("tvkDaAccelMemory"), c.memory);
    EXPECT_EQ(value("tvkDaAccelReadMemory"), c.read_memory);
    EXPECT_EQ(value("tvkDaAccelTotalMemory"), c.total);
    EXPECT_EQ(value("tvkDaAccelReadCachePercent"), c.read_percent);
    EXPECT_EQ(value("tvkDaAccelWriteCachePercent"), c.write_percent);
    EXPECT_EQ(value("tvkDaAccelBadData"), c.bad_data);
    EXPECT_EQ(value("tvkDaAccelErrCode"), c.error);
    EXPECT_EQ(value("tvkDaAccelBattery"), c.battery);
    EXPECT_EQ(value("tvkDaAccelCondition"), c.condition);
    EXPECT_EQ(value("tvkDaAccelReadErrs"), c.pw.read_errs);
    EXPECT_EQ(value("tvkDaAccelWriteErrs"), c.pw.write_errs);
    EXPECT_EQ(value_text(row("qra/accel.3"), "tvkDaAccelSerialNumber"), "CACHE-SERIAL");
    // The status is checked once more in the registry file, since the row in memory could be right
    // while the written one is behind.
    EXPECT_EQ(value_int(file_row("accel.3"), "tvkDaAccelStatus"), c.status);
  }
}

TEST_F(accel, traps_share_one_trap_file_counter) {
  capture_traps();
  posted_write pw{.batteries = 2, .charged = 0x3};
  // The first values an agent sees are its starting point and raise no trap, even though the row
  // goes from nothing to filled.
  start(pw);
  EXPECT_TRUE(traps().empty());

  pw.word = 9;  // bad data
  // Both batteries now count as failed although charged is still 0x3: the failed bits outrank the
  // charged ones.
  pw.failed = 0x3;
  start(pw, 1);
  // The list holds just the traps since the previous call, which is why the next round expects 3
  // and not 5. The number after the dot in each object name is the shared counter, running from 0
  // to 4 over both rounds whatever the trap number.
  std::vector<trap> got = traps();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (trap{.number = 3039, .object = "qra/trap3039.0", .indices = {0, 1, 2, 3, 4},
                          .text = "Accelerator Board Bad Data, device: /dev/hba/hba0, slot number "
                                  ": 3.\nAccelerator lost battery power. Data Loss possible.\n"}));
  EXPECT_EQ(got[1], (trap{.number = 3040, .object = "qra/trap3040.1", .indices = {0, 1, 2, 3, 4},
                          .text = "Accelerator Board Battery Failed, device: /dev/hba/hba0, slot "
                                  "number: 3.\nBattery failed. Status: Failed..\n"}));
  OBJECT_T* file = file_row("trap3040.1");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->data_size, 301);
  EXPECT_EQ(value_text(file, "tvkDaCntlrHwLocation"), "Slot 3");
  EXPECT_EQ(value_int(file, "tvkDaCntlrModel"), 10);
  EXPECT_EQ(value_int(file, "tvkDaAccelCntlrIndex"), 3);
  EXPECT_EQ(value_text(file, "tvkDaAccelSerialNumber"), "CACHE-SERIAL");
  EXPECT_EQ(value_int(file, "tvkDaAccelTotalMemory"), 256);

  // Temporarily disabled, bad data gone, batteries recharging.
  pw.word = 2;
  // No battery has failed any more and one of the two is charged, which reads as recharging.
  // Together with the new word this changes status, bad data and battery in one cycle, and the
  // traps come in that order.
  pw.failed = 0;
  pw.charged = 0x1;
  // The reply's code 3 becomes 6 in the row after this refresh, while the status trap's file still
  // holds 2, the value for code 0. The trap is therefore built before the row takes the new error
  // code.
  pw.error = 3;
  start(pw, 1);
  got = traps();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].object, "qra/trap3038.2");
  EXPECT_EQ(got[0].indices, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(got[0].text, "Accelerator Board Status Change for device: /dev/hba/hba0, slot number: "
                         "3.\nStatus is now Temporarily disabled.\n");
  EXPECT_EQ(got[1].object, "qra/trap3039.3");
  EXPECT_EQ(got[2].object, "qra/trap3040.4");
  EXPECT_NE(got[2].text.find("Status: Recharging..\n"), std::string::npos) << got[2].text;
  // The status trap carries the new status with the row's error code of the refresh before.
  file = file_row("trap3038.2");
  ASSERT_NE(file, nullptr);
  // The status trap has seven indices where the other two have five, and its data area is 8 bytes
  // larger than the 301 above.
  EXPECT_EQ(file->data_size, 309);
  EXPECT_EQ(value_int(file, "tvkDaAccelStatus"), 4);
  EXPECT_EQ(value_int(file, "tvkDaAccelErrCode"), 2);
  EXPECT_EQ(value("tvkDaAccelErrCode"), 6);

  // Back to charged: the battery trap names "OK.".
  pw.charged = 0x3;
  start(pw, 1);
  got = traps();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].number, 3040);
  EXPECT_NE(got[0].text.find("Status: OK..\n"), std::string::npos) << got[0].text;
  // The same reply once more raises nothing: a trap marks a change and not a state.
  start(pw, 1);
  EXPECT_TRUE(traps().empty());
}

TEST_F(accel, batteries_gone_raise_no_trap) {
  capture_traps();
  posted_write pw{.batteries = 2, .charged = 0x3};
  start(pw);
  // The battery value goes from 2 to 6 here, a change that is exempt from the battery trap.
  pw.batteries = 0;
  start(pw, 1);
  EXPECT_TRUE(traps().empty());
  EXPECT_EQ(value("tvkDaAccelBattery"), 6);
}

TEST_F(accel, the_standby_member_of_a_pair_has_no_accelerator_file) {
  ASSERT_TRUE(tvk::test::write_file(root_ / "/var/sadm/pkg/mpio/pkginfo",
                                    "PKG=mpio\nNAME=Multipath I/O\nVERSION=7.74\n"));
  write_adapter(0, adapter(array_family::qra, redundant_pair(3, 4)));
  cycles(3);
  ASSERT_NE(row("qra/accel.4"), nullptr);
  // The standby member's row exists in memory, so only its file is held back. Planting a file
  // first shows that a cycle removes one already there and does not merely skip writing it.
  std::string stale = registry_file("accel.4");
  ASSERT_TRUE(tvk::test::write_file(stale, "stale"));
  cycles(1);
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(registry_file("accel.3")));
}

TEST_F(accel, a_controller_without_logical_drives_has_no_accelerator) {
  // One cycle more than the default that is enough for an accelerator row elsewhere, so its
  // absence is not a matter of time. The controller's own row below shows that the controller was
  // found.
  controller_spec c{.slot = 3, .logical = 0};
  write_adapter(0, adapter(array_family::qra, {c}));
  cycles(5);
  EXPECT_EQ(row("qra/accel.3"), nullptr);
  EXPECT_NE(row("qra/ctlr.3"), nullptr);
}

}  // namespace
