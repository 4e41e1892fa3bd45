// Texts naming a service's address, "host" or "host:port", as TVK_SMUX_ADDR, TVK_SNMP_ADDR
// and the command-line tools give them.
#pragma once

#include <string>

namespace tvk {

// Splits the text at its last ':'; without one the port is default_port. 0, or -1 when
// the port is not a number from 1 to 65535. The host may come back empty.
int split_host_port(const char* text, int default_port, std::string* host, int* port);

}  // namespace tvk
