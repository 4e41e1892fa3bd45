// The binding of MIB objects to registry object files (the pairs table) and what the get
// and set methods share: the entry of an object, a row's instance from a name, and the
// record an entry names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agentlib/registry.h"
#include "platform/smux/mib.h"
#include "smuxd/reg.h"

// A registry.mib entry with its methods, its position and the cached attribute position.
using pairs_entry = mib_entry;

// Instance numbers of one row, the text of a row's file-name suffix, the record's path.
inline constexpr int PAIRS_MAX_INSTANCE = 10;
inline constexpr std::size_t PAIRS_INSTANCE_TEXT_SIZE = 32;
inline constexpr std::size_t PAIRS_PATH_SIZE = 100;

// Instance selection modes.
inline constexpr int INSTANCE_EXACT = 0;  // the last components of the name
inline constexpr int INSTANCE_NEXT = 1;   // the successor of the components given
inline constexpr int INSTANCE_FIRST = 2;  // the smallest row present

// The entry at a position of the table, nullptr beyond it.
pairs_entry* pairs_at(int index);

// The instance of a row from the components of a name (the static instance array,
// overwritten by the next call), or nullptr: an index beyond the table, an instance longer
// than PAIRS_MAX_INSTANCE, an exact instance number that no file name can carry, or (next,
// first) no row after it. In mode INSTANCE_NEXT *count gives the components that follow the
// object's OID; on return *count is the entry's instance length.
int* pairs_instance(int index, const uint32_t* components, int length, int* count, int mode);
int* select_instance(pairs_entry* entry, const uint32_t* components, int length, int* count,
                     int mode);

// The record of an entry's row (the runtime's read buffer, overwritten by the next read),
// its attribute position cached in the entry; nullptr when the file cannot be read (the
// cache is then reset), has no such attribute, or its path does not fit.
OBJECT_T* get_registry_object(pairs_entry* entry, const int* instance, int count);

// The entry's attribute of the row: 0 with the descriptor, its value and the record; -1
// when the attribute is DISABLED or the index is beyond the table; -2 when the record cannot
// be read or has no such attribute.
int get_attribute_value(int index, const int* instance, const char** value, ITEM_T** item,
                        OBJECT_T** record);

// The methods the table binds (an SNMP error status; -1 from a get method: no further
// instance, GETNEXT only).
int get_scalar(mib_instance* instance, smi_varbind* varbind, int kind);
int get_table(mib_instance* instance, smi_varbind* varbind, int kind);
int set_scalar(mib_instance* instance, smi_varbind* varbind);
int set_table(mib_instance* instance, smi_varbind* varbind);

// The first phase of a SET for one value of the SNMP type value_type, for an object whose
// syntax gives syntax_type: 0 acknowledged and kept for the commit; -2 no such attribute or
// not writable; -4 the value's type does not fit (set_type_fits), nothing sent; -3 the agent
// refused, did not answer or cannot be sent the value; -1 any other failure.
int send_set_request(int index, const int* instance, const void* value, int length,
                     uint8_t value_type, uint8_t syntax_type);
// Whether a SET value of an SNMP type may be stored in an attribute: the type must be the
// one the object's syntax gives (what a GET answers), and one the attribute's type carries:
// INTEGER, Counter, Gauge or TimeTicks for UNSIGNED and SIGNED, OCTET STRING for STRING and
// RAW, OBJECT IDENTIFIER for OID.
bool set_type_fits(int attribute_type, uint8_t syntax_type, uint8_t value_type);
// Commit (mode 0) or drop (any other) the values kept since the last commit or rollback.
void flush_pending_sets(int mode);
