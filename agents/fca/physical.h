// The physical drives of a storage system at every refresh: their monitoring counters,
// function tests as percents of their thresholds, threshold exceedance, self-monitoring
// status, blink time, status and condition.
#pragma once

#include <cstdint>

#include "agents/fca/model.h"

// Refreshes every physical drive through the path (the storage system's failed drive map
// of this refresh filled first) and rolls up the storage system's physical drive
// condition. 0 or the first failure; a drive whose commands fail keeps what they did not
// give.
int fca_refresh_physical_drives(FcaHandle* path, FcaBox* box);

// A function test as the percent of its way to the threshold: a the current value, b the
// base value, c the threshold, supported whether it is monitored. 80 at the threshold;
// 255 when unsupported or unknown.
std::uint8_t fca_threshold_percent(int a, int b, int c, bool supported);
