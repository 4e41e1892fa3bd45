// The OID texts the platform's command-line tools take: dotted numbers, with or without a
// leading dot ("1.3.6.1.2.1.1.5.0", ".1.3.6.1.2.1.1.5.0"), or a name followed by dotted
// numbers ("enterprises.3997711.11.1.3.0", "sysName.0", "tvkHoCpuUtilMin.1"). A name is a
// label of the standard tree (iso ... mib-2, system, interfaces, enterprises), an object of
// MIB-II's system and interfaces groups, or an object of the system's own MIB as the
// installed object definitions ("/opt/torvek/<package>/etc/*.defs" under the root) name it.
#pragma once

#include "platform/smux/oid.h"

// 0 with the OID, or -1 (out unchanged) when the text is none of those forms, names an
// unknown object or has more than OID_MAX_ARCS arcs. A name of the system's own MIB is
// looked up with readobjects, which replaces the object tree the process had loaded.
int snmp_text_to_oid(const char* text, oid_value* out);
