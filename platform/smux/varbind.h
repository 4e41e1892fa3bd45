// The SNMP library's helpers for values and varbind lists as the SMUX daemons build them:
// OIDs from MIB names or dotted text and back, octet strings, and varbinds of a type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/smux/oid.h"
#include "platform/smux/smi.h"

using varbind_list = std::vector<smi_varbind>;

// A MIB name with an optional instance ("sysName.0", looked up in the object tree) or a
// dotted OID ("1.3.6.1"), as a heap OID (free_oid); nullptr when it does not convert.
oid_value* make_obj_id_from_dot(const char* text);

// The dotted text of an OID into text (size bytes): 0, or -1 (text empty) when it does not
// fit.
int make_dot_from_obj_id(const oid_value* oid, char* text, std::size_t size);

// An OCTET STRING value: the text up to its NUL, or n bytes. 0, or -1 for a null text.
int make_octet_from_text(const char* text, smi_value* value);
int make_octetstring(const void* bytes, std::size_t n, smi_value* value);

// A varbind of the type given: Counter, Gauge and TimeTicks carry unsigned_value, INTEGER
// signed_value, OCTET STRING and IpAddress the octets (4 bytes for an address), OBJECT
// IDENTIFIER the OID, NULL nothing. 0, or -1 for another type or a missing value.
int make_varbind(smi_varbind* varbind, const oid_value* name, uint8_t type,
                 uint32_t unsigned_value, int32_t signed_value, const smi_value* octets,
                 const oid_value* oid);

// Empties the list.
void free_varbind_list(varbind_list* list);
