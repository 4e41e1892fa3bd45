// The management event log of the event driver: health/event_log_status (supported, the
// log's condition, which goes into slot 6 of the overall condition) and one row
// health/event_log.N per entry, with the entry's decoded text. The change counter of the
// driver's log state decides each cycle whether nothing, the newest entry or the whole log
// is read. The entries also post the processors' threshold flags into the server segment
// and raise the module-replacement trap 6056 and the accelerator parity trap 6046.
#pragma once

#include <cstdint>

#include "agentlib/registry.h"

inline constexpr int CACHE_PARITY_TRAP = 6046;

// The collector of the cycle (run only while the driver reports the log): 0, or -1 when the
// log state cannot be read or the status object cannot be made or found.
int poll_event_log();

// The condition an entry's severity gives: 4 from 15, 3 from 9, else 2 (the temperature,
// fan and power-supply objects use it too).
int severity_condition(int severity);

// Whether (class, code) is a kind of entry that counts towards the log's condition.
bool event_counts(int event_class, int code);

// Set handler of tvkHeEventLogSupported (4 clears the log) and of a row's
// tvkHeEventLogEntrySeverity (6 marks the entry repaired).
int set_event_log(int operation, OBJECT_T* object, ITEM_T* item, void* value);

// Forgets the list, the flags and the copies (a new start begins again).
void forget_event_log();
