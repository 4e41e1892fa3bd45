// health/ftps from the power supply bays or from "/dev/tcsm" request 36.
#include "agents/health/ftps.h"

#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agents/health/devices.h"
#include "agents/health/health.h"
#include "agents/health/power_supply.h"
#include "agents/health/report.h"
#include "platform/dev/dev.h"

namespace {

// Each poll gets a status and a condition from one of two sources, feeds the condition to the
// filter, and rewrites the registry object only when the pair differs from the one last written.
// The probed supplies are preferred over the driver, and a driver reading is remembered for polls
// that do not ask it. The static state carries that reading, the written pair and the filter
// between polls.
constexpr health_attribute ftps_attributes[] = {
    {.name = "tvkHeFltTolPwrSupplyCondition", .type = SIGNED, .size = 4, .offset = 4},
    {.name = "tvkHeFltTolPwrSupplyStatus", .type = SIGNED, .size = 4, .offset = 0},
};

struct ftps_state {
  bool first = true;
  ftps_data driver = {0, 0};  // what the driver gave last: kept while it is not asked
  // No reading gives -1, so the first poll differs and writes the object.
  ftps_data written = {-1, -1};
  condition_filter filter{.rule = filter_rule::degraded_after_ok, .last = -1};
};

ftps_state ftps;

}  // namespace

// The failed answer is stored first, so each early return leaves it in place; one unreadable bay
// is enough to report condition failed.
void ftps_from_power_supplies(ftps_data* data) {
  *data = {1, CONDITION_FAILED};
  if (ps_probe != 0) return;
  power_supply_count count;
  if (read_power_supply_count(&count) != 0 || !count.available) return;
  bool failed = false, degraded = false;
  for (int i = 0; i < count.bays; ++i) {
    power_supply_record r;
    if (read_power_supply(&r, i, count.redundancy) != 0) return;
    failed = failed || r.condition == CONDITION_FAILED;
    degraded = degraded || r.condition == CONDITION_DEGRADED;
  }
  *data = {1, failed ? CONDITION_FAILED : degraded ? CONDITION_DEGRADED : CONDITION_OK};
}

void ftps_from_driver(ftps_data* data) {
  if (ps_probe == 0) {
    ftps_from_power_supplies(data);
  } else if (csm_extended == 0) {
    std::uint8_t block[tvk::CSM_FTPS_SIZE] = {};
    if (dev_csm < 0 || tvk::dev_ioctl(dev_csm, tvk::CSM_GET_FTPS, block, sizeof block) < 0) {
      *data = {1, CONDITION_FAILED};
      return;
    }
    // Only a successful request replaces the remembered reading; a failed one reports failed but
    // leaves it alone.
    std::memcpy(&ftps.driver, block, sizeof ftps.driver);
    *data = ftps.driver;
  } else {
    *data = ftps.driver;
  }
  // This also covers a driver never asked, whose remembered pair is still {0, 0}.
  if (data->condition <= 0) *data = {3, CONDITION_OTHER};
}

int poll_ftps() {
  OBJECT_T* object = ftps.first ? health_create("ftps", 0, sizeof(ftps_data), ftps_attributes)
                                : health_find("ftps");
  if (object == nullptr) return -1;
  ftps.first = false;
  ftps_data data{};
  if ((csm_status & 1u) == 0 && csm_extended == 0)
    data = {2, CONDITION_OTHER};
  else
    ftps_from_driver(&data);
  // The filter is fed before the comparison, so it sees unchanged polls too.
  report_filtered(&ftps.filter, data.condition, SLOT_FTPS);
  if (data.status == ftps.written.status && data.condition == ftps.written.condition) return 0;
  std::memcpy(object_data(object), &data, sizeof data);
  // A failed write leaves the written pair as it was, so the next poll tries again and the trap
  // waits for a successful write.
  if (log_data(object) != 0) return 0;
  if (data.condition == CONDITION_DEGRADED && ftps.written.condition != CONDITION_DEGRADED)
    send_trap(nullptr, nullptr, 0, "The server power supply status has become degraded.\n", 6028);
  ftps.written = data;
  return 0;
}

void forget_ftps() { ftps = ftps_state{}; }
