// The board's event log: the scalar "vqmb/entries" with the number of entries and one row
// "vqmb/event.N" per entry, rebuilt only when the log changed; a SET of the number to 0
// clears the board's log.
#pragma once

#include "agentlib/registry.h"

// Most entries one read returns: the reply length is a 16-bit word.
inline constexpr int EVENT_MAX_ENTRIES = 606;

// One poll of the group: 1 done, 0 a read failed, -1 the scalar could not be made.
int do_event();
// Create the scalar and row N; NULL when they cannot be made.
OBJECT_T* entries_init();
OBJECT_T* event_init(int row);
// The set handler of tvkRmbEventTotalEntries: only 0 is taken, and clears the log.
int event_entries_set(int operation, OBJECT_T* object, ITEM_T* item, void* value);

// Forgets the group's process state; for a new start.
void event_reset();
