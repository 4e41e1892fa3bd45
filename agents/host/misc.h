// The host's miscellaneous group "host/misc": MIB revision and condition, the poll
// frequency, the software table's next index and the agents' version, a text whose SET
// raises the user trap, the status array of every MIB of the system, the server's GUID and
// a few fixed values. The foundation SMUX daemon sends attribute 8 (the status array) with
// every trap, so the attributes keep their order.
#pragma once

#include "agentlib/registry.h"

// Attribute positions that other units and the SMUX daemon rely on.
inline constexpr int misc_item_poll_freq = 3;
inline constexpr int misc_item_next_index = 4;
inline constexpr int misc_item_agents_version = 5;
inline constexpr int misc_item_generic_data = 6;
inline constexpr int misc_item_status_array = 8;
inline constexpr int misc_item_start_time = 10;
inline constexpr int misc_item_guid = 11;

inline constexpr int misc_status_size = 256;
inline constexpr int misc_status_served = 76;  // MIB numbers 0 to 18, four bytes each
inline constexpr int misc_guid_size = 17;
inline constexpr int user_trap = 11003;

// Creates the object on its first call (at start), finds it afterwards; refreshes the poll
// frequency, the status array and the GUID, and writes the object. 0, or -1 when the object
// is missing or cannot be created.
int do_misc();

// Stores n as the software table's next index and writes the object; -1 when the object
// does not exist yet.
int set_swver_next_index(int n);
// The software table's next index; -1 when the object does not exist yet.
int swver_next_index();
// Keeps the first 4 characters of the foundation package's version as the agents' version;
// the object's next write publishes it. Nothing without the object.
void misc_set_agents_version(const char* version);

// Set handler of the poll frequency, the generic data and the GUID (SET_GET checks,
// SET_SET applies): 0 accepts, -1 refuses.
int set_misc(int operation, OBJECT_T* object, ITEM_T* item, void* value);

// Forgets the object and the status array (clean-up; tests start afresh).
void misc_reset();

// The status array's reads of the other MIBs (snmp_get_int unless set; tests inject): 0
// with the value, or -1 when the MIB does not answer.
void misc_set_mib_query(int (*query)(const char* oid, int* value));

// "<foundation registry root>/tvkhoguid.dat": the GUID a station set, kept over restarts.
const char* misc_guid_file();
