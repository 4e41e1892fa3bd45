// The adapter table and the rows it makes.
#include "agents/nic/drivernic.h"

int build_adapter_tables() {
  // INCOMPLETE (adapter discovery, physical and logical rows): the device list of
  // "netinfo -l dev", the interface numbers from the local SNMP daemon, the "/etc/nd"
  // queries, and the rows nic/ifphys.N and nic/iflogmap.N they make.
  return 0;
}
