// The objects that stand for the health agent itself, made once at its start:
// health/OsCommon (the settable poll frequency), the module rows health/OsCommonModule.0
// (the agent) and .1 (its driver package), health/health (the overall condition, with the
// platform classification) and health/health_rev (the MIB revision).
#pragma once

#include "agentlib/registry.h"

// health/OsCommon, then the module rows. 0, or -1 when health/OsCommon cannot be made; a
// module row that cannot be made, or whose package shows no version, ends the rows quietly
// (such a row stays unwritten).
int create_common_objects();

// health/health with the condition 2, after the platform classification. 0 or -1.
int create_health_object();

// health/health_rev: revision 1.21. 0 or -1.
int create_health_rev();

// Set handler of tvkHeOsCommonPollFreq: every value but 0 is taken (a negative one too); the
// apply phase stores it, sets the poll interval (armed from the end of the next cycle) and
// writes the file.
int set_poll_frequency(int operation, OBJECT_T* object, ITEM_T* item, void* value);
