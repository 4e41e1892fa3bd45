// The board agent's miscellaneous group "vqmb/misc": the MIB revision, the overall
// condition and the poll frequency, which stations may set.
#pragma once

struct OBJECT_T;
struct ITEM_T;

// Creates the group on the first call, finds it later; stores the poll interval and writes
// the record. 1 done, 0 the object is missing.
int do_misc();

// Stores a new tvkRmbMibCondition: 0 for a value outside 1 to 4 (nothing changes), -1 when
// the group is missing, else 1, or log_data's failure.
int set_misc_condition(int value);

// The set handler of tvkRmbOsCommonPollFreq: 1 to 60 seconds; the apply re-arms the alarm.
int misc_poll_freq_set(int operation, OBJECT_T* object, ITEM_T* item, void* value);

// Forgets the first-call state; for a new start.
void misc_reset();
