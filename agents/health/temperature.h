// The management processor's temperature sensors: one row health/temperature.1.N per sensor
// N, from commands 251 to 256 on "/dev/vdt", and traps 6040 (failed), 6041 (degraded) and
// 6042 (ok) when a sensor's condition changes.
#pragma once

#include <cstdint>

// One sensor, in the row's attribute order.
struct temperature_record {
  std::int32_t chassis = 1;
  std::int32_t index = 0;
  std::int32_t locale = 1;     // 1 none given, else the firmware's location code + 3
  std::int32_t celsius = -1;   // -1 not available
  std::int32_t threshold = -1;
  std::int32_t condition = 1;
  std::int32_t threshold_type = 1;  // 1 none known, 5, 9 or 15
};
static_assert(sizeof(temperature_record) == 28);

// The number of sensors (command 251), -1 when the request failed or there are no data.
int sensor_count();

// The start-up probe: 0 when "/dev/vdt" is open and command 251 reports sensor data, else -1.
int probe_temperatures();

// Sensor n (from 1): 0 filled, 1 no sensor at this number, -1 a request failed.
int read_temperature(temperature_record* record, int sensor);

// The collector: every sensor's row, found or made, written on every poll. 0, or -1 when a
// row cannot be made.
int poll_temperatures();

// Forgets the remembered conditions (a new start begins again).
void forget_temperatures();
