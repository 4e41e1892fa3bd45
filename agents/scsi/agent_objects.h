// The agent's own objects: "scsi/mib" with the condition of the whole MIB, "stsys/mib",
// the module rows "scsi/mod.N" and "scsi/poll" with its writable poll frequency.
#pragma once

#include "agentlib/registry.h"

inline constexpr int POLL_FREQ_MIN = 10;
inline constexpr int POLL_FREQ_MAX = 600;

// Created once at start, in this order; 0, or -1 when an object cannot be made.
int create_scsi_mib();
int create_stsys_mib();
int create_module_rows();
int create_poll_object();

// Folds the conditions of the controllers into tvkScsiMibCondition; rewrites on change.
void update_mib_condition();

// The set handler of tvkScsiOsCommonPollFreq: 10 to 600 seconds.
int set_poll_freq(int operation, OBJECT_T* object, ITEM_T* item, void* value);

// The version a package listing gives, as the module rows read it: the VERSION line's
// text after the colon and the blanks, without its last character; "" when none.
void module_package_version(const char* package, char* version, int size);

// Forgets the objects (tests start afresh).
void agent_objects_reset();
