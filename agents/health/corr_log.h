// The correctable memory error log: health/corr_log_status (support, condition, the
// threshold) and one row health/corr_log.N per non-empty entry, newest first, with the text
// that names the module to replace. Its condition goes into slot 1 of the overall condition;
// trap 6056 once per episode of modules to replace, trap 6016 when correction is switched off.
#pragma once

#include <cstdint>
#include <string>

#include "agentlib/registry.h"

inline constexpr int CORR_REPLACEMENT_TRAP = 6056;
inline constexpr int CORR_DISABLED_TRAP = 6016;

// The collector of the cycle: the status object, then (without the management event log)
// the rows. 0, or -1 when an object cannot be made or found.
int poll_corr_log();

// The description of one entry (at most 79 characters); sets *replace when the entry's
// count reached the threshold.
std::string corr_description(const std::uint8_t* entry, bool* replace);

// Set handler of tvkHeCorrMemErrCount: only 0, on a non-empty entry; the apply phase resets
// the entry's count through the ECC driver.
int set_corr_count(int operation, OBJECT_T* object, ITEM_T* item, void* value);

// Trap 6056, unless memory protection has taken over the module traps.
void corr_replacement_trap();
// From now on trap 6056 of this log is not raised (memory protection raises its own).
void suppress_corr_replacement_trap();

// Forgets the log, the objects' copies and every flag (a new start begins again).
void forget_corr_log();
