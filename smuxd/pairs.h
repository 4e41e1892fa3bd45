// The binding of MIB objects to registry object files (the pairs table) and what the get
// and set methods share: the entry of an object, a row's instance from a name, and the
// record an entry names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agentlib/registry.h"
#include "platform/smux/mib.h"
#include "smuxd/lookup.h"

// The entry at a position of the table, nullptr beyond it.
pairs_entry* pairs_at(int index);

// select_instance (smuxd/lookup.h) for the entry at a position; nullptr for an index beyond
// the table.
int* pairs_instance(int index, const uint32_t* components, int length, int* count, int mode);
// The instance a GET or a SET of the entry's object names, one rule for both: SNMP_NO_ERROR
// with *row (nullptr for a scalar group), else SNMP_NO_SUCH_NAME (also for no entry). A
// scalar group takes exactly one component after the object's OID (its number is not looked
// at); a row the last table_index components of the name (select_instance, INSTANCE_EXACT),
// no fewer.
int exact_instance(const mib_instance* instance, pairs_entry* entry, int** row);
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
