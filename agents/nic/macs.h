// The network interface agent's miscellaneous group "nic/misc" (MIB revision, a condition
// that follows the logical interfaces' overall condition, the settable poll frequency) and
// its session with the local SNMP daemon.
#pragma once

struct OBJECT_T;
struct ITEM_T;

// Creates the group on its first call, finds it by name later; stores the poll interval and
// the overall condition of "nic/ifmapall" (when that file reads and its value is above 1) and
// writes the record. 0, or -1 when the group is missing or cannot be created.
int do_nic_misc();

// The set handler of tvkNicOsCommonPollFreq: only that attribute, and at least 2 seconds
// (compared as a signed number); the apply stores it, makes it the poll interval and
// re-arms the alarm with it at once. 0 accepts (the runtime rewrites the record), -1 refuses.
int nic_poll_freq_set(int operation, OBJECT_T* object, ITEM_T* item, void* value);

// Forgets the group's first call; for a new start.
void misc_reset();

// Opens the SNMP client session with the host ("localhost") for the program and finds the
// community for local queries, kept until the session is closed. The session's descriptor,
// or -1 when it cannot be opened.
int open_snmp_connection(const char* program, const char* host);
// Releases the community and closes the session; nothing when none is open.
void close_snmp_connection();
// The community found at the opening, or nullptr (none answered).
const char* nic_community();
