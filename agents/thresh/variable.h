// Alarm variables: their values read the way the foundation SMUX daemon answers a GET (the
// object tree of its definitions, the registry.mib binding, the registry record), else
// from the local SNMP daemon through getone; and their readable names for trap texts.
#pragma once

#include <cstddef>
#include <cstdint>

// The variable's value: the first 32 bits of the bound attribute of the registry record,
// whatever its type; when the variable is not bound, its record or attribute is missing or
// DISABLED, or the daemon's files cannot be read, the answer of the SNMP query (getone).
// 0 with the value, or -1 when neither gives one.
int read_alarm_variable(const char* text, int32_t* value);

// The variable's MIB object name, with " [n]" per instance number of a table object
// ("tvkHoCpuUtilMin [1]"). 0, or -1 when the daemon's files cannot be read or no object
// holds the variable.
int alarm_variable_name(const char* text, char* name, std::size_t size);

// The SNMP query of the fallback (snmp_get_int unless set; tests inject one; nullptr puts
// snmp_get_int back).
void set_alarm_snmp_query(int (*query)(const char* oid, int* value));

// Forgets the loaded object tree and binding, so that the next call reads them again.
void alarm_variable_reset();
