// The threshold agent's miscellaneous group "threshold/misc": MIB revision 1.4 and
// condition, which the host agent reads for its MIB status array, the poll frequency
// (settable) and the alarm table's next index, the index of the current template row.
#pragma once

#include "agentlib/registry.h"

inline constexpr int thresh_misc_poll_freq = 3;
inline constexpr int thresh_misc_next_index = 4;

// First call: creates the object (the file is not written yet). Later calls: refresh the
// poll frequency and the next index, and write the file when the data differ from what was
// last written. 0, or -1 when the object cannot be created.
int do_thresh_misc();

// The alarm table's next index (1 at start); the next refresh publishes a new one.
int alarm_next_index();
void set_alarm_next_index(int index);

// Set handler of the poll frequency: refuses values below 1; on apply the value becomes
// the poll interval, which the attribute shows from the next refresh.
int set_thresh_misc(int operation, OBJECT_T* object, ITEM_T* item, void* value);

// Forgets the object and the next index (clean-up; tests start afresh).
void thresh_misc_reset();
