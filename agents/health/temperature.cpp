// Temperature sensors through the management processor: the sensor reads of both of its
// interfaces (commands 253, 254 and 256, or 252 on the older one), the rows and the traps.
#include "agents/health/temperature.h"

#include <cstdio>
#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agentlib/log.h"
#include "agents/health/devices.h"
#include "agents/health/event_log.h"
#include "agents/health/health.h"
#include "agents/health/passthru.h"
#include "agents/health/report.h"
#include "agents/health/thermal.h"
#include "platform/dev/le.h"

namespace {

// Reads each temperature sensor through requests to the management processor, publishes it as a
// registry row and raises a trap when its condition changes. A poll asks for the sensor count,
// then for each sensor's kind, which decides between the newer interface with two further requests
// and the older one with a single reply. Both readers fill the same record, which is copied whole
// into the row. The conditions of the first 20 sensors are remembered between polls, and the first
// complete poll ends the special start treatment.
enum command : int {
  CMD_COUNT = 251,
  CMD_OLD_SENSOR = 252,
  CMD_KIND = 253,
  CMD_READING = 254,
  CMD_STATUS = 256,
};

// Traps are remembered for the first sensors only.
constexpr int watched_sensors = 20;
// Must equal the size of temperature_record, which is copied over the row's data in one piece.
constexpr int row_size = 28;

// Offsets and order must match the fields of temperature_record, because the copy does not go item
// by item.
constexpr health_attribute row_attributes[] = {
    {.name = "tvkHeTemperatureChassis", .type = SIGNED, .size = 4, .offset = 0},
    {.name = "tvkHeTemperatureIndex", .type = SIGNED, .size = 4, .offset = 4},
    {.name = "tvkHeTemperatureLocale", .type = SIGNED, .size = 4, .offset = 8},
    {.name = "tvkHeTemperatureCelsius", .type = SIGNED, .size = 4, .offset = 12},
    {.name = "tvkHeTemperatureThreshold", .type = SIGNED, .size = 4, .offset = 16},
    {.name = "tvkHeTemperatureCondition", .type = SIGNED, .size = 4, .offset = 20},
    {.name = "tvkHeTemperatureThresholdType", .type = SIGNED, .size = 4, .offset = 24},
};

// The trap object of 6041 takes the row's first three names; it holds the chassis, the
// locale and the degraded action.
constexpr health_attribute trap_attributes[] = {
    {.name = "tvkHeTemperatureChassis", .type = SIGNED, .size = 4, .offset = 0},
    {.name = "tvkHeTemperatureIndex", .type = SIGNED, .size = 4, .offset = 4},
    {.name = "tvkHeTemperatureLocale", .type = SIGNED, .size = 4, .offset = 8},
};

struct sensor_table {
  // Stays true until one poll has got through all sensors.
  bool first = true;
  int last_condition[watched_sensors] = {};
};

sensor_table sensors;

void row_trap(OBJECT_T* row, int trap, const char* text) {
  // Items 0 and 2 of the row: the chassis and the locale.
  const int indices[] = {0, 2};
  send_trap(row, indices, 2, text, trap);
}

// This trap also carries the degraded action, which the row does not have, so it gets an object of
// its own.
void degraded_trap(const temperature_record& r) {
  char path[OBJECT_PATH_SIZE];
  // A result as long as the buffer means the path was cut, and a cut path could name another
  // object.
  if (std::snprintf(path, sizeof path, "%s/%s.%d.%d", registry_dir, "trap_6041", r.chassis, r.index) >=
      static_cast<int>(sizeof path)) {
    write_log(stderr, "Error in creating trap 6041\n");
    return;
  }
  OBJECT_T* trap = create_object(nullptr, next_object_id(), path, 1, 12, 3);
  if (trap == nullptr) {
    write_log(stderr, "Error in creating trap 6041\n");
    return;
  }
  ITEM_T* items = object_items(trap);
  char* data = object_data(trap);
  for (int i = 0; i < 3; ++i) {
    const health_attribute& a = trap_attributes[i];
    define_item(i, &items[i], a.name, a.size, a.type, a.access, ENABLED, data + a.offset, nullptr);
  }
  item_set_i32(&items[0], r.chassis);
  item_set_i32(&items[1], r.locale);
  item_set_i32(&items[2], degraded_action());
  // The SMUX daemon reads the trap's values from the file, which stays.
  log_data(trap);
  // Sends the items in the order action, chassis, locale.
  const int indices[] = {2, 0, 1};
  send_trap(trap, indices, 3, "The temperature status is degraded.\n", 6041);
  free_object(trap);
}

void condition_trap(OBJECT_T* row, const temperature_record& r) {
  switch (r.condition) {
    case CONDITION_OK: row_trap(row, 6042, "The temperature status is ok.\n"); break;
    case CONDITION_DEGRADED: degraded_trap(r); break;
    case CONDITION_FAILED: row_trap(row, 6040, "The temperature status has failed.\n"); break;
    // Other conditions raise no trap, though the poll still remembers them.
    default: break;
  }
}

// The newer interface: the reading (254), then location and status (256).
int read_newer(temperature_record* r, int alarm) {
  std::uint8_t reading[6];
  // Sensors count from 1 here but from 0 in the requests.
  if (vdt_request(CMD_READING, reading, sizeof reading, r->index - 1) != 0) return -1;
  if (reading[0] == 0) return 1;
  // A flag byte precedes each value; when it is 0 the record keeps its default of -1.
  if (reading[1] != 0) r->celsius = reading[2];
  if (reading[3] != 0) r->threshold = reading[4];
  std::uint8_t status[13];
  if (vdt_request(CMD_STATUS, status, sizeof status, r->index - 1) != 0) return -1;
  // Without status data the locale, condition and threshold type keep their defaults.
  if (status[0] != 0) {
    r->locale = mp_locale(tvk::le_get16(status + 7));
    unsigned word = tvk::le_get16(status + 11);
    // The bits are tested in a fixed order and the first match wins: a word of 0x21 takes this
    // branch, not the next. The alarm value then decides whether the condition is ok or failed.
    if ((word & 0x20u) != 0) {
      r->condition = alarm != 0 ? CONDITION_FAILED : CONDITION_OK;
      r->threshold_type = 15;
    } else if ((word & 0x03u) != 0) {
      r->condition = alarm != 0 ? CONDITION_DEGRADED : CONDITION_OK;
      r->threshold_type = 9;
    } else if ((word & 0x04u) != 0) {
      r->condition = CONDITION_OK;
      r->threshold_type = 5;
    }
  }
  return 0;
}

// The older interface: one reply (252), 255 for what it does not give.
int read_older(temperature_record* r) {
  std::uint8_t reply[48];
  if (vdt_request(CMD_OLD_SENSOR, reply, sizeof reply, r->index - 1) != 0) return -1;
  *r = temperature_record{.chassis = 1, .index = r->index, .locale = 0, .celsius = 0, .threshold = 0,
                          .condition = 0, .threshold_type = 0};
  // The same shift by 3 as in the record's locale: a code of 1 becomes 4, and a missing one
  // becomes 1.
  r->locale = reply[10] == 255 ? 1 : reply[10] + 3;
  r->celsius = reply[11] == 255 ? -1 : reply[11];
  r->threshold = reply[44] == 255 ? -1 : reply[44];
  r->condition = severity_condition(reply[5]);
  return 0;
}

}  // namespace

int sensor_count() { return vdt_count(CMD_COUNT, 3); }

int probe_temperatures() { return vdt_fd >= 0 && sensor_count() >= 0 ? 0 : -1; }

int read_temperature(temperature_record* record, int sensor) {
  *record = temperature_record{};
  record->index = sensor;
  std::uint8_t kind[5];
  if (vdt_request(CMD_KIND, kind, sizeof kind, sensor - 1) != 0) return -1;
  // The first byte tells which interface answers. The 16-bit value after it is the alarm, used by
  // the newer one.
  if (kind[0] != 0) return read_newer(record, static_cast<std::int16_t>(tvk::le_get16(kind + 3)));
  return read_older(record);
}

int poll_temperatures() {
  int count = sensor_count();
  // A failed request is no collector error; the rows keep their last values until a later poll
  // succeeds.
  if (count < 0) return 0;
  // The first poll raises traps only for sensors that are not ok.
  if (sensors.first)
    for (int& c : sensors.last_condition) c = CONDITION_OK;
  for (int n = 1; n <= count; ++n) {
    temperature_record r;
    int read = read_temperature(&r, n);
    if (read < 0) return 0;  // the next poll tries again, as a first one if this was
    // A number without a sensor gets no row and does not end the loop.
    if (read == 1) continue;
    char name[32];
    std::snprintf(name, sizeof name, "temperature.%d.%d", r.chassis, n);
    OBJECT_T* row = health_row(name, row_size, row_attributes);
    if (row == nullptr) return -1;
    std::memcpy(object_data(row), &r, sizeof r);
    log_data(row);
    // Later sensors have their rows written but raise no traps, as last_condition has no place for
    // them.
    if (n > watched_sensors) continue;
    int& last = sensors.last_condition[n - 1];
    // One trap per change: ok, degraded, degraded, ok raises 6041 once and then 6042 once.
    if (r.condition != last) condition_trap(row, r);
    last = r.condition;
  }
  sensors.first = false;
  return 0;
}

void forget_temperatures() { sensors = sensor_table{}; }
