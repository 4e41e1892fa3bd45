// The thermal condition health/thermal (temperature, system-fan and processor-fan states,
// the settable degraded action in the ROM variable TKHCSM) with traps 6017 to 6024 and, at
// start, 6026; and one row health/fan.N per fan of the driver's present-fan mask. The
// states come from the management processor's sensors and fans when they were found at
// start, otherwise from the system-management driver "/dev/tcsm".
#pragma once

#include "agentlib/registry.h"

// 1 when TKHCSM cannot be read, 3 when bit 0 of its byte 0 is set (shut down on a thermal
// problem), else 2 (keep running).
int degraded_action();

// The three states: 1 other (not known, a request failed), 2 ok, 3 degraded, 4 failed.
int temperature_state();
int system_fan_state();
int cpu_fan_state();  // 1, 2 or 4 from the driver
// The worst condition of the redundant-fan rows' files of one kind: processor fans
// (locale 4) with the flag, the others without; 1 when the fans are not polled.
int redundant_fan_state(int processor);

// The thermal condition of the three states: 4 when any failed; 3 when the temperature or
// the system fans are degraded; 2 when all three are ok; else 1.
int thermal_condition(int temperature, int system_fans, int cpu_fans);

// The collectors of the cycle, the thermal object first. 0, or -1 (the start's TKHCSM
// write failed, or an object cannot be made or found).
int poll_thermal();
int poll_fans();

// Set handler of tvkHeThermalDegradedAction: 2 or 3, while TKHCSM can be read; the apply
// phase changes bit 0 of its byte 0 and keeps the other bits.
int set_degraded_action(int operation, OBJECT_T* object, ITEM_T* item, void* value);

// Forgets the first-call flags, the copies and the trap states.
void forget_thermal();
