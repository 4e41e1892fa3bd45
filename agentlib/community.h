// The SNMP community search over "/etc/netmgt/snmpd.comm" and reads of single values from
// the local SNMP daemon with the platform's `getone`.
#pragma once

// A community that answered a test query (malloc'd; the caller frees it), or NULL. The build
// decides the search: the foundation build prefers "WRITE" communities and tests with
// sysLocation.0 as root, the others take the first that answers sysDescr.0.
char* find_community();

// The two searches, for the build to choose from.
char* find_community_common();
char* find_community_foundation();

// The value of one object as `getone` prints it: snmp_get_text copies the text after
// "Value: " (up to 503 characters, trailing newline included) into buffer (at least 504
// bytes); snmp_get_int converts it with atoi. 0, or -1 when there is no community or no value.
int snmp_get_text(const char* oid, char* buffer);
int snmp_get_int(const char* oid, int* result);

// Forgets the kept community and the failure count (a fresh process's state).
void reset_community_search();
