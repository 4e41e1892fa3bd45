// The SNMP daemon's peer file "/etc/netmgt/snmpd.peers": one SMUX peer a line,
//   "name"  identity-OID  "password"  [priority]
// with '#' starting a comment outside quotes.
#pragma once

#include "platform/smux/oid.h"

inline constexpr int SMUX_PEER_NAME_SIZE = 128;
inline constexpr int SMUX_PEER_PASSWORD_SIZE = 256;
inline constexpr int SMUX_PEER_LINE_SIZE = 1024;  // longer lines are skipped

struct smux_peer_entry {
  char name[SMUX_PEER_NAME_SIZE];
  oid_value identity;
  char password[SMUX_PEER_PASSWORD_SIZE];
  int priority;  // -1 when the line gives none
};

// The first line of the peer file (through the platform root) whose name is name; a
// static entry overwritten by the next call, or nullptr when the file cannot be read or
// holds no such peer. Lines that do not parse are skipped.
smux_peer_entry* getsmuxEntrybyname(const char* name);

// One line parsed: 1 with the entry filled, 0 for a blank or comment line, -1 when the
// line is malformed.
int smux_parse_peer_line(const char* line, smux_peer_entry* entry);
