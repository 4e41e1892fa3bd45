// The MIB object tree of a SMUX peer, read from its object-definition file ("%s.defs",
// docs/smux-daemons.md): every object's name, OID, syntax, access and status, and the
// methods and info word its user hangs on it. Look-ups by name, by OID and in OID order,
// and the value setters that encode a value by the object's syntax.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/smux/oid.h"
#include "platform/smux/smi.h"

inline constexpr int MIB_OBJECT_NAME_SIZE = 64;
inline constexpr int MIB_LINE_SIZE = 512;

// Syntaxes of the definition file; an aggregate (group, table, entry) has no value.
struct mib_syntax {
  const char* name;
  uint8_t type;  // the SMI value type, 0 for an aggregate
};

inline constexpr int MIB_NOT_ACCESSIBLE = 0;
inline constexpr int MIB_READ_ONLY = 1;
inline constexpr int MIB_READ_WRITE = 2;
inline constexpr int MIB_WRITE_ONLY = 3;

inline constexpr int MIB_MANDATORY = 0;
inline constexpr int MIB_OPTIONAL = 1;
inline constexpr int MIB_DEPRECATED = 2;
inline constexpr int MIB_OBSOLETE = 3;

struct mib_object;

// The instance a request names: the object and the whole name of the varbind.
struct mib_instance {
  mib_object* object;
  oid_value name;
};

// A get method answers a varbind of a request of the PDU kind given; a set method checks
// (and keeps) a SET value. Both return an SNMP error status (or -1: no further instance).
using object_get_method = int (*)(mib_instance* instance, smi_varbind* varbind, int kind);
using object_set_method = int (*)(mib_instance* instance, smi_varbind* varbind);

// An object's own OID, held at its length: a tree has hundreds of objects, and an
// oid_value, with room for any name a request can carry, takes 516 bytes.
struct mib_oid {
  std::vector<uint32_t> arcs;

  int count() const { return static_cast<int>(arcs.size()); }
  std::span<const uint32_t> span() const { return arcs; }
  // As an oid_value, e.g. to begin a varbind's name with.
  oid_value value() const;
};

struct mib_object {
  char name[MIB_OBJECT_NAME_SIZE];
  mib_oid id;
  const mib_syntax* syntax;  // nullptr: no syntax given (an aggregate)
  int access;
  int status;
  object_get_method get;        // nullptr until the user binds one
  object_set_method set;
  int info;                  // the user's word (-1 until set)
  mib_object* next;          // next object in OID order, nullptr after the last
  mib_object* parent;        // the nearest object whose OID is a prefix of this one
};

// Loads the definition file (relative names from the working directory), replacing any
// tree loaded before. 0, or -1 when the file cannot be read or a line does not interpret;
// mib_error() then names the line and the reason.
int readobjects(const char* file);
const char* mib_error();

// The object of that name, or nullptr.
mib_object* text2obj(const char* name);
// "name", "name.1.2", "1.3.6.1.2" or ".1.3.6.1.2" as an OID (free_oid), or nullptr.
oid_value* text2oid(const char* text);
// The object whose OID is the longest prefix of oid, or nullptr.
mib_object* name2obj(const oid_value* oid);
// The instance for a name that lies in an object with a value syntax, or nullptr. The
// instance is static, overwritten by the next name2inst or next2inst.
mib_instance* name2inst(const oid_value* oid);
// The first object with a value syntax whose OID comes after oid, as an instance named by
// that object's own OID; nullptr after the last.
mib_instance* next2inst(const oid_value* oid);
// "name.instance" of the object holding oid (dotted text when none does); static buffer.
const char* oid2ode(const oid_value* oid);
// The first object of the tree in OID order, nullptr when none is loaded.
mib_object* mib_first();

// Value setters: put the value into the varbind in the type the object's syntax gives.
// SNMP_NO_ERROR, or SNMP_GEN_ERR when the syntax does not take that kind of value.
int o_longword(mib_instance* instance, smi_varbind* varbind, int64_t number);
int o_string(mib_instance* instance, smi_varbind* varbind, const void* base, std::size_t len);
int o_specific(mib_instance* instance, smi_varbind* varbind, const oid_value* value);
