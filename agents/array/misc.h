// The agent-wide object qra/misc: the MIB's revision and condition, the poll frequency and
// the collection reset of the drive-array MIB's common group.
#pragma once

#include "agentlib/registry.h"

// Creates qra/misc on the first call, finds it later; stores the poll interval and the
// worst controller condition and writes the object. 0, or -1 when the object can neither
// be created nor found.
int do_misc();

// Stores a condition 1 to 4 as tvkDaMibCondition and writes the object. 0, or -1 for
// another value or when qra/misc is missing.
int set_mib_condition(int condition);

// The set handler of tvkDaOsCommonPollFreq and tvkDaOsCommonCollectionReset: a poll
// frequency of at least 1 second is applied at once (the alarm re-armed with it); every
// other value, and every collection reset, is refused.
int misc_set(int operation, OBJECT_T* object, ITEM_T* item, void* value);

// Rows 0 (the agent) and 1 (its driver) of qra/common; NULL when the row cannot be made,
// and for row 1 also when the driver package's version cannot be read.
OBJECT_T* make_common_row(int n);

// The state of a fresh start: qra/misc not created yet.
void reset_misc();
