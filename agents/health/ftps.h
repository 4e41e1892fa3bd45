// The fault-tolerant power supply object health/ftps: a status and the condition of the
// server's supplies, from the management processor's power supply bays when the probe
// found them, else from the system-management driver. The condition goes into slot 4 of the
// overall condition through its own filter; turning degraded raises trap 6028.
#pragma once

#include <cstdint>

// The object's two words.
struct ftps_data {
  std::int32_t status;
  std::int32_t condition;
};

// The collector: 0, or -1 when the object cannot be made or found.
int poll_ftps();

// The words from the supplies' worst condition (status 1; condition 4 when the bays cannot
// be read).
void ftps_from_power_supplies(ftps_data* data);
// The words from the driver (request 36), or from the supplies when the probe found them.
// Without the driver, or when its request fails: status 1, condition 4.
void ftps_from_driver(ftps_data* data);

void forget_ftps();
