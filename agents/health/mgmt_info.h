// The management processor object health/mgmt_info: its display, and the UID (the unit
// identification light) that a manager can also set. The same step watches the processor's
// own state: ready (6062), in reset (6061) or failed reset (6063).
#pragma once

#include "agentlib/registry.h"

// The step of the cycle: 0, or -1 when the object cannot be made or found. A processor
// that does not answer shows display type 1 and UID 2 and counts as not supported.
int poll_management_processor();

// Raises the state traps when the processor's state changed since it was last read. A
// processor that does not report its state leaves the remembered one alone.
void check_management_processor_state();

// The UID value of a state code of command 1501: 0 gives 4, 1 gives 3, 2 gives 5, 3 gives 1
// and anything else 2.
int uid_of_state(int code);

// Set handler of tvkHeMgmtUID: only 3, 4 and 5 are taken, and none while the UID shows 1 or
// 2. The check phase only refuses; the processor is written when the SET is applied.
int set_management_uid(int operation, OBJECT_T* object, ITEM_T* item, void* value);

void forget_management_processor();
