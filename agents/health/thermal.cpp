// The thermal condition, its degraded action in TKHCSM, its traps, and the driver's fan rows.
#include "agents/health/thermal.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agentlib/hw/rom.h"
#include "agents/health/devices.h"
#include "agents/health/health.h"
#include "agents/health/redundant_fan.h"
#include "agents/health/report.h"
#include "agents/health/temperature.h"
#include "platform/dev/dev.h"

namespace {

// Combines the temperature, system fan and processor fan states into one thermal condition,
// publishes it and raises traps when a part changes. Each state comes from the management
// processor's sensors or the redundant fan rows when their probe flag is 0, and otherwise from the
// driver's words. The action on a degraded state lives in a ROM variable, which is read on each
// poll and changed through the object's one writable attribute. The first poll also reports and
// clears the firmware's marks of an earlier thermal shutdown. The driver's fans get rows from a
// separate collector that shares the same state structure.
constexpr const char* csm_variable = "TKHCSM";
// The variable is read and written as a whole, so a change to one bit must start from a fresh
// read.
constexpr int csm_size = 6;
constexpr int thermal_size = 20;
constexpr int fan_size = 20;
constexpr int max_fans = 8;
// The two actions must stay consecutive: their difference is the bit value that
// set_degraded_action stores.
constexpr int ACTION_CONTINUE = 2;
constexpr int ACTION_SHUTDOWN = 3;
// The locale in a redundant fan's row that marks it as a processor fan.
constexpr int PROCESSOR_LOCALE = 4;
constexpr int NO = 2;
constexpr int YES = 3;

constexpr health_attribute thermal_attributes[] = {
    {.name = "tvkHeThermalCondition", .type = SIGNED, .size = 4, .offset = 0},
    {.name = "tvkHeThermalDegradedAction", .type = SIGNED, .size = 4, .offset = 4, .access = RD_WR,
     .handler = set_degraded_action},
    {.name = "tvkHeThermalTempStatus", .type = SIGNED, .size = 4, .offset = 8},
    {.name = "tvkHeThermalSystemFanStatus", .type = SIGNED, .size = 4, .offset = 12},
    {.name = "tvkHeThermalCpuFanStatus", .type = SIGNED, .size = 4, .offset = 16},
};
// Item indices of the thermal object, in the order of thermal_attributes.
enum thermal_at : int { T_CONDITION, T_ACTION, T_TEMPERATURE, T_SYSTEM_FANS, T_CPU_FANS };

constexpr health_attribute fan_attributes[] = {
    {.name = "tvkHeThermalFanIndex", .type = SIGNED, .size = 4, .offset = 0},
    {.name = "tvkHeThermalFanRequired", .type = SIGNED, .size = 4, .offset = 4},
    {.name = "tvkHeThermalFanPresent", .type = SIGNED, .size = 4, .offset = 8},
    {.name = "tvkHeThermalFanCpuFan", .type = SIGNED, .size = 4, .offset = 12},
    {.name = "tvkHeThermalFanStatus", .type = SIGNED, .size = 4, .offset = 16},
};

// The bytes of the fan configuration block that hold the masks.
constexpr int REQUIRED_MASK = 3;
constexpr int PRESENT_MASK = 4;
constexpr int PROCESSOR_MASK = 5;

struct thermal_state {
  bool first = true;
  written_copy written;
  written_copy fan_written[max_fans];
  condition_filter filter;
  // The last states that traps were judged against; -1 until the first monitored poll has set
  // them.
  int temperature = -1, system_fans = -1, cpu_fans = -1;
};

thermal_state thermal;

int read_csm(std::uint8_t (&bytes)[csm_size]) {
  // Zeroed first, so a short or failed read leaves no stray bytes.
  std::memset(bytes, 0, sizeof bytes);
  int length = csm_size;
  return read_rom_variable(csm_variable, bytes, &length);
}

// A driver word; -1 when the driver is missing or the request failed.
int driver_word(unsigned long request, std::uint32_t* word) {
  *word = 0;
  // No driver and a failed request look the same to callers, which report CONDITION_OTHER.
  if (dev_csm < 0) return -1;
  return read_word(dev_csm, request, word);
}

// A mask byte of the fan configuration, taken as a signed byte widened to 32 bits.
std::uint32_t mask(int byte) {
  // The widening matters when bit 7 is set: 0x80 becomes 0xFFFFFF80 and then also matches failure
  // bits 8 to 31, while 0x41 stays 0x41.
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(fan_config[byte])));
}

bool monitored() { return (csm_status & 1u) != 0 || csm_extended != 0; }

// "The system will be shutdown.\n" after the text when the server shuts down on it.
void state_trap(OBJECT_T* thermal_object, int trap, const char* text, bool shutdown) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "%s%s", text, shutdown ? "The system will be shutdown.\n" : "");
  // The trap carries the action item when an object is given, and no items otherwise.
  const int action = T_ACTION;
  if (thermal_object != nullptr)
    send_trap(thermal_object, &action, 1, buffer, trap);
  else
    send_trap(nullptr, nullptr, 0, buffer, trap);
}

void state_traps(OBJECT_T* object, int temperature, int system_fans, int cpu_fans, int action) {
  bool shutdown = action == ACTION_SHUTDOWN;
  if (temperature != thermal.temperature) {
    if (temperature == CONDITION_FAILED)
      state_trap(nullptr, 6017, "The system will be shutdown due to a thermal condition.\n", false);
    else if (temperature == CONDITION_DEGRADED)
      state_trap(object, 6018, "The server's temperature is outside of normal operating range.\n", shutdown);
    else if (temperature == CONDITION_OK)
      state_trap(nullptr, 6019, "The server's temperature has returned to normal operating range.\n", false);
    // A value below CONDITION_OK is not remembered, so degraded, unknown, degraded raises a single
    // trap.
    if (temperature >= CONDITION_OK) thermal.temperature = temperature;
  }
  // The shutdown sentence of the degraded trap is added just when the states come from the driver,
  // that is, when rfan_probe is not 0.
  if (system_fans != thermal.system_fans) {
    if (system_fans == CONDITION_FAILED)
      state_trap(object, 6020, "A required system fan is not operating normally.\n", shutdown);
    else if (system_fans == CONDITION_DEGRADED)
      state_trap(nullptr, 6021, "A system fan is not operating normally.\n", rfan_probe != 0 && shutdown);
    else if (system_fans == CONDITION_OK)
      state_trap(nullptr, 6022, "A non-operational system fan has returned to normal operation.\n", false);
    if (system_fans >= CONDITION_OK) thermal.system_fans = system_fans;
  }
  if (cpu_fans != thermal.cpu_fans) {
    if (cpu_fans == CONDITION_FAILED)
      state_trap(nullptr, 6023, "A processor fan is not operating normally.  The system will be shutdown.\n",
                 false);
    else if (cpu_fans == CONDITION_OK)
      state_trap(nullptr, 6024, "A non-operational processor fan has returned to normal operation.\n", false);
    // Just these two states have a trap, so another value leaves the remembered one in place.
    if (cpu_fans == CONDITION_FAILED || cpu_fans == CONDITION_OK) thermal.cpu_fans = cpu_fans;
  }
}

// The start: trap 6026 when the firmware shut the server down for heat, then its marks
// cleared. 0, or -1 when the variable cannot be written back.
int clear_thermal_shutdown() {
  std::uint8_t csm[csm_size];
  // A variable that cannot be read does not hold up the start: there is nothing to report or
  // clear.
  if (read_csm(csm) != 0) return 0;
  if ((csm[4] & 0x01u) != 0)
    send_trap(nullptr, nullptr, 0,
              "The server has previously been shutdown due to a thermal\nanonamly and has just become "
              "operational again.\n",
              6026);
  // Clears bits 0 and 2 and keeps the rest: 0x07 becomes 0x02. The variable is written back even
  // when neither was set.
  csm[4] = static_cast<std::uint8_t>(csm[4] & ~0x05u);
  return write_rom_variable(csm_variable, csm, csm_size) != 0 ? -1 : 0;
}

// Fans count from 1 and bits from 0, so fan 3 is bit 0x04.
int fan_value(std::uint32_t mask_bits, int n) { return (mask_bits & (1u << (n - 1))) != 0 ? YES : NO; }

void fill_fan(OBJECT_T* row, int n) {
  ITEM_T* items = object_items(row);
  item_set_i32(&items[0], n);
  std::uint32_t failures = 0;
  if (driver_word(tvk::CSM_GET_FAN_FAILURES, &failures) != 0) {
    // Without the failure word even the configured values are shown as unknown, so the row does
    // not mix known and unknown items.
    for (int i = 1; i <= 4; ++i) item_set_i32(&items[i], CONDITION_OTHER);
    return;
  }
  item_set_i32(&items[1], fan_value(fan_config[REQUIRED_MASK], n));
  item_set_i32(&items[2], fan_value(fan_config[PRESENT_MASK], n));
  item_set_i32(&items[3], fan_value(fan_config[PROCESSOR_MASK], n));
  item_set_i32(&items[4], (failures & (1u << (n - 1))) != 0 ? CONDITION_FAILED : CONDITION_OK);
}

}  // namespace

// Reads the ROM variable on every call, so nothing here can go stale. A failed read gives
// CONDITION_OTHER, which matches neither action.
int degraded_action() {
  std::uint8_t csm[csm_size];
  if (read_csm(csm) != 0) return CONDITION_OTHER;
  return (csm[0] & 0x01u) != 0 ? ACTION_SHUTDOWN : ACTION_CONTINUE;
}

int temperature_state() {
  if (temp_probe == 0) {
    int count = sensor_count();
    if (count < 0) return CONDITION_OTHER;
    // Starts below every known condition, so the first known reading replaces it. Ok, degraded, ok
    // gives degraded; no known reading at all gives CONDITION_OTHER.
    int worst = CONDITION_OTHER;
    for (int n = 1; n <= count; ++n) {
      temperature_record r;
      int read = read_temperature(&r, n);
      // One failed request makes the whole state unknown, because the sensor not read could be the
      // worst.
      if (read < 0) return CONDITION_OTHER;
      if (read == 1) continue;
      if (r.condition >= CONDITION_OK && r.condition <= CONDITION_FAILED && r.condition > worst)
        worst = r.condition;
    }
    return worst;
  }
  std::uint32_t state = 0;
  if (driver_word(tvk::CSM_GET_TEMP_STATE, &state) != 0) return CONDITION_OTHER;
  if (state == 0) return CONDITION_OK;
  // Bit 0x80 means failed whatever else is set; another value that is not 0 means degraded.
  return (state & 0x80u) != 0 ? CONDITION_FAILED : CONDITION_DEGRADED;
}

int system_fan_state() {
  if (rfan_probe == 0) return redundant_fan_state(0);
  std::uint32_t failures = 0;
  if (driver_word(tvk::CSM_GET_FAN_FAILURES, &failures) != 0) return CONDITION_OTHER;
  if (failures == 0) return CONDITION_OK;
  // A failed fan counts as a failure when it is required. With a required mask of 0x03, failures
  // of 0x02 give failed and 0x04 gives degraded.
  return (failures & mask(REQUIRED_MASK)) != 0 ? CONDITION_FAILED : CONDITION_DEGRADED;
}

int cpu_fan_state() {
  if (rfan_probe == 0) return redundant_fan_state(1);
  std::uint32_t failures = 0;
  if (driver_word(tvk::CSM_GET_FAN_FAILURES, &failures) != 0) return CONDITION_OTHER;
  // Failures of fans outside the processor mask do not count here; system_fan_state covers them.
  return (failures & mask(PROCESSOR_MASK)) != 0 ? CONDITION_FAILED : CONDITION_OK;
}

// Takes the states from the redundant fans' registry rows rather than from the hardware, so it is
// as current as their last write. A nonzero argument selects the processor fans, 0 the others.
int redundant_fan_state(int processor) {
  if (rfan_probe != 0) return CONDITION_OTHER;
  int count = redundant_fan_count();
  if (count < 0) return CONDITION_OTHER;
  // With no fan of the wanted kind the result stays ok.
  int worst = CONDITION_OK;
  for (int i = 1; i <= count; ++i) {
    char path[OBJECT_PATH_SIZE + 32];
    std::snprintf(path, sizeof path, "%s/%s.%d.%d", registry_dir, "redundantfan", 1, i);
    const OBJECT_T* row = read_object(path);
    if (row == nullptr) break;  // the fans read so far
    // The reads below reach to offset 36, so a shorter row is skipped.
    if (row->data_size < 40) continue;
    const char* data = object_data(const_cast<OBJECT_T*>(row));
    std::int32_t locale = 0, condition = 0;
    std::memcpy(&locale, data + 8, sizeof locale);
    std::memcpy(&condition, data + 32, sizeof condition);
    if ((locale == PROCESSOR_LOCALE) != (processor != 0)) continue;
    if (condition == CONDITION_FAILED) worst = CONDITION_FAILED;
    // Failed is never lowered to degraded by a later fan.
    if (condition == CONDITION_DEGRADED && worst != CONDITION_FAILED) worst = CONDITION_DEGRADED;
  }
  return worst;
}

int thermal_condition(int temperature, int system_fans, int cpu_fans) {
  // A known failure wins even when the other states are unknown.
  if (temperature == CONDITION_FAILED || system_fans == CONDITION_FAILED || cpu_fans == CONDITION_FAILED)
    return CONDITION_FAILED;
  if (temperature == CONDITION_DEGRADED || system_fans == CONDITION_DEGRADED) return CONDITION_DEGRADED;
  // Ok needs all three states known and ok; one unknown state is enough for CONDITION_OTHER.
  if (temperature == CONDITION_OK && system_fans == CONDITION_OK && cpu_fans == CONDITION_OK)
    return CONDITION_OK;
  return CONDITION_OTHER;
}

int poll_thermal() {
  OBJECT_T* object = health_find("thermal");
  if (thermal.first) {
    // Comes before first is cleared, so a failed write is tried again at the next poll, as is a
    // failed creation below.
    if (clear_thermal_shutdown() != 0) return -1;
    if (object == nullptr) object = health_create("thermal", 0, thermal_size, thermal_attributes);
    if (object == nullptr) return -1;
    thermal.first = false;
    if (!monitored()) {
      // Without health monitoring the object says so once and stays as it is.
      for (int i = 0; i < 5; ++i) item_set_i32(&object_items(object)[i], CONDITION_OTHER);
      return thermal.written.write_if_changed(object);
    }
  } else {
    // Without monitoring the object made at the start is not touched again.
    if (!monitored()) return 0;
    if (object == nullptr) return -1;
  }
  int action = degraded_action();
  int temperature = temperature_state();
  int system_fans = system_fan_state();
  int cpu_fans = cpu_fan_state();
  int condition = thermal_condition(temperature, system_fans, cpu_fans);
  ITEM_T* items = object_items(object);
  item_set_i32(&items[T_CONDITION], condition);
  item_set_i32(&items[T_ACTION], action);
  item_set_i32(&items[T_TEMPERATURE], temperature);
  item_set_i32(&items[T_SYSTEM_FANS], system_fans);
  item_set_i32(&items[T_CPU_FANS], cpu_fans);
  // The condition's part in the overall report goes through the filter kept in the state, which
  // must therefore last between polls.
  report_filtered(&thermal.filter, condition, SLOT_THERMAL);
  thermal.written.write_if_changed(object);
  if (thermal.temperature == -1) {
    // A problem present at start raises nothing.
    thermal.temperature = temperature;
    thermal.system_fans = system_fans;
    thermal.cpu_fans = cpu_fans;
    return 0;
  }
  // Called after the items are set, because some of these traps send the action item from the
  // object.
  state_traps(object, temperature, system_fans, cpu_fans, action);
  return 0;
}

int set_degraded_action(int operation, OBJECT_T* object, ITEM_T* item, void* value) {
  (void)object;
  if (item->index != T_ACTION) return -1;
  std::int32_t wanted;
  std::memcpy(&wanted, value, sizeof wanted);
  int current = degraded_action();
  // The item first shows the value in force, so a refused or failed request leaves it true to the
  // ROM.
  item_set_i32(item, current);
  // An unreadable action is refused too, since the other bits of its byte could not be kept.
  if ((wanted != ACTION_CONTINUE && wanted != ACTION_SHUTDOWN) || current == CONDITION_OTHER) return -1;
  // Operations other than SET_SET end here, with the value checked and nothing written.
  if (operation != SET_SET) return 0;
  std::uint8_t csm[csm_size];
  if (read_csm(csm) != 0) return -1;
  // Only the action's bit: the firmware's other settings in the byte stay.
  csm[0] = static_cast<std::uint8_t>((csm[0] & 0xFEu) | static_cast<unsigned>(wanted - ACTION_CONTINUE));
  // The line above turns the action into bit 0: shutdown gives 3 - 2 = 1, continue gives 2 - 2 =
  // 0. The item takes the new value after the ROM has accepted it.
  if (write_rom_variable(csm_variable, csm, csm_size) != 0) return -1;
  item_set_i32(item, wanted);
  return 0;
}

int poll_fans() {
  if ((csm_status & 1u) == 0) return 0;
  for (int n = 1; n <= max_fans; ++n) {
    // Fans that are not present get no row; their numbers stay free, so fans 1 and 3 give fan.1
    // and fan.3.
    if ((fan_config[PRESENT_MASK] & (1u << (n - 1))) == 0) continue;
    char name[24];
    std::snprintf(name, sizeof name, "fan.%d", n);
    OBJECT_T* row = health_row(name, fan_size, fan_attributes);
    if (row == nullptr) return -1;
    fill_fan(row, n);
    // Each fan has its own copy of what was last written, indexed from 0.
    thermal.fan_written[n - 1].write_if_changed(row);
  }
  return 0;
}

// The next poll_thermal then acts as a first one: it clears the shutdown marks again and takes the
// current states without raising state traps.
void forget_thermal() { thermal = thermal_state{}; }
