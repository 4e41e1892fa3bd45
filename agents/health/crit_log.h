// The critical error log: health/crit_log_status (whether the log has entries, its
// condition, the last abnormal-end message) and one row health/crit_log.N per non-empty
// entry, newest first, with its decoded text. Its condition goes into slot 0 of the overall
// condition. While walking the log the agent marks, in the server's shared segment, the
// processors that passed their corrected-error threshold, whenever the standard equipment
// agent has handed the flags over.
#pragma once

#include <cstdint>
#include <string>

#include "agentlib/registry.h"

// The collector of the cycle: the status object, then (without the management event log)
// the rows and the processor marks. 0, or -1 when an object cannot be made or found.
int poll_crit_log();

// The English text of one entry (without its prefix and date).
std::string decode_critical_error(const std::uint8_t* entry);

// The whole description of a row: status prefix, cause marker ("* ", "  " or none), date
// and the decoded text from character 20 on.
std::string crit_description(const std::uint8_t* entry, const char* marker);

// Set handler of tvkHeCriticalErrorStatus: only 2 (cleared), on a non-empty entry; the
// apply phase marks the entry repaired through the ECC driver.
int set_crit_status(int operation, OBJECT_T* object, ITEM_T* item, void* value);

void forget_crit_log();
