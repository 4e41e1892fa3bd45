// Temperature sensors: the reads of both interfaces, the rows found or made on every poll,
// the traps of condition changes with their objects and instances, and the bound of the
// remembered conditions.
#include "agents/health/temperature.h"

#include <string>
#include <vector>

#include "agents/health/devices.h"
#include "tests/agents/health/health_fixture.h"
#include "tests/agents/health/sensor_server.h"

namespace {

using health_test::count_traps;
using health_test::file_row;
using health_test::sensor;
using health_test::take_traps;
using health_test::value_int;

class health_temperature : public health_test::health_fixture {
 protected:
  void sensors(const std::vector<sensor>& list, const std::string& more = "") {
    csm(std::string(health_test::plain_csm) + health_test::sensor_commands(list) + more);
  }
  // The agent started on these sensors, its start's traps dropped.
  void start_on(const std::vector<sensor>& list) {
    sensors(list);
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(temp_probe, 0);
    take_traps();
  }
  int shown(int n, const char* attribute) {
    return static_cast<int>(value_int(file_row("temperature.1." + std::to_string(n)), attribute));
  }
};

TEST_F(health_temperature, newer_interface_status_word_and_alarm) {
  struct row {
    int status_word, alarm;
    int condition, threshold_type;
  } rows[] = {
      {0x20, 1, 4, 15}, {0x20, 0, 2, 15}, {0x21, 1, 4, 15},  // bit 5 comes first
      {0x02, 1, 3, 9},  {0x01, 1, 3, 9},  {0x01, 0, 2, 9},   {0x03, -1, 3, 9},
      {0x04, 1, 2, 5},  {0x04, 0, 2, 5},  {0x00, 1, 1, 1},   {0x18, 1, 1, 1},
  };
  start_on({sensor{}});
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "status " << r.status_word << " alarm " << r.alarm);
    sensors({sensor{.celsius = 41, .threshold = 70, .location = 2, .status_word = r.status_word, .alarm = r.alarm}});
    temperature_record t;
    ASSERT_EQ(read_temperature(&t, 1), 0);
    EXPECT_EQ(t.chassis, 1);
    EXPECT_EQ(t.index, 1);
    EXPECT_EQ(t.locale, 5);
    EXPECT_EQ(t.celsius, 41);
    EXPECT_EQ(t.threshold, 70);
    EXPECT_EQ(t.condition, r.condition);
    EXPECT_EQ(t.threshold_type, r.threshold_type);
  }
}

TEST_F(health_temperature, readings_locations_and_absent_sensors) {
  start_on({sensor{}});
  // Location 31 is none; a reading or threshold not valid shows -1; 254 byte 0 of 0 is no
  // sensor; a failed request fails the read.
  sensors({sensor{.location = 31}}, "[command 254.2]\nreply = 01 00 33 00 44 00\n[command 253.2]\nreply = 01 00*4\n"
                                    "[command 256.2]\nreply = 00*13\n");
  temperature_record t;
  ASSERT_EQ(read_temperature(&t, 1), 0);
  EXPECT_EQ(t.locale, 1);
  ASSERT_EQ(read_temperature(&t, 2), 0);
  EXPECT_EQ(t.celsius, -1);
  EXPECT_EQ(t.threshold, -1);
  EXPECT_EQ(t.locale, 1);     // 256 without valid data keeps the presets
  EXPECT_EQ(t.condition, 1);
  EXPECT_EQ(t.threshold_type, 1);
  sensors({sensor{.there = false}, sensor{.fails = true}});
  EXPECT_EQ(read_temperature(&t, 1), 1);
  EXPECT_EQ(read_temperature(&t, 2), -1);
  EXPECT_EQ(read_temperature(&t, 3), -1);  // no section at all
}

TEST_F(health_temperature, older_interface_values) {
  struct row {
    int location, celsius, threshold, severity;
    int locale, shown_celsius, shown_threshold, condition;
  } rows[] = {
      {255, 255, 255, 2, 1, -1, -1, 2},
      {0, 24, 40, 9, 3, 24, 40, 3},
      {8, 0, 254, 15, 11, 0, 254, 4},
      {1, 30, 50, 0, 4, 30, 50, 2},
  };
  start_on({sensor{}});
  for (const auto& r : rows) {
    SCOPED_TRACE(r.location);
    sensors({sensor{.newer = false, .celsius = r.celsius, .threshold = r.threshold, .location = r.location,
                    .severity = r.severity}});
    temperature_record t;
    ASSERT_EQ(read_temperature(&t, 1), 0);
    EXPECT_EQ(t.chassis, 1);
    EXPECT_EQ(t.index, 1);
    EXPECT_EQ(t.locale, r.locale);
    EXPECT_EQ(t.celsius, r.shown_celsius);
    EXPECT_EQ(t.threshold, r.shown_threshold);
    EXPECT_EQ(t.condition, r.condition);
    EXPECT_EQ(t.threshold_type, 0);
  }
}

TEST_F(health_temperature, probe) {
  struct row {
    const char* what;
    std::string commands;
    int probe;
  } rows[] = {
      {"sensor data", "[command 251]\nreply = 02 01 00\n", 0},
      {"no data", "[command 251]\nreply = 02 00 00\n", -1},
      {"failing", "[command 251]\nfail = yes\n", -1},
      {"no /dev/vdt", "[device vdt]\nabsent = yes\n[command 251]\nreply = 02 01 00\n", -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    close_health_devices();
    csm(std::string(health_test::plain_csm) + r.commands);
    ASSERT_EQ(open_health_devices(), 0);
    EXPECT_EQ(probe_temperatures(), r.probe);
  }
  close_health_devices();
}

// Rows keep the sensor numbers; the first poll raises traps only for sensors that are not
// ok; a sensor that answers only later still gets its row; 6041 names its trap object,
// whose file holds the chassis, the locale and the degraded action at the row's instance.
TEST_F(health_temperature, rows_and_traps) {
  rom(std::string(health_test::asr_rom) + "[variable TKHCSM]\nvalue = 01 00 00 00 00 00\n");
  start_on({sensor{}, sensor{.there = false}, sensor{.location = 1, .status_word = 0x02, .alarm = 1},
            sensor{.newer = false, .severity = 15}});
  // The start's cycle: sensor 3 degraded, 4 failed.
  forget_temperatures();
  ASSERT_EQ(poll_temperatures(), 0);
  auto traps = take_traps();
  ASSERT_EQ(traps.size(), 2u);
  EXPECT_EQ(traps[0].number, 6041);
  EXPECT_EQ(traps[0].object, "health/trap_6041.1.3");
  EXPECT_EQ(traps[0].indices, (std::vector<int>{2, 0, 1}));
  EXPECT_EQ(traps[0].instance, (std::vector<int>{1, 3}));
  EXPECT_EQ(traps[1].number, 6040);
  EXPECT_EQ(traps[1].object, "health/temperature.1.4");
  EXPECT_EQ(traps[1].indices, (std::vector<int>{0, 2}));
  EXPECT_EQ(traps[1].instance, (std::vector<int>{1, 4}));
  OBJECT_T* trap = file_row("trap_6041.1.3");
  EXPECT_EQ(value_int(trap, "tvkHeTemperatureChassis"), 1);
  EXPECT_EQ(value_int(trap, "tvkHeTemperatureIndex"), 4);   // the locale
  EXPECT_EQ(value_int(trap, "tvkHeTemperatureLocale"), 3);  // the degraded action
  EXPECT_FALSE(health_file_exists("temperature.1.2"));
  EXPECT_EQ(shown(1, "tvkHeTemperatureCelsius"), 30);
  EXPECT_EQ(shown(3, "tvkHeTemperatureCondition"), 3);
  EXPECT_EQ(shown(4, "tvkHeTemperatureCondition"), 4);

  // Sensor 2 answers now; sensor 3 becomes ok, 4 goes through 1 (other: no trap) and back
  // to a failure (a new 6040, since 1 was remembered).
  sensors({sensor{}, sensor{.celsius = 50}, sensor{.location = 1, .status_word = 0x02}, sensor{.status_word = 0}});
  ASSERT_EQ(poll_temperatures(), 0);
  traps = take_traps();
  ASSERT_EQ(traps.size(), 1u);
  EXPECT_EQ(traps[0].number, 6042);
  EXPECT_EQ(traps[0].object, "health/temperature.1.3");
  EXPECT_EQ(shown(2, "tvkHeTemperatureCelsius"), 50);
  EXPECT_EQ(shown(4, "tvkHeTemperatureCondition"), 1);
  sensors({sensor{}, sensor{}, sensor{}, sensor{.newer = false, .severity = 15}});
  ASSERT_EQ(poll_temperatures(), 0);
  traps = take_traps();
  ASSERT_EQ(traps.size(), 1u);
  EXPECT_EQ(traps[0].number, 6040);
}

// A failed first poll is no failure, and the next poll makes the rows; it still counts as
// the first, so an ok sensor raises nothing.
TEST_F(health_temperature, a_failed_first_poll_and_late_rows) {
  sensors({sensor{}, sensor{.fails = true}});
  ASSERT_EQ(start(), 0);
  EXPECT_TRUE(health_file_exists("temperature.1.1"));
  EXPECT_FALSE(health_file_exists("temperature.1.2"));
  take_traps();
  sensors({sensor{}, sensor{.status_word = 0x20, .alarm = 1}});
  ASSERT_EQ(poll_temperatures(), 0);
  EXPECT_EQ(shown(2, "tvkHeTemperatureCondition"), 4);
  auto traps = take_traps();
  ASSERT_EQ(traps.size(), 1u);
  EXPECT_EQ(traps[0].number, 6040);
  ASSERT_EQ(poll_temperatures(), 0);
  EXPECT_TRUE(take_traps().empty());
}

// Sensors beyond the twentieth get rows but raise no traps.
TEST_F(health_temperature, twenty_five_sensors) {
  std::vector<sensor> list(25, sensor{.status_word = 0x01, .alarm = 1});
  sensors(list);
  ASSERT_EQ(start(), 0);
  auto traps = take_traps();
  EXPECT_EQ(count_traps(traps, 6041), 20);
  for (int n = 21; n <= 25; ++n) EXPECT_EQ(shown(n, "tvkHeTemperatureCondition"), 3) << n;
  EXPECT_FALSE(health_file_exists("trap_6041.1.21"));
  std::vector<sensor> ok(25, sensor{});
  sensors(ok);
  ASSERT_EQ(poll_temperatures(), 0);
  EXPECT_EQ(count_traps(take_traps(), 6042), 20);
  EXPECT_EQ(shown(25, "tvkHeTemperatureCondition"), 2);
}

}  // namespace
