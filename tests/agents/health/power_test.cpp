// Power supply bays (the bay reader's severity and status codes, rows found or made on every
// poll, the insertion, removal, condition and redundancy traps), the fault-tolerant power
// supply object with its own reporting filter, and the DC-DC converters.
#include <map>
#include <string>
#include <vector>

#include "agents/health/devices.h"
#include "agents/health/ftps.h"
#include "agents/health/power_conv.h"
#include "agents/health/power_supply.h"
#include "agents/health/report.h"
#include "tests/agents/health/health_fixture.h"
#include "tests/agents/health/mp_replies.h"
#include "tests/support/process.h"

namespace {

using health_test::file_row;
using health_test::row;
using health_test::le;
using health_test::mp_command;
using health_test::mp_failing;
using health_test::text;
using health_test::value_int;
using health_test::value_raw;
using health_test::value_text;

// The defaults describe a healthy bay, so a test names just the fields that differ. In word, bit 0
// means present, bit 1 failed and bit 2 redundant: 5 is present and redundant, 3 is present and
// failed without redundancy, 7 has all three, and 4 lacks the present bit.
struct bay {
  bool present = true;       // 156 byte 0
  int severity = 2;          // 156 byte 17
  int code = 0;              // 156 byte 22
  std::uint8_t firmware[2] = {0, 0};
  bool status_valid = true;  // 162 byte 0
  unsigned word = 5;         // 162: present and redundant
  unsigned hot_plug = 1;     // 159
  bool status_fails = false;
};

// The bay's sections; without a number they answer every bay.
std::string bay_sections(const std::string& id, const bay& b) {
  std::string of = id.empty() ? "" : "." + id;
  // The three figures are in thousandths of what the record shows: 12000 is read as 12, 500000 as
  // 500 and 230000 as 230. The last field starts at 131 and its five bytes end exactly at the
  // reply's size of 136; a longer one would be cut by mp_command without notice.
  std::string s = mp_command("156" + of, 136,
                             {{0, {static_cast<std::uint8_t>(b.present)}},
                              {1, le(12000, 4)},
                              {5, le(500000, 4)},
                              {9, le(230000, 4)},
                              {17, {static_cast<std::uint8_t>(b.severity)}},
                              {22, {static_cast<std::uint8_t>(b.code)}},
                              {67, text("SN" + id)},
                              {99, text("DPS-500GB")},
                              {131, {0x41, 0x42, 0x43, b.firmware[0], b.firmware[1]}}});
  s += b.status_fails ? mp_failing("162" + of)
                      : mp_command("162" + of, 13, {{0, {static_cast<std::uint8_t>(b.status_valid)}}, {1, le(b.word, 2)}});
  s += mp_command("159" + of, 3, {{1, le(b.hot_plug, 2)}});
  return s;
}

// Byte 0 of the 151 reply is the number of bays and byte 3 the redundancy flag. The bays are
// numbered from 1 in the command sections, so bays[0] answers as 156.1, 162.1 and 159.1.
std::string supplies(const std::vector<bay>& bays, int redundancy = 1, std::string extra = "") {
  std::string s = health_test::plain_csm;
  s += mp_command("151", 5, {{0, {static_cast<std::uint8_t>(bays.size()), 1, 0, static_cast<std::uint8_t>(redundancy)}}});
  for (std::size_t i = 0; i < bays.size(); ++i) s += bay_sections(std::to_string(i + 1), bays[i]);
  return s + extra;
}

class health_power : public health_test::health_fixture {
 protected:
  // Counts the traps mailed since the test began, so expectations in the steps below are running
  // totals, not the traps of one poll.
  int traps(int number) { return tvk::test::count_of(mailed_traps(), "Trap-ID=" + std::to_string(number)); }
  std::int64_t shown(const std::string& object, const char* attribute) {
    return value_int(file_row(object), attribute);
  }
};

// The 156 reply gives a first condition from the severity (2 is ok, 9 degraded, 15 failed), and
// the 162 word can then raise it. Word 3 turns condition 2 into 4 and status 1 into 2; word 7
// stops at condition 3 because the bay is still redundant, and leaves a 4 from severity 15 alone.
// An absent bay reads successfully even though its 162 request would fail.
TEST_F(health_power, reading_a_bay) {
  struct read_case {
    const char* what;
    bay b;
    int present, condition, status, redundant, hot_plug;
  } cases[] = {
      {"ok", {}, 3, 2, 1, 3, 3},
      {"severity 9 with status code 3", {.severity = 9, .code = 3}, 3, 3, 5, 3, 3},
      {"severity 15", {.severity = 15, .code = 1}, 3, 4, 3, 3, 3},
      {"failed, not redundant: raised to failed", {.word = 3}, 3, 4, 2, 2, 3},
      {"failed, redundant: raised to degraded", {.code = 4, .word = 7}, 3, 3, 6, 3, 3},
      {"the word never lowers the data's condition", {.severity = 15, .code = 1, .word = 7}, 3, 4, 3, 3, 3},
      {"the word says absent", {.word = 4}, 2, 1, 1, 3, 3},
      {"the word not valid", {.status_valid = false, .word = 0}, 3, 2, 1, 3, 3},
      {"not hot-pluggable", {.hot_plug = 0}, 3, 2, 1, 3, 2},
      {"absent bay", {.present = false, .status_fails = true}, 2, 1, 1, 1, 1},
  };
  ASSERT_EQ(start(), 0);
  for (const auto& c : cases) {
    csm(supplies({c.b}));
    power_supply_record r;
    // The second argument counts bays from 0, while the record's bay counts from 1. The third is
    // the redundancy flag, used when the 162 word is not valid: 1 gives redundant 3, and 0 gives 2
    // further down.
    ASSERT_EQ(read_power_supply(&r, 0, 1), 0) << c.what;
    EXPECT_EQ(r.bay, 1) << c.what;
    EXPECT_EQ(r.present, c.present) << c.what;
    EXPECT_EQ(r.condition, c.condition) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.redundant, c.redundant) << c.what;
    EXPECT_EQ(r.hot_plug, c.hot_plug) << c.what;
    if (c.b.present) {
      EXPECT_EQ(r.main_voltage, 12) << c.what;
      EXPECT_EQ(r.capacity_maximum, 500) << c.what;
      EXPECT_EQ(r.capacity_used, 230) << c.what;
    } else {
      // The reply for an absent bay still carries the voltage and the model here, so the read has
      // to drop them because of the present byte.
      EXPECT_EQ(r.main_voltage, 0) << c.what;
      EXPECT_STREQ(r.model, "") << c.what;
    }
  }
  // Not redundant per the count request (the status word not valid); a failing status
  // request fails the read.
  csm(supplies({{.status_valid = false}}));
  power_supply_record r;
  ASSERT_EQ(read_power_supply(&r, 0, 0), 0);
  EXPECT_EQ(r.redundant, 2);
  csm(supplies({{.status_fails = true}}));
  EXPECT_EQ(read_power_supply(&r, 0, 1), -1);
}

// Revision 0 and 0 shows as empty, but 0 and 3 as "0.3", so both bytes must be zero for the text
// to vanish. The minor number is plain decimal without padding: 10 gives "2.10".
TEST_F(health_power, texts_and_firmware_revision) {
  struct firmware_case {
    std::uint8_t major, minor;
    const char* shown;
  } cases[] = {{0, 0, ""}, {2, 10, "2.10"}, {0, 3, "0.3"}, {255, 255, "255.255"}};
  for (const auto& c : cases) {
    csm(supplies({{.firmware = {c.major, c.minor}}}));
    // The row does not exist until the first start(), so the first case starts the agent and the
    // later ones poll it, which also shows that an existing row takes new values.
    if (!row("ps.0.1")) {
      ASSERT_EQ(start(), 0);
    } else {
      ASSERT_EQ(agent_poll(), 0);
    }
    OBJECT_T* ps = file_row("ps.0.1");
    EXPECT_EQ(value_text(ps, "tvkHeFltTolPowerSupplyFirmwareRev"), c.shown);
    EXPECT_EQ(value_text(ps, "tvkHeFltTolPowerSupplyModel"), "DPS-500GB");
    EXPECT_EQ(value_text(ps, "tvkHeFltTolPowerSupplySerialNumber"), "SN1");
    auto rev = value_raw(ps, "tvkHeFltTolPowerSupplyAutoRev");
    // Three bytes from the reply followed by the major firmware number; the minor number has no
    // place in it.
    EXPECT_EQ(rev, (std::vector<std::uint8_t>{0x41, 0x42, 0x43, c.major}));
    EXPECT_EQ(ps->index_len, 2);  // the row's instance 0.1 travels with its traps
  }
}

// Bay 1 stays ok throughout, so every supply trap comes from bay 2. Each trap marks a change: 6048
// to ok, 6049 to degraded, 6050 to failed, 6033 and 6034 for insertion and removal. The redundancy
// trap 6032 comes when the flag goes from 1 to 0; its return to 1 raises nothing but lets the next
// loss be reported.
TEST_F(health_power, supply_traps_follow_the_bays) {
  csm(supplies({{}, {.severity = 9}}));
  ASSERT_EQ(start(), 0);
  // A supply degraded at start is reported; nothing is inserted or removed at start.
  EXPECT_EQ(traps(6049), 1);
  EXPECT_EQ(traps(6033) + traps(6034) + traps(6048) + traps(6050), 0);
  EXPECT_EQ(shown("ps.0.2", "tvkHeFltTolPowerSupplyCondition"), 3);
  struct step {
    std::vector<bay> bays;
    int redundancy;
    int trap;  // the one new trap, 0 for none
  } steps[] = {
      {{{}, {}}, 1, 6048},                     // back to ok
      {{{}, {}}, 1, 0},
      {{{}, {.word = 3}}, 1, 6050},            // failed
      {{{}, {.word = 4}}, 1, 6034},            // removed: condition other, no condition trap
      {{{}, {}}, 1, 6033},                     // inserted: also ok again
      {{{}, {}}, 0, 6032},                     // redundancy lost
      {{{}, {}}, 0, 0},                        // once per loss
      {{{}, {}}, 1, 0},
      {{{}, {}}, 0, 6032},
  };
  std::map<int, int> seen = {{6049, 1}};
  for (const auto& s : steps) {
    csm(supplies(s.bays, s.redundancy));
    ASSERT_EQ(agent_poll(), 0);
    if (s.trap != 0) ++seen[s.trap];
    // A removed supply has condition 1, so its insertion is also a change to ok and brings a
    // second trap.
    if (s.trap == 6033) ++seen[6048];
    // All six totals are compared after each step, so an unexpected extra trap fails the test as
    // surely as a missing one.
    for (int trap : {6032, 6033, 6034, 6048, 6049, 6050}) EXPECT_EQ(traps(trap), seen[trap]) << trap;
  }
  EXPECT_NE(mailed_traps().find("The power supply has lost redundancy.\n"), std::string::npos);
}

TEST_F(health_power, bays_beyond_twenty_get_rows_but_no_traps) {
  std::string s = health_test::plain_csm;
  s += mp_command("151", 5, {{0, {22, 1, 0, 1}}});
  // Sections without a bay number let one set of replies serve all 22 bays, each of them failed.
  // The 20 traps counted below are therefore one for each bay up to the twentieth.
  s += bay_sections("", {.severity = 15});
  csm(s);
  ASSERT_EQ(start(), 0);
  EXPECT_TRUE(health_file_exists("ps.0.22"));
  EXPECT_EQ(shown("ps.0.22", "tvkHeFltTolPowerSupplyCondition"), 4);
  EXPECT_EQ(traps(6050), 20);
}

TEST_F(health_power, probe_repeats_until_the_supplies_answer) {
  ASSERT_EQ(start(), 0);  // the plain drivers report no supplies
  EXPECT_NE(ps_probe, 0);
  EXPECT_FALSE(health_file_exists("ps.0.1"));
  csm(supplies({{}}));
  ASSERT_EQ(agent_poll(), 0);  // the repeated probe finds them
  // A probe that succeeds sets this to 0. The row is looked for after one more poll, not after the
  // one that found the supplies.
  EXPECT_EQ(ps_probe, 0);
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_TRUE(health_file_exists("ps.0.1"));
}

// Bay 2's failing 162 request makes its read fail, which costs that bay its row but neither bay
// 1's row nor the start itself.
TEST_F(health_power, failed_first_poll_leaves_rows_to_a_later_poll) {
  csm(supplies({{}, {.status_fails = true}}));
  ASSERT_EQ(start(), 0);
  EXPECT_TRUE(health_file_exists("ps.0.1"));
  EXPECT_FALSE(health_file_exists("ps.0.2"));
  csm(supplies({{}, {}}));
  ASSERT_EQ(agent_poll(), 0);  // bay 1's row is found, bay 2's made
  EXPECT_TRUE(health_file_exists("ps.0.2"));
}

TEST_F(health_power, ftps_from_the_supplies_with_its_filter) {
  csm(supplies({{}, {.severity = 9}}));
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(shown("ftps", "tvkHeFltTolPwrSupplyCondition"), 3);
  EXPECT_EQ(shown("ftps", "tvkHeFltTolPwrSupplyStatus"), 1);
  EXPECT_EQ(traps(6028), 1);
  // Degraded at start: held back from the overall condition until it was ok once.
  EXPECT_EQ(reported_condition(SLOT_FTPS), 0);
  // Trap 6028 follows changes into condition 3, whatever came before: once at start, again after
  // ok, and again after failed. The reported slot is stricter. It stays 0 until the first ok,
  // takes 3 directly after 2, and keeps 4 when the condition falls from 4 to 3, so the shown and
  // the reported condition may differ.
  struct step {
    bay second;
    int condition, reported, traps_6028;
  } steps[] = {
      {{.severity = 9}, 3, 0, 1},
      {{}, 2, 2, 1},
      {{.severity = 9}, 3, 3, 2},
      {{.severity = 9}, 3, 3, 2},  // right after ok only; the slot keeps what it got
      {{.word = 3}, 4, 4, 2},
      {{.severity = 9}, 3, 4, 3},  // degraded after failed: a rewrite into 3, not reported
  };
  for (const auto& s : steps) {
    csm(supplies({{}, s.second}));
    ASSERT_EQ(agent_poll(), 0);
    EXPECT_EQ(shown("ftps", "tvkHeFltTolPwrSupplyCondition"), s.condition);
    EXPECT_EQ(reported_condition(SLOT_FTPS), s.reported);
    EXPECT_EQ(traps(6028), s.traps_6028);
  }
}

// A driver condition of 0 or below is not passed on: status becomes 3 and condition 1, and the
// driver's own status 5 is dropped. A failing driver request gives 1 and 4. With the tcsm status 0
// the result is 2 and 1, whatever ftps-condition says.
TEST_F(health_power, ftps_from_the_driver) {
  struct driver_case {
    const char* tcsm;
    int status, condition;
  } cases[] = {
      {"[tcsm]\nstatus = 1\nftps-status = 5\nftps-condition = 2\n", 5, 2},
      {"[tcsm]\nstatus = 1\nftps-status = 5\nftps-condition = 0\n", 3, 1},
      {"[tcsm]\nstatus = 1\nftps-status = 5\nftps-condition = -3\n", 3, 1},
      {"[tcsm]\nstatus = 1\nfail = 36\n", 1, 4},
      {"[tcsm]\nstatus = 0\nftps-condition = 3\n", 2, 1},  // no health monitoring
  };
  for (const auto& c : cases) {
    csm(c.tcsm);
    ASSERT_EQ(start(), 0) << c.tcsm;
    EXPECT_EQ(shown("ftps", "tvkHeFltTolPwrSupplyStatus"), c.status) << c.tcsm;
    EXPECT_EQ(shown("ftps", "tvkHeFltTolPwrSupplyCondition"), c.condition) << c.tcsm;
    agent_cleanup();
  }
}

// The word has the same bits as a supply's. Without bit 0 the condition is 1 even if the failed
// bit is set, as with word 2. A failed converter is degraded when the second number is exactly 1
// and failed otherwise, including 0 and the largest tried, 31.
TEST_F(health_power, converter_conditions) {
  struct condition_case {
    unsigned word, groups;
    int condition;
  } cases[] = {{0, 1, 1}, {2, 1, 1}, {1, 1, 2}, {5, 2, 2}, {3, 1, 3}, {3, 2, 4}, {7, 0, 4}, {7, 31, 4}};
  for (const auto& c : cases) EXPECT_EQ(converter_condition(c.word, c.groups), c.condition) << c.word << "/" << c.groups;
}

std::string converters(int count, unsigned word, unsigned groups, const std::string& extra = "") {
  std::string s = health_test::plain_csm;
  s += mp_command("451", 3, {{0, {0, 1, static_cast<std::uint8_t>(count)}}});
  s += mp_command("453", 6, {{0, {1, 0, 0, 0, 4, 2}}});
  // The groups number goes into bits 1 to 5 and the group ID 3 into the bits from 6 up: groups 2
  // gives 4 + 192 = 196, the bytes c4 00. A number above 31 would run into the ID.
  s += mp_command("456", 13, {{0, {1}}, {1, le(word, 2)}, {9, le(groups << 1 | 3u << 6, 2)}});
  return s + extra;
}

TEST_F(health_power, converter_rows_status_and_traps) {
  csm(converters(2, 5, 2));
  ASSERT_EQ(start(), 0);
  OBJECT_T* c = file_row("power_conv.0.2");
  EXPECT_EQ(value_int(c, "tvkHePwrConvIndex"), 2);
  EXPECT_EQ(value_int(c, "tvkHePwrConvPresent"), 3);
  EXPECT_EQ(value_int(c, "tvkHePwrConvSlot"), 4);
  EXPECT_EQ(value_int(c, "tvkHePwrConvSocket"), 2);
  EXPECT_EQ(value_int(c, "tvkHePwrConvRedundant"), 3);
  EXPECT_EQ(value_int(c, "tvkHePwrConvRedundantGroupId"), 3);
  EXPECT_EQ(value_int(c, "tvkHePwrConvCondition"), 2);
  EXPECT_EQ(c->index_len, 2);
  EXPECT_EQ(shown("power_conv_status", "tvkHePowerConverterSupported"), 3);
  EXPECT_EQ(shown("power_conv_status", "tvkHePowerConverterCondition"), 2);
  // Both converters answer from the same sections, so each change adds two traps. Word 5 to 3 with
  // groups 1 clears the redundant bit and degrades: two 6043 and two 6045. Groups 2 then makes
  // them failed, for two 6044. The status object is written before the converters are read, so it
  // trails them by one poll.
  struct step {
    unsigned word, groups;
    int status_condition;  // before this poll's converters are read
    int t6043, t6044, t6045;
  } steps[] = {
      {3, 1, 2, 2, 0, 2},  // failed in a group of one: degraded; lost redundancy (3 to 2)
      {3, 2, 3, 2, 2, 2},  // the status shows the last poll's degraded
      {1, 2, 4, 2, 2, 2},
      {5, 2, 2, 2, 2, 2},  // redundant again: nothing
      {1, 2, 2, 2, 2, 4},
      {1, 2, 2, 2, 2, 4},
  };
  for (const auto& s : steps) {
    csm(converters(2, s.word, s.groups));
    ASSERT_EQ(agent_poll(), 0);
    EXPECT_EQ(shown("power_conv_status", "tvkHePowerConverterCondition"), s.status_condition);
    EXPECT_EQ(traps(6043), s.t6043);
    EXPECT_EQ(traps(6044), s.t6044);
    EXPECT_EQ(traps(6045), s.t6045);
  }
}

TEST_F(health_power, converters_beyond_ten_and_failing_requests) {
  // The numbered section 453.5 takes precedence over the general 453 for converter 5 alone. Word 3
  // with groups 2 makes the others failed, and converters 11 and 12 get rows but no traps.
  csm(converters(12, 3, 2, mp_failing("453.5")));
  ASSERT_EQ(start(), 0);
  EXPECT_TRUE(health_file_exists("power_conv.0.12"));
  EXPECT_EQ(shown("power_conv.0.12", "tvkHePwrConvCondition"), 4);
  EXPECT_FALSE(health_file_exists("power_conv.0.5"));  // skipped, the next one goes on
  EXPECT_EQ(traps(6044), 9);                           // converters 1-10 but 5
  csm(std::string(health_test::plain_csm) + mp_failing("451"));
  EXPECT_EQ(poll_power_converters(), -1);
  ASSERT_EQ(agent_poll(), 0);  // the cycle ignores it
}

}  // namespace
