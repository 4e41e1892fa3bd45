// Memory protection: the code tables, health/res_mem from commands 1700, 1701 and 1708, the
// engaged traps, the cartridge and module rows (found or made on every pass, bounded by the
// state tables) and their traps, and the end of cartridge polling after a failed mode command.
#include "agents/health/res_mem.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/agents/health/health_fixture.h"
#include "tests/support/process.h"

namespace {

using health_test::file_row;
using health_test::row;
using health_test::value_int;
using health_test::value_raw;
using health_test::value_text;

// Reply bytes of this size with 32-bit words at their offsets, as a "reply = " value.
std::string reply(std::size_t size, const std::map<int, std::uint32_t>& words) {
  // Bytes not named stay zero. Words are written lowest byte first, so {4, 133} puts 85 00 00 00
  // at bytes 4 to 7. There is no bounds check: an offset must leave four bytes before the end.
  std::vector<std::uint8_t> b(size, 0);
  for (auto [offset, value] : words)
    for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(offset + i)] = static_cast<std::uint8_t>(value >> (8 * i));
  std::string s = "reply =";
  for (std::uint8_t x : b) {
    // Room for a space, two digits and the terminator.
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02x", x);
    s += hex;
  }
  return s + "\n";
}

std::string command(const std::string& id, const std::string& body) { return "[command " + id + "]\n" + body; }

// What the simulated processor answers. The defaults are a healthy system; a test changes fields
// and installs the result again with mp() before the next poll.
struct processor {
  std::uint32_t mode_code = 0;
  // Offset of the flag word set to 1 in the 1700 reply. It must not equal another offset given
  // there, since the map keeps the first entry of a duplicate key.
  int active_offset = 28;  // online spare
  // The module count is per cartridge, so these defaults make 2 * 4 = 8 module rows.
  std::uint32_t cartridges = 2, modules = 4;
  // Element 0 is cartridge 1, which appears as row cartridge.2, because the agent's own base
  // cartridge takes row 1.
  std::uint32_t online[2] = {1, 1};
  std::uint32_t error[2] = {0, 0};
  std::uint32_t module_code = 1;  // of every module but cartridge 1's module 2
  std::uint32_t watched_module_code = 1;
  bool mode_fails = false;
};

// Builds the complete simulation text each time, so a changed field takes effect without leftovers
// from an earlier state.
std::string mp_state(const processor& p) {
  std::string s = health_test::plain_csm;
  // The words at 12 and 84 are what the status test sees as available types 0x24; the active type
  // comes from active_offset alone.
  s += command("1700", reply(108, {{0, p.modules}, {4, p.cartridges}, {8, 1}, {12, 1}, {84, 1},
                                   {static_cast<int>(p.active_offset), 1}, {68, 1}}));
  s += command("1701", p.mode_fails ? "fail = yes\n" : reply(24, {{0, p.mode_code}, {4, 133}, {8, 3584}, {16, 4096}}));
  s += command("1708", reply(12, {{4, 3}}));
  // Both cartridges are always described, with slots 11 and 12, whatever the cartridge count in
  // the 1700 reply says.
  for (std::uint32_t c = 1; c <= 2; ++c) {
    std::string id = std::to_string(c) + ".1";
    s += command("1702." + id, reply(152, {{0, c + 10}, {4, 4}, {140, 1024}, {148, 2048}}));
    s += command("1705." + id, reply(60, {{4, p.online[c - 1]}, {8, 1}, {12, p.error[c - 1]}, {16, 1}}));
  }
  // The word at 90 is stored lowest byte first and so reads as the text 1234, the expected spare
  // part number. The word at 126 likewise puts 0x80 first, which is the first SPD byte checked.
  s += command("1706", reply(382, {{0, 7}, {4, 3}, {90, 0x34333231}, {122, 1}, {126, 0x0D070880}}));
  s += command("1707", reply(56, {{12, p.module_code}}));
  // A section for cartridge 1, module 2 alone, so that one module can change state while the
  // others keep the general answer above.
  s += command("1707.1.2", reply(56, {{12, p.watched_module_code}}));
  return s;
}

class health_res_mem : public health_test::health_fixture {
 protected:
  void mp(const processor& p) { csm(mp_state(p)); }
  // Counts the trap in the mail gathered so far, not since the last poll, so expected counts grow
  // through a test.
  int traps(int number) { return tvk::test::count_of(mailed_traps(), "Trap-ID=" + std::to_string(number)); }
  int shown(const char* object, const char* attribute) {
    return static_cast<int>(value_int(file_row(object), attribute));
  }
};

TEST_F(health_res_mem, code_tables) {
  // The array index is the processor's code. Codes 2 and 3 share one result, and the last two
  // entries lie past the known codes and give 1 for both values.
  const status_pair modes[] = {{2, 2}, {3, 2}, {4, 3}, {4, 3}, {5, 2}, {6, 2}, {7, 3},
                               {8, 2}, {9, 3}, {10, 2}, {11, 3}, {12, 2}, {1, 1}, {1, 1}};
  for (std::uint32_t code = 0; code < std::size(modes); ++code) {
    EXPECT_EQ(mode_code(code).status, modes[code].status) << code;
    EXPECT_EQ(mode_code(code).condition, modes[code].condition) << code;
  }
  EXPECT_EQ(mode_code(0xFFFFFFFF).status, 1);
  const int rebuilds[] = {1, 2, 3, 4, 5, 5, 5, 1};
  for (std::uint32_t code = 0; code < std::size(rebuilds); ++code) EXPECT_EQ(rebuild_state(code), rebuilds[code]) << code;
  // Codes without an error of their own, such as 6 to 8 and 10, give the same ok pair as code 0;
  // only code 12, past the table, gives 1.
  const status_pair errors[] = {{2, 2}, {3, 4}, {4, 4}, {5, 4}, {6, 4}, {7, 4}, {2, 2},
                                {2, 2}, {2, 2}, {11, 4}, {2, 2}, {13, 4}, {1, 1}};
  for (std::uint32_t code = 0; code < std::size(errors); ++code) {
    EXPECT_EQ(cartridge_error(code).status, errors[code].status) << code;
    EXPECT_EQ(cartridge_error(code).condition, errors[code].condition) << code;
  }
  const status_pair states[] = {{2, 1}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 3},
                                {8, 3}, {9, 3}, {10, 3}, {11, 3}, {1, 1}};
  for (std::uint32_t code = 0; code < std::size(states); ++code) {
    EXPECT_EQ(module_state(code).status, states[code].status) << code;
    EXPECT_EQ(module_state(code).condition, states[code].condition) << code;
  }
  struct active_case {
    std::map<int, std::uint32_t> words;
    int mode;
  } actives[] = {
      {{}, 2}, {{{28, 1}}, 3}, {{{88, 1}}, 5}, {{{32, 1}}, 6}, {{{96, 1}}, 7}, {{{24, 1}}, 8},
      {{{24, 1}, {96, 1}}, 7},  // the first in the table's order wins
      {{{24, 1}, {28, 1}}, 3},
  };
  for (const auto& a : actives) {
    std::vector<std::uint8_t> r(108, 0);
    // Only the low byte is stored, enough for the flag value 1 used in these cases.
    for (auto [offset, value] : a.words) r[static_cast<std::size_t>(offset)] = static_cast<std::uint8_t>(value);
    EXPECT_EQ(active_mode(r.data()), a.mode);
  }
  std::vector<std::uint8_t> all(108, 0);
  // Sets the five availability flags together, so one comparison with the combined mask covers
  // their mapping.
  for (int offset : {16, 84, 20, 92, 12}) all[static_cast<std::size_t>(offset)] = 1;
  EXPECT_EQ(available_modes(all.data()), 0x3D);
}

TEST_F(health_res_mem, status_object_and_engaged_traps) {
  mp({.mode_code = 0});
  ASSERT_EQ(start(), 0);
  struct expected {
    const char* attribute;
    int value;
  } values[] = {
      {"tvkHeResilientMemTypeActive", 3}, {"tvkHeResilientMemTypeAvailable", 0x24},
      {"tvkHeResilientMemStatus", 2},     {"tvkHeResilientMemCondition", 2},
      {"tvkHeResilientMemHotPlug", 2},    {"tvkHeResilientMemOperatingSpeed", 133},
      {"tvkHeResilientMemOsMemSize", 3584}, {"tvkHeResilientMemTotalMemSize", 4096},
      {"tvkHeResilientMemRivState", 4},
  };
  for (const auto& v : values) EXPECT_EQ(shown("res_mem", v.attribute), v.value) << v.attribute;
  // A trap marks the move from a mode of condition 2 to one of condition 3, and the active type
  // picks its number: 28 gives 6047, 24 gives 6053, 88 gives 6052 and 32 gives 6051. The steps
  // with code 0 return to normal so that the next engagement counts as new.
  struct step {
    std::uint32_t mode_code;
    int active_offset;
    int trap;  // 0: none new
  } steps[] = {
      {2, 28, 6047}, {2, 28, 0},  // engaged once
      {0, 28, 0},    {8, 24, 6053}, {0, 24, 0}, {2, 88, 6052}, {0, 88, 0}, {6, 32, 6051},
  };
  std::map<int, int> seen;
  for (const auto& s : steps) {
    mp({.mode_code = s.mode_code, .active_offset = s.active_offset});
    ASSERT_EQ(agent_poll(), 0);
    if (s.trap != 0) ++seen[s.trap];
    // Checks all four numbers after each step, so a trap of the wrong type fails too; a number not
    // yet seen counts as 0.
    for (int trap : {6047, 6051, 6052, 6053}) EXPECT_EQ(traps(trap), seen[trap]) << trap << " at mode " << s.mode_code;
  }
}

// Unlike cartridges and modules, an engaged mode found at start is not taken as a silent starting
// point.
TEST_F(health_res_mem, engaged_at_start_raises_its_trap_in_the_first_cycle) {
  mp({.mode_code = 3});
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(shown("res_mem", "tvkHeResilientMemCondition"), 3);
  EXPECT_EQ(traps(6047), 1);
}

TEST_F(health_res_mem, eight_module_rows_for_two_cartridges_of_four) {
  mp({});
  ASSERT_EQ(start(), 0);
  int modules = 0;
  // Looks at 27 names, more than can exist, so that surplus rows are counted as well as missing
  // ones.
  for (int c = 1; c <= 3; ++c)
    for (int m = 1; m <= 9; ++m) modules += health_file_exists("module." + std::to_string(c) + "." + std::to_string(m));
  EXPECT_EQ(modules, 8);
  // Cartridge 1's own rows (the base is 1: cartridge 1 reports a slot and memory).
  for (const char* name : {"cartridge.2", "cartridge.3", "module.2.1", "module.3.4"})
    EXPECT_TRUE(health_file_exists(name)) << name;
  OBJECT_T* cartridge = file_row("cartridge.2");
  EXPECT_EQ(value_int(cartridge, "tvkHeResMemBoardSlotIndex"), 11);
  EXPECT_EQ(value_int(cartridge, "tvkHeResMemBoardOnlineStatus"), 2);
  EXPECT_EQ(value_int(cartridge, "tvkHeResMemBoardErrorStatus"), 2);
  EXPECT_EQ(value_int(cartridge, "tvkHeResMemBoardLocked"), 2);
  EXPECT_EQ(value_int(cartridge, "tvkHeResMemBoardNumSockets"), 4);
  EXPECT_EQ(value_int(cartridge, "tvkHeResMemBoardTotalMemSize"), 2048);
  EXPECT_EQ(value_int(cartridge, "tvkHeResMemBoardHotPlug"), 3);
  OBJECT_T* module = file_row("module.2.1");
  EXPECT_EQ(module->data_size, 304);
  EXPECT_EQ(module->index_len, 2);  // the row's instance travels with its traps
  EXPECT_EQ(value_int(module, "tvkHeResMemBoardIndex"), 7);
  EXPECT_EQ(value_text(module, "tvkHeResMemModuleSparePartNo"), "1234");
  EXPECT_EQ(value_int(module, "tvkHeResMemModuleStatus"), 3);
  EXPECT_EQ(value_int(module, "tvkHeResMemModuleCondition"), 2);
  auto spd = value_raw(module, "tvkHeResMemModuleSpd");
  // Must stop the test on a wrong size, because the next line indexes the bytes.
  ASSERT_EQ(spd.size(), 256u);
  EXPECT_EQ(spd[0], 0x80);
  ASSERT_EQ(agent_poll(), 0);  // later passes find the rows
  EXPECT_EQ(file_row("cartridge.2")->index_len, 1);
}

// Follows cartridge 1 through absent, inserted, removed and inserted again, then an error on
// cartridge 2. Each trap needs a change from the previous cycle.
TEST_F(health_res_mem, cartridge_traps_on_online_and_error_changes) {
  processor p;
  p.online[0] = 0;  // absent at start: inserted later raises 6058
  mp(p);
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(traps(6058), 0);
  EXPECT_EQ(shown("cartridge.2", "tvkHeResMemBoardOnlineStatus"), 3);
  p.online[0] = 1;
  mp(p);
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_EQ(traps(6058), 1);
  EXPECT_NE(mailed_traps().find("has been inserted into the system into slot# 11.\n"), std::string::npos);
  p.online[0] = 0;
  mp(p);
  ASSERT_EQ(agent_poll(), 0);
  // A second cycle with the same state; the count of 1 below shows that removal is raised once.
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_EQ(traps(6057), 1);
  EXPECT_NE(mailed_traps().find("has been removed into the system into slot# 11.\n"), std::string::npos);
  // Online code 2 counts as present just as code 1 does, so this is a second insertion.
  p.online[0] = 2;
  // Error code 4 maps to condition 4, and element 1 is cartridge 2: slot 12, row cartridge.3.
  p.error[1] = 4;
  mp(p);
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_EQ(traps(6058), 2);
  EXPECT_EQ(traps(6059), 1);
  EXPECT_NE(mailed_traps().find("bus error has been detected in slot# 12.\n"), std::string::npos);
  EXPECT_EQ(shown("cartridge.3", "tvkHeResMemBoardCondition"), 4);
}

TEST_F(health_res_mem, module_replacement_trap_once) {
  processor p;
  mp(p);
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(traps(6056), 0);
  // Module code 9 maps to status 11 with condition 3, the state that raises 6056.
  p.watched_module_code = 9;
  mp(p);
  ASSERT_EQ(agent_poll(), 0);
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_EQ(traps(6056), 1);
  // The slot here is the cartridge's row number 2, not the slot 11 that the cartridge traps name.
  EXPECT_NE(mailed_traps().find("memory module in slot 2, socket 2"), std::string::npos);
  EXPECT_EQ(shown("module.2.2", "tvkHeResMemModuleStatus"), 11);
}

// The state found at start is the baseline, so a module already at code 9 shows no change in the
// next cycle.
TEST_F(health_res_mem, a_module_at_replace_at_start_raises_nothing) {
  processor p;
  p.watched_module_code = 9;
  mp(p);
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_EQ(traps(6056), 0);
}

TEST_F(health_res_mem, a_failed_mode_command_ends_cartridge_polling) {
  processor p;
  mp(p);
  ASSERT_EQ(start(), 0);
  p.mode_fails = true;
  // Left set for the rest of the test: if cartridges were still polled after the mode command
  // recovers, cartridge.2 would show error status 3 instead of the 2 from the start.
  p.error[0] = 1;
  mp(p);
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_EQ(shown("res_mem", "tvkHeResilientMemStatus"), 1);
  EXPECT_EQ(shown("res_mem", "tvkHeResilientMemTypeActive"), 1);
  p.mode_fails = false;
  mp(p);
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_EQ(shown("cartridge.2", "tvkHeResMemBoardErrorStatus"), 2);  // no longer polled
}

TEST_F(health_res_mem, without_the_management_processor) {
  // With both devices absent the status object still exists, with unknown values, but no cartridge
  // rows are made.
  csm(std::string(health_test::plain_csm) + "[device vmqn0]\nabsent = yes\n[device vdt]\nabsent = yes\n");
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(shown("res_mem", "tvkHeResilientMemStatus"), 1);
  EXPECT_EQ(shown("res_mem", "tvkHeResilientMemCondition"), 1);
  EXPECT_FALSE(health_file_exists("cartridge.1"));
  EXPECT_FALSE(health_file_exists("cartridge.2"));
}

}  // namespace
