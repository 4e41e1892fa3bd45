// The server's power supply bays as the management processor reports them: one row
// health/ps.0.N per bay N, with traps when a supply is inserted, removed, degrades, fails or
// recovers (6033, 6034, 6049, 6050, 6048) and when the supplies lose redundancy (6032).
#pragma once

#include <cstddef>
#include <cstdint>

// A bay's row data, 140 bytes.
struct power_supply_record {
  std::int32_t chassis;    // always 0
  std::int32_t bay;        // bay index + 1
  std::int32_t present;    // 2 absent, 3 present
  std::int32_t condition;  // 1 other, 2 ok, 3 degraded, 4 failed
  std::int32_t status;     // 1, or the firmware's status code + 2
  std::int32_t main_voltage;
  std::int32_t capacity_used;
  std::int32_t capacity_maximum;
  std::int32_t redundant;  // 1 other, 2 not redundant, 3 redundant
  char model[33];
  char serial_number[33];
  std::uint8_t auto_rev[4];
  std::int32_t hot_plug;  // 1 other, 2 not hot-pluggable, 3 hot-pluggable
  char firmware_rev[25];
};
static_assert(sizeof(power_supply_record) == 140);
static_assert(offsetof(power_supply_record, model) == 36 &&
              offsetof(power_supply_record, serial_number) == 69);
static_assert(offsetof(power_supply_record, auto_rev) == 102 &&
              offsetof(power_supply_record, hot_plug) == 108 &&
              offsetof(power_supply_record, firmware_rev) == 112);

// The supplies' count reply (command 151).
struct power_supply_count {
  int bays = 0;
  bool available = false;   // supply data are there
  std::uint8_t redundancy = 0;  // non-zero: the supplies are redundant
};
// Command 151; 0, or -1 when it fails.
int read_power_supply_count(power_supply_count* count);

// The start-up probe: 0 when supply data are available, else -1 (no /dev/vdt, a failed
// count request or no data).
int probe_power_supplies();

// Reads bay index bay (from 0) into the record, with the redundancy byte of the count
// request. 0, or -1 when a request fails.
int read_power_supply(power_supply_record* record, int bay, std::uint8_t redundancy);

// The collector: writes every bay's row and raises the traps. 0, or -1 when a row cannot be
// made.
int poll_power_supplies();

// The cycle's step: polls while the probe found supplies, otherwise repeats the probe (at
// most 50 times in all), so that supplies the probe finds later are polled from then on.
int poll_or_probe_power_supplies();

void forget_power_supplies();
