// Power supply bays from management-processor commands 151 (count), 156 (the bay's data),
// 162 (its status word) and 159 (hot plug), through "/dev/vdt".
#include "agents/health/power_supply.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agents/health/devices.h"
#include "agents/health/event_log.h"
#include "agents/health/health.h"
#include "agents/health/passthru.h"
#include "agents/health/report.h"
#include "platform/dev/le.h"

namespace {

// Reads every power supply bay into a fresh record, copies it into the bay's row and raises traps
// where it differs from the previous reading. Until a start-up probe has found supplies, the
// cycle's step repeats the probe instead of polling. The remembered state starts from the first
// poll that gets through all bays; a bay that fails to answer ends the poll before the redundancy
// of the whole set is compared or stored.
enum command : int { CMD_COUNT = 151, CMD_BAY = 156, CMD_HOT_PLUG = 159, CMD_STATUS = 162 };

constexpr int PRESENT = 3, ABSENT = 2;
constexpr int YES = 3, NO = 2, OTHER = 1;
constexpr int tracked_bays = 20;
constexpr int max_reprobes = 50;

// The offsets are those of power_supply_record, including the 2-byte gap before the hot-plug field
// at 108. The positions count too: the trap index lists and the length set in the poll refer to
// them.
constexpr health_attribute ps_attributes[] = {
    {.name = "tvkHeFltTolPowerSupplyChassis", .type = SIGNED, .size = 4, .offset = 0},
    {.name = "tvkHeFltTolPowerSupplyBay", .type = SIGNED, .size = 4, .offset = 4},
    {.name = "tvkHeFltTolPowerSupplyPresent", .type = SIGNED, .size = 4, .offset = 8},
    {.name = "tvkHeFltTolPowerSupplyCondition", .type = SIGNED, .size = 4, .offset = 12},
    {.name = "tvkHeFltTolPowerSupplyStatus", .type = SIGNED, .size = 4, .offset = 16},
    {.name = "tvkHeFltTolPowerSupplyMainVoltage", .type = SIGNED, .size = 4, .offset = 20},
    {.name = "tvkHeFltTolPowerSupplyCapacityUsed", .type = SIGNED, .size = 4, .offset = 24},
    {.name = "tvkHeFltTolPowerSupplyCapacityMaximum", .type = SIGNED, .size = 4, .offset = 28},
    {.name = "tvkHeFltTolPowerSupplyRedundant", .type = SIGNED, .size = 4, .offset = 32},
    {.name = "tvkHeFltTolPowerSupplyModel", .type = STRING, .size = 33, .offset = 36},
    {.name = "tvkHeFltTolPowerSupplySerialNumber", .type = STRING, .size = 33, .offset = 69},
    {.name = "tvkHeFltTolPowerSupplyAutoRev", .type = RAW, .size = 4, .offset = 102},
    {.name = "tvkHeFltTolPowerSupplyHotPlug", .type = SIGNED, .size = 4, .offset = 108},
    {.name = "tvkHeFltTolPowerSupplyFirmwareRev", .type = STRING, .size = 25, .offset = 112},
};

struct bay_state {
  int condition = CONDITION_OK;
  int present = PRESENT;
};

struct ps_state {
  bool first = true;
  std::uint8_t redundancy = 0;
  bay_state bays[tracked_bays];
};

ps_state ps;

// A text of the reply, at most 32 characters.
void copy_text(char (&field)[33], const std::uint8_t* from) {
  // The reply's text need not be terminated. Stopping at 32 leaves room for the terminator and
  // keeps the model, which starts at byte 99, from running into byte 131.
  std::size_t n = 0;
  while (n < 32 && from[n] != 0) ++n;
  if (n > 0) std::memcpy(field, from, n);
  field[n] = '\0';
}

// Divides unsigned and drops the remainder: 230500 becomes 230. Even the largest 32-bit value
// gives 4294967, so the cast cannot overflow.
std::int32_t thousandths(const std::uint8_t* reply) {
  return static_cast<std::int32_t>(tvk::le_get32(reply) / 1000u);
}

// Takes the bay number counted from 1, unlike the read functions, which take an index from 0.
OBJECT_T* bay_row(int bay_number) {
  char name[32];
  std::snprintf(name, sizeof name, "ps.0.%d", bay_number);
  return health_row(name, sizeof(power_supply_record), ps_attributes);
}

void bay_trap(OBJECT_T* row, int trap) {
  static constexpr int presence[] = {0, 1};
  // Chassis, bay, status, model, serial number and firmware revision, by their position in
  // ps_attributes.
  static constexpr int condition[] = {0, 1, 4, 9, 10, 13};
  switch (trap) {
    case 6033: send_trap(row, presence, 2, "The power supply was inserted.\n", trap); break;
    case 6034: send_trap(row, presence, 2, "The power supply was removed.\n", trap); break;
    case 6048: send_trap(row, condition, 6, "The power supply  been set back to Ok.\n", trap); break;
    case 6049: send_trap(row, condition, 6, "The power supply  has degraded.\n", trap); break;
    case 6050: send_trap(row, condition, 6, "The power supply  has failed.\n", trap); break;
    default: break;
  }
}

// Gives 0 for OTHER, the condition of an absent bay, so that a removal raises only the removal
// trap.
int condition_trap(int condition) {
  switch (condition) {
    case CONDITION_OK: return 6048;
    case CONDITION_DEGRADED: return 6049;
    case CONDITION_FAILED: return 6050;
    default: return 0;
  }
}

// Must run after the row has been filled, because the traps are sent with that row. Bays beyond
// the tracked ones keep their rows but raise nothing.
void watch_bay(OBJECT_T* row, int i, const power_supply_record& r, bool first) {
  if (i >= tracked_bays) return;
  bay_state& last = ps.bays[i];
  // The first reading becomes the baseline, so the comparisons below find no difference. A supply
  // already degraded or failed is still reported once here.
  if (first) {
    last.present = r.present;
    if (r.present == PRESENT && r.condition >= CONDITION_DEGRADED) bay_trap(row, condition_trap(r.condition));
    last.condition = r.condition;
  }
  // Presence is compared before the condition. Pulling a good supply takes the condition from 2 to
  // 1 and sends 6034 alone; putting it back sends 6033 and then 6048.
  if (r.present != last.present) {
    bay_trap(row, r.present == PRESENT ? 6033 : 6034);
    last.present = r.present;
  }
  if (r.condition != last.condition) {
    if (int trap = condition_trap(r.condition); trap != 0) bay_trap(row, trap);
    last.condition = r.condition;
  }
}

}  // namespace

int read_power_supply_count(power_supply_count* count) {
  std::uint8_t reply[5];
  if (vdt_command(CMD_COUNT, reply, sizeof reply, 0) != 0) return -1;
  count->bays = reply[0];
  count->available = reply[1] != 0;
  count->redundancy = reply[3];
  return 0;
}

int probe_power_supplies() {
  power_supply_count count;
  // The descriptor is tested first, so no request is sent when the device did not open.
  if (vdt_fd < 0 || read_power_supply_count(&count) != 0 || !count.available) return -1;
  return 0;
}

// A failure of the second or third request leaves the record partly filled, so the caller must
// discard it when the result is not 0.
int read_power_supply(power_supply_record* r, int bay, std::uint8_t redundancy) {
  std::uint8_t data[136];
  if (vdt_command(CMD_BAY, data, sizeof data, bay) != 0) return -1;
  *r = power_supply_record{};
  r->chassis = 0;
  r->bay = bay + 1;
  r->status = 1;
  r->present = data[0] != 0 ? PRESENT : ABSENT;
  // An empty bay is complete at this point; the status and hot-plug requests are not sent for it.
  if (r->present == ABSENT) {
    r->condition = OTHER;
    r->redundant = OTHER;
    r->hot_plug = OTHER;
    return 0;
  }
  r->condition = severity_condition(data[17]);
  if (r->condition > CONDITION_OK) r->status = data[22] + 2;
  r->main_voltage = thousandths(data + 1);
  r->capacity_maximum = thousandths(data + 5);
  r->capacity_used = thousandths(data + 9);
  r->redundant = redundancy != 0 ? YES : NO;
  copy_text(r->model, data + 99);
  copy_text(r->serial_number, data + 67);
  std::memcpy(r->auto_rev, data + 131, sizeof r->auto_rev);
  // Bytes 1 and 2 give "1.2"; when both are zero the text stays empty.
  if (data[134] != 0 || data[135] != 0)
    std::snprintf(r->firmware_rev, sizeof r->firmware_rev, "%u.%u", data[134], data[135]);

  std::uint8_t status[13];
  if (vdt_command(CMD_STATUS, status, sizeof status, bay) != 0) return -1;
  // When this reply has data, its word replaces the presence and redundancy taken from the earlier
  // data.
  if (status[0] != 0) {
    std::uint16_t word = tvk::le_get16(status + 1);
    bool there = (word & 1u) != 0, failed = (word & 2u) != 0, redundant = (word & 4u) != 0;
    r->present = there ? PRESENT : ABSENT;
    r->redundant = redundant ? YES : NO;
    if (there) {
      // A failed supply with redundancy counts as degraded: word 7 gives 3, while word 3, without
      // the redundancy bit, gives 4.
      int c = !failed ? CONDITION_OK : redundant ? CONDITION_DEGRADED : CONDITION_FAILED;
      // The status word raises the condition but never lowers what the data said.
      r->condition = std::max(r->condition, c);
      // Firmware code 5 is stored as 7 and code 0 as 2, so a troubled supply never keeps the 1 of
      // a good one.
      if (failed || r->condition > CONDITION_OK) r->status = data[22] != 0 ? data[22] + 2 : 2;
    } else {
      // The bay turns out to be empty after all, so any condition derived from the data is
      // dropped.
      r->condition = OTHER;
    }
  }

  std::uint8_t hot_plug[3];
  if (vdt_command(CMD_HOT_PLUG, hot_plug, sizeof hot_plug, bay) != 0) return -1;
  r->hot_plug = (tvk::le_get16(hot_plug + 1) & 1u) != 0 ? YES : NO;
  return 0;
}

int poll_power_supplies() {
  power_supply_count count;
  // A failed count is not an error for the caller: rows and remembered state stay as they were.
  if (read_power_supply_count(&count) != 0 || !count.available) return 0;
  bool first = ps.first;
  // Taking the redundancy byte as the baseline keeps the first poll from reporting a loss. The
  // baseline is set again on each poll until one completes.
  if (first) {
    for (bay_state& b : ps.bays) b = bay_state{};
    ps.redundancy = count.redundancy;
  }
  OBJECT_T* last_row = nullptr;
  for (int i = 0; i < count.bays; ++i) {
    power_supply_record r;
    // A bay that does not answer ends this poll; the next one starts again.
    if (read_power_supply(&r, i, count.redundancy) != 0) return 0;
    // Found or made on every poll, so that a failed first poll leaves no bay without its row.
    OBJECT_T* row = bay_row(i + 1);
    if (row == nullptr) return -1;
    std::memcpy(object_data(row), &r, sizeof r);
    // Item 11 is the raw revision field; its length is set by hand because its four bytes are
    // binary.
    object_items(row)[11].len = 4;
    log_data(row);
    watch_bay(row, i, r, first);
    last_row = row;
  }
  // Only a change from non-zero to zero raises the trap; regained redundancy is just remembered.
  if (count.redundancy != ps.redundancy && count.redundancy == 0) {
    static constexpr int chassis[] = {0};
    // With no bays there is no row to take the chassis from, so the trap goes out without items.
    send_trap(last_row, last_row != nullptr ? chassis : nullptr, last_row != nullptr ? 1 : 0,
              "The power supply has lost redundancy.\n", 6032);
  }
  // Stored only at the end, so a change seen during a poll that was cut short is still found by
  // the next complete one.
  ps.redundancy = count.redundancy;
  ps.first = false;
  return 0;
}

int poll_or_probe_power_supplies() {
  // Once a probe has succeeded the probe is not repeated, even if later polls get no data.
  if (ps_probe == 0) return poll_power_supplies();
  if (ps_reprobe_count < max_reprobes) {
    // A probe that succeeds here starts the polling with the next cycle, not this one. Failed and
    // successful attempts both count toward the limit.
    ps_probe = probe_power_supplies();
    ++ps_reprobe_count;
  }
  return 0;
}

void forget_power_supplies() { ps = ps_state{}; }
