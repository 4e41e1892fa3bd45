// Environment pages of family 2 storage systems.
#include "agents/fca/environment.h"

#include <initializer_list>

#include "agents/fca/fcacmd.h"

namespace {

// Turns raw environment pages into status codes, the codes into conditions, and the conditions
// into one roll-up per kind of part. fca_refresh_environment reads the pages and hands those that
// arrived to the three decoders, which write straight into the FcaBox and do no I/O themselves.
// The temperature decoder also uses the status left by its previous run, so the box has to live on
// between refreshes.
constexpr std::uint8_t INSTALLED = 0x40;
constexpr std::uint8_t FAILED = 0x80;
constexpr std::uint8_t SUPPLY_NOT_INSTALLED = 2;
constexpr std::uint8_t SUPPLY_OK = 3;
constexpr std::uint8_t SUPPLY_FAILED = 4;
constexpr std::uint8_t FAN_NOT_INSTALLED = 2;
constexpr std::uint8_t FAN_OK = 3;
constexpr std::uint8_t FAN_DEGRADED = 4;
constexpr std::uint8_t FAN_FAILED = 5;
constexpr std::uint8_t SENSOR_ABSENT = 1;
constexpr std::uint8_t SENSOR_OK = 2;
constexpr std::uint8_t SENSOR_DEGRADED = 3;
constexpr std::uint8_t SENSOR_FAILED = 4;

std::uint8_t supply_condition(std::uint8_t status) {
  if (status == SUPPLY_FAILED) return FCA_CONDITION_FAILED;
  return status == 1 || status == SUPPLY_NOT_INSTALLED ? FCA_CONDITION_OTHER : FCA_CONDITION_OK;
}

std::uint8_t fan_condition(std::uint8_t status) {
  if (status == FAN_FAILED) return FCA_CONDITION_FAILED;
  if (status == FAN_DEGRADED) return FCA_CONDITION_DEGRADED;
  return status == 1 || status == FAN_NOT_INSTALLED ? FCA_CONDITION_OTHER : FCA_CONDITION_OK;
}

std::uint8_t sensor_condition(std::uint8_t status) {
  if (status == SENSOR_FAILED) return FCA_CONDITION_FAILED;
  if (status == SENSOR_DEGRADED) return FCA_CONDITION_DEGRADED;
  return status == SENSOR_ABSENT ? FCA_CONDITION_OTHER : FCA_CONDITION_OK;
}

}  // namespace

void fca_power_supplies(FcaBox* box, const std::uint8_t* page1, const std::uint8_t* page2) {
  if (page1 == nullptr && page2 == nullptr) return;
  for (int i = 0; i < 2; ++i) {
    FcaPowerSupply& s = box->supplies[i];
    const int at = 2 + 2 * i;
    // When page 1 was read it alone decides bay and presence; page 2 stands in only when page 1 is
    // missing.
    const std::uint8_t flags = (page1 != nullptr ? page1 : page2)[at];
    // Bit 1 gives bay 1; without it the two low bits are 0 or 1, which gives bay 2 or 3.
    s.bay = flags & 0x02 ? 1 : static_cast<std::uint8_t>((flags & 0x03) + 2);
    if ((flags & INSTALLED) == 0) {
      s.status = SUPPLY_NOT_INSTALLED;
      s.serial[0] = s.board_revision[0] = s.firmware_revision[0] = '\0';
    } else {
      // With both pages read, a supply has failed when both say so.
      bool failed = true;
      for (const std::uint8_t* page : {page1, page2})
        if (page != nullptr && (page[at] & FAILED) == 0) failed = false;
      s.status = failed ? SUPPLY_FAILED : SUPPLY_OK;
    }
    s.ups_status = 1;
    s.condition = supply_condition(s.status);
  }
  const std::uint8_t a = box->supplies[0].condition, b = box->supplies[1].condition;
  // Exactly one failed supply leaves the power degraded, not failed; two failed supplies go
  // through fca_worse.
  if ((a == FCA_CONDITION_FAILED) != (b == FCA_CONDITION_FAILED)) box->power_condition = FCA_CONDITION_DEGRADED;
  else box->power_condition = fca_worse(a, b);
}

void fca_fan(FcaBox* box, const std::uint8_t* page) {
  FcaFan& f = box->fans[0];
  const std::uint8_t flags = page[4];
  // Flags 0x40 give an OK fan, 0xC0 a degraded one and 0xC8 a failed one; without the installed
  // bit the failed bit is ignored.
  if ((flags & INSTALLED) == 0) f.status = FAN_NOT_INSTALLED;
  else if (flags & FAILED) f.status = flags & 0x08 ? FAN_FAILED : FAN_DEGRADED;
  else f.status = FAN_OK;
  f.location = (flags & 0x07) == 0x07 ? 2 : 1;
  f.condition = fan_condition(f.status);
  box->fan_condition = f.condition;
}

void fca_temperatures(FcaBox* box, const std::uint8_t* page) {
  // Starts from the condition of an absent sensor, so a system with none installed rolls up to
  // other.
  std::uint8_t worst = FCA_CONDITION_OTHER;
  for (int i = 0; i < FCA_TEMPERATURES; ++i) {
    FcaTemperature& t = box->temperatures[i];
    const std::uint8_t* sensor = page + 2 + 4 * i;
    const std::uint8_t flags = sensor[0];
    t.value = sensor[1];
    t.limit = sensor[2];
    t.hysteresis = sensor[3];
    if ((flags & INSTALLED) == 0) {
      t.status = SENSOR_ABSENT;
    } else if (flags & FAILED) {
      t.status = SENSOR_FAILED;
    } else {
      // Degraded from the hysteresis value up, and until the value has fallen as far
      // below it as the limit lies above it.
      const int value = t.value, hysteresis = t.hysteresis, limit = t.limit;
      // t.status still holds the previous refresh here, so it must not be written earlier. With
      // hysteresis 45 and limit 50, a sensor that was degraded or failed stays degraded at 41 and
      // is OK at 40, while one that was OK stays OK at 41.
      const bool degraded = value >= hysteresis || (t.status > SENSOR_OK && value > 2 * hysteresis - limit);
      t.status = degraded ? SENSOR_DEGRADED : SENSOR_OK;
    }
    const int location = flags & 0x07;
    t.location = location >= 4 && location <= 6 ? 1 : (location == 7 ? 2 : 3);
    t.condition = sensor_condition(t.status);
    worst = fca_worse(worst, t.condition);
  }
  box->temperature_condition = worst;
}

int fca_refresh_environment(FcaHandle* path, FcaBox* box) {
  int result = 0;
  auto read = [&](std::uint8_t target, std::uint8_t page, std::uint8_t* buffer) {
    int rc = fca_read_environment(path, target, page, FCA_PAGE_LENGTH, buffer);
    // Keeps the first failure and lets the remaining pages still be read.
    if (rc != 0 && result == 0) result = rc;
    return rc == 0;
  };
  std::uint8_t supplies1[FCA_PAGE_LENGTH] = {}, supplies2[FCA_PAGE_LENGTH] = {};
  const bool have1 = read(1, FCA_PAGE_SUPPLIES, supplies1);
  const bool have2 = read(2, FCA_PAGE_SUPPLIES, supplies2);
  fca_power_supplies(box, have1 ? supplies1 : nullptr, have2 ? supplies2 : nullptr);
  // Shared by the fan and temperature reads; a decoder runs only after its own read succeeded, so
  // leftovers of the other page are not decoded.
  std::uint8_t page[FCA_PAGE_LENGTH] = {};
  if (read(1, FCA_PAGE_FAN, page)) fca_fan(box, page);
  if (read(1, FCA_PAGE_TEMPERATURES, page)) fca_temperatures(box, page);
  return result;
}
