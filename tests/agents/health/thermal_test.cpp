// The thermal object: its states from the driver or from the management processor's
// sensors and fans, the condition and its slot, the traps of state changes, the start's
// thermal-shutdown trap, the degraded-action SET in TKHCSM, and the driver's fan rows.
#include "agents/health/thermal.h"

#include <string>
#include <vector>

#include "agents/health/devices.h"
#include "agents/health/report.h"
#include "tests/agents/health/health_fixture.h"
#include "tests/agents/health/sensor_server.h"
#include "tests/support/process.h"

namespace {

using health_test::count_traps;
using health_test::file_row;
using health_test::row;
using health_test::take_traps;
using health_test::value_int;

// The driver's fan masks: required 0x03, present 0x07, processor 0x04.
std::string driver(const std::string& tcsm_keys, const std::string& more = "") {
  // Builds the server's text. The keys land inside the [tcsm] section, so a "fail = 34" among them
  // applies to that section; anything in "more" comes after [tasr info] and must open a section of
  // its own.
  return "[tcsm]\nstatus = 1\nfan-config = 00 00 00 03 07 04\n" + tcsm_keys +
         "[tasr]\nstate = 1\nserviced = 1\n[tasr info]\nmajor = 2\n" + more;
}

// The variable's section comes last, so a caller can append further keys to it, as the
// failing-write test does with "write = fail".
std::string with_csm(const std::string& bytes) {
  return std::string(health_test::asr_rom) + "[variable TKHCSM]\nvalue = " + bytes + "\n";
}

// The fixture's start runs a first cycle, and later calls of csm() replace what the server answers
// for the next poll.
class health_thermal : public health_test::health_fixture {
 protected:
  // Reads the object's file, so a value counts only once the poll has written it out.
  int shown(const char* attribute) { return static_cast<int>(value_int(file_row("thermal"), attribute)); }
};

// Any 4 gives 4. Otherwise a 3 of the temperature or the system fans gives 3, even beside a 1: {1,
// 3, 2} is 3. Processor fans at 3 do not degrade the whole: {2, 2, 3} is 1. Only three 2s give 2.
TEST(thermal_condition_of, the_three_states) {
  struct row {
    int temperature, system_fans, cpu_fans, condition;
  } rows[] = {
      {2, 2, 2, 2}, {4, 2, 2, 4}, {2, 4, 2, 4}, {2, 2, 4, 4}, {3, 4, 2, 4}, {3, 2, 2, 3},
      {2, 3, 2, 3}, {2, 2, 3, 1}, {1, 2, 2, 1}, {1, 3, 2, 3}, {1, 1, 1, 1}, {2, 2, 1, 1},
  };
  for (const auto& r : rows)
    EXPECT_EQ(thermal_condition(r.temperature, r.system_fans, r.cpu_fans), r.condition)
        << r.temperature << r.system_fans << r.cpu_fans;
}

// The driver's words, a step at a time: the states, the condition and the traps each
// change raises; a state passing through 1 and back raises nothing new.
TEST_F(health_thermal, driver_states_and_their_traps) {
  // Bit 0 of byte 0 is set, so the degraded action shows 3. The shutdown sentence in the mails
  // checked at the end goes with that action.
  rom(with_csm("01 00 00 00 00 00"));
  csm(driver("temperature = 0\nfan-failures = 0\n"));
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(shown("tvkHeThermalCondition"), 2);
  EXPECT_EQ(shown("tvkHeThermalDegradedAction"), 3);
  // Drops the start's traps, so that the first step sees only its own.
  take_traps();
  // The remembered states carry over from step to step, so the order of the rows matters. The
  // temperature goes 4, 1, 4 without a trap because the 1 leaves the remembered 4 in place; the
  // later 2 is then compared with that 4 and raises 6019. For the fans, 0x04 is a processor fan
  // that is not required: system fans 3, processor fans 4. 0x05 adds a required fan, which makes
  // the system fans 4.
  struct step {
    std::string keys;
    int temperature, system_fans, cpu_fans, condition;
    std::vector<int> traps;
  } steps[] = {
      {"temperature = 0x01\nfan-failures = 0\n", 3, 2, 2, 3, {6018}},
      {"temperature = 0x81\nfan-failures = 0\n", 4, 2, 2, 4, {6017}},
      {"fail = 35\nfan-failures = 0\n", 1, 2, 2, 1, {}},
      {"temperature = 0x80\nfan-failures = 0\n", 4, 2, 2, 4, {}},
      {"temperature = 0\nfan-failures = 0\n", 2, 2, 2, 2, {6019}},
      {"temperature = 0\nfan-failures = 0x04\n", 2, 3, 4, 4, {6021, 6023}},
      {"temperature = 0\nfan-failures = 0x05\n", 2, 4, 4, 4, {6020}},
      {"temperature = 0\nfan-failures = 0x01\n", 2, 4, 2, 4, {6024}},
      {"temperature = 0\nfan-failures = 0x02\n", 2, 4, 2, 4, {}},
      {"temperature = 0\nfail = 34\n", 2, 1, 1, 1, {}},
      {"temperature = 0\nfan-failures = 0\n", 2, 2, 2, 2, {6022}},
  };
  // Each step replaces the whole server text and polls once, so a trap list holds just what that
  // one change raised.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.keys);
    csm(driver(s.keys));
    ASSERT_EQ(poll_thermal(), 0);
    EXPECT_EQ(shown("tvkHeThermalTempStatus"), s.temperature);
    EXPECT_EQ(shown("tvkHeThermalSystemFanStatus"), s.system_fans);
    EXPECT_EQ(shown("tvkHeThermalCpuFanStatus"), s.cpu_fans);
    EXPECT_EQ(shown("tvkHeThermalCondition"), s.condition);
    // The slot must follow the object's condition on every poll, including the steps that raise no
    // trap.
    EXPECT_EQ(reported_condition(SLOT_THERMAL), s.condition);
    std::vector<int> numbers;
    // Numbers are collected in the order raised, so the comparison also fixes that order: 6021
    // before 6023 when both fan states change in one poll.
    for (const auto& t : take_traps()) {
      numbers.push_back(t.number);
      // 6018 and 6020 carry the degraded action.
      if (t.number == 6018 || t.number == 6020) {
        EXPECT_EQ(t.object, "health/thermal");
        // Item 1 of the object is the degraded action, the same item that the SET test writes.
        EXPECT_EQ(t.indices, (std::vector<int>{1}));
      }
    }
    EXPECT_EQ(numbers, s.traps);
  }
  // The mails pile up over all the steps, so the texts are searched for and not compared as a
  // whole.
  std::string mail = mailed_traps();
  EXPECT_NE(mail.find("The server's temperature is outside of normal operating range.\n"
                      "The system will be shutdown.\n"),
            std::string::npos)
      << mail;
  // With the driver's fans the degraded system fans announce the shutdown too.
  EXPECT_NE(mail.find("A system fan is not operating normally.\nThe system will be shutdown.\n"),
            std::string::npos)
      << mail;
}

// A problem present at start raises nothing; the first change does.
TEST_F(health_thermal, the_first_cycle_only_records) {
  csm(driver("temperature = 0x80\nfan-failures = 0x01\n"));
  ASSERT_EQ(start(), 0);
  auto traps = take_traps();
  // Counted number by number, since the start may raise other traps that are no concern of this
  // test.
  for (int n = 6017; n <= 6024; ++n) EXPECT_EQ(count_traps(traps, n), 0) << n;
  EXPECT_EQ(shown("tvkHeThermalCondition"), 4);
  // Only the temperature recovers. The fan stays failed, equal to what the first cycle recorded,
  // so 6019 must come alone.
  csm(driver("temperature = 0\nfan-failures = 0x01\n"));
  ASSERT_EQ(poll_thermal(), 0);
  traps = take_traps();
  ASSERT_EQ(traps.size(), 1u);
  EXPECT_EQ(traps[0].number, 6019);
  EXPECT_EQ(tvk::test::count_of(mailed_traps(), "Trap-ID=6019"), 1);
}

// The states from the management processor: the worst sensor, and the redundant fans'
// rows split into system and processor fans by their locale.
TEST_F(health_thermal, states_from_sensors_and_redundant_fans) {
  using health_test::fan;
  using health_test::sensor;
  // The second sensor is degraded and the first is ok; the worst of them gives the temperature
  // state 3.
  std::vector<sensor> sensors = {sensor{}, sensor{.status_word = 0x01, .alarm = 1}};
  // Two system fans in group 0 and two processor fans in group 1. Group 1 needs one working fan,
  // so losing one degrades it and losing both fails it.
  std::vector<fan> fans = {fan{}, fan{}, fan{.location = 1, .group = 1, .needed = 1},
                           fan{.location = 1, .group = 1, .needed = 1}};
  // Captures by reference, so a change to sensors or fans shows after the next call. The driver's
  // words report a failed temperature and failed fans on purpose: a state of 2 or 3 below proves
  // that they were not used.
  auto server = [&] {
    csm(driver("temperature = 0x80\nfan-failures = 0xFF\n") + health_test::sensor_commands(sensors) +
        health_test::fan_commands(fans));
  };
  server();
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(temp_probe, 0);
  ASSERT_EQ(rfan_probe, 0);
  ASSERT_EQ(poll_thermal(), 0);  // the fans' rows are written after the thermal object
  EXPECT_EQ(shown("tvkHeThermalTempStatus"), 3);
  EXPECT_EQ(shown("tvkHeThermalSystemFanStatus"), 2);
  EXPECT_EQ(shown("tvkHeThermalCpuFanStatus"), 2);
  EXPECT_EQ(shown("tvkHeThermalCondition"), 3);
  EXPECT_EQ(redundant_fan_state(0), 2);

  // A processor fan fails first: degraded, its group still works.
  fans[3].failed = true;
  server();
  // The full cycle is needed here, because the fan states are worked out from rows that
  // poll_thermal alone does not refresh.
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_EQ(redundant_fan_state(1), 3);
  EXPECT_EQ(cpu_fan_state(), 3);
  EXPECT_EQ(system_fan_state(), 2);
  // A system fan fails later: failed.
  fans[0].failed = true;
  server();
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_EQ(system_fan_state(), 4);
  // The processor fans' group has no working fan left.
  fans[2].failed = true;
  server();
  ASSERT_EQ(agent_poll(), 0);
  EXPECT_EQ(redundant_fan_state(1), 4);
  EXPECT_EQ(shown("tvkHeThermalCondition"), 4);  // this cycle's thermal object saw the earlier rows

  // A failing sensor read gives 1, as does a failing count.
  sensors[1].fails = true;
  // Sensor 1 still reads well, but one failed read makes the whole state 1, not the worst of the
  // rest.
  server();
  EXPECT_EQ(temperature_state(), 1);
  csm(driver("") + "[command 251]\nfail = yes\n[command 351]\nfail = yes\n");
  EXPECT_EQ(temperature_state(), 1);
  EXPECT_EQ(redundant_fan_state(0), 1);
}

// Byte 4 of TKHCSM holds the marks. Bit 0 raises 6026, and the start clears bits 0 and 2 while
// keeping the others: 07 becomes 02 with a trap, fc becomes f8 without one. The other five bytes
// must come back unchanged, and a missing variable is no error.
TEST_F(health_thermal, thermal_shutdown_at_start) {
  struct row {
    const char* what;
    std::string rom;
    int traps;
    std::string after;
    int start;
  } rows[] = {
      {"shut down for heat", with_csm("01 02 03 04 07 06"), 1, "01 02 03 04 02 06", 0},
      {"only the other mark", with_csm("00 00 00 00 fc 00"), 0, "00 00 00 00 f8 00", 0},
      {"no variable", health_test::asr_rom, 0, "", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    rom(r.rom);
    ASSERT_EQ(start(), r.start);
    EXPECT_EQ(count_traps(take_traps(), 6026), r.traps);
    std::string after;
    // Unsigned, because a negative char would be widened and print as more than two digits; hex
    // has room for a space, two digits and the terminator.
    for (unsigned char c : rom_value("TKHCSM")) {
      char hex[4];
      std::snprintf(hex, sizeof hex, after.empty() ? "%02x" : " %02x", c);
      after += hex;
    }
    EXPECT_EQ(after, r.after);
    // Ends this agent so that the next case can start afresh on its own variable.
    agent_cleanup();
  }
}

// Bit 0 of byte 4 is set, so the start has to write the variable back to clear it; that write
// fails and the start with it.
TEST_F(health_thermal, a_failing_write_at_start_fails_the_start) {
  rom(with_csm("00 00 00 00 01 00") + "write = fail\n");
  EXPECT_EQ(start(), -1);
}

TEST_F(health_thermal, set_degraded_action) {
  // Not called row as in the other tests: a local type of that name would hide the helper row()
  // that the loop calls.
  struct set_case {
    const char* what;
    std::string rom;
    int index, operation, value;
    int result;
    std::string after;  // TKHCSM byte 0 afterwards
    int shown;          // the attribute afterwards
  } cases[] = {
      {"3 sets bit 0, keeps the others", with_csm("f0 00 00 00 00 00"), 1, SET_SET, 3, 0, "f1", 3},
      {"2 clears bit 0, keeps the others", with_csm("f1 00 00 00 00 00"), 1, SET_SET, 2, 0, "f0", 2},
      {"the check changes nothing", with_csm("f0 00 00 00 00 00"), 1, SET_GET, 3, 0, "f0", 2},
      {"4 refused", with_csm("f0 00 00 00 00 00"), 1, SET_SET, 4, -1, "f0", 2},
      {"1 refused", with_csm("f1 00 00 00 00 00"), 1, SET_SET, 1, -1, "f1", 3},
      {"another attribute", with_csm("f0 00 00 00 00 00"), 0, SET_SET, 3, -1, "f0", 2},
      {"no variable", health_test::asr_rom, 1, SET_SET, 3, -1, "", 1},
  };
  for (const auto& r : cases) {
    SCOPED_TRACE(r.what);
    rom(r.rom);
    ASSERT_EQ(start(), 0);
    OBJECT_T* thermal = row("thermal");
    ASSERT_NE(thermal, nullptr);
    ITEM_T* item = &object_items(thermal)[r.index];
    std::int32_t value = r.value;
    // The object comes from the agent's list, and the SET must change both the variable and the
    // item, or neither when it is refused or only checks.
    EXPECT_EQ(set_degraded_action(r.operation, thermal, item, &value), r.result);
    std::string csm = rom_value("TKHCSM");
    char first[4] = "";
    if (!csm.empty()) std::snprintf(first, sizeof first, "%02x", static_cast<unsigned char>(csm[0]));
    EXPECT_EQ(first, r.after);
    // Looks at item 1 whatever item the case addressed, so a refused SET of item 0 is also shown
    // to leave the action alone.
    EXPECT_EQ(item_get_i32(&object_items(thermal)[1]), r.shown);
    agent_cleanup();
  }
}

TEST_F(health_thermal, without_health_monitoring) {
  // The fan mask names three present fans, yet no fan row may appear while the status is 0.
  csm("[tcsm]\nstatus = 0\nfan-config = 00 00 00 03 07 04\n");
  ASSERT_EQ(start(), 0);
  for (const char* a : {"tvkHeThermalCondition", "tvkHeThermalDegradedAction", "tvkHeThermalTempStatus",
                        "tvkHeThermalSystemFanStatus", "tvkHeThermalCpuFanStatus"})
    EXPECT_EQ(shown(a), 1) << a;
  EXPECT_FALSE(health_file_exists("fan.1"));
  // A temperature word of 0x80 would show 4 if the poll looked at it.
  csm("[tcsm]\nstatus = 0\nextended = 1\ntemperature = 0x80\n");
  ASSERT_EQ(poll_thermal(), 0);
  EXPECT_EQ(shown("tvkHeThermalTempStatus"), 1);  // read once at start
}

TEST_F(health_thermal, fan_rows_of_the_present_mask) {
  // Required 0x01, present 0x05, processor 0x04. Bit 1 is missing from the present mask, so the
  // rows are 1 and 3 with no 2; numbers follow the bits and are not packed.
  csm("[tcsm]\nstatus = 1\nfan-config = 00 00 00 01 05 04\nfan-failures = 0x04\n");
  ASSERT_EQ(start(), 0);
  EXPECT_TRUE(health_file_exists("fan.1"));
  EXPECT_FALSE(health_file_exists("fan.2"));
  struct row {
    int n, required, present, cpu, status;
  } rows[] = {{1, 3, 3, 2, 2}, {3, 2, 3, 3, 4}};
  for (const auto& r : rows) {
    OBJECT_T* fan = file_row("fan." + std::to_string(r.n));
    EXPECT_EQ(value_int(fan, "tvkHeThermalFanIndex"), r.n);
    EXPECT_EQ(value_int(fan, "tvkHeThermalFanRequired"), r.required);
    EXPECT_EQ(value_int(fan, "tvkHeThermalFanPresent"), r.present);
    EXPECT_EQ(value_int(fan, "tvkHeThermalFanCpuFan"), r.cpu);
    EXPECT_EQ(value_int(fan, "tvkHeThermalFanStatus"), r.status);
  }
  // A failed read keeps the row and its index and turns the other attributes to 1.
  csm("[tcsm]\nstatus = 1\nfail = 34\n");
  ASSERT_EQ(poll_fans(), 0);
  OBJECT_T* fan = file_row("fan.3");
  EXPECT_EQ(value_int(fan, "tvkHeThermalFanIndex"), 3);
  for (const char* a : {"tvkHeThermalFanRequired", "tvkHeThermalFanPresent", "tvkHeThermalFanCpuFan",
                        "tvkHeThermalFanStatus"})
    EXPECT_EQ(value_int(fan, a), 1) << a;
}

}  // namespace
