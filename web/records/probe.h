// Probes of a port on the server's configured address: bound by someone here, or answered
// by a server.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "web/krno.h"
#include "web/records/workingset.h"

// The IPv4 socket address of an address in network order and a port.
sockaddr_in port_address(uint32_t address, uint32_t port);

extern "C" {

// True when a fresh socket cannot bind the port on the configured address.
int TvkKrnoIsPortBound(uint32_t port, KRNOWorkingSet* ws);
KRNO_EXPORT int OSTvkKrnoIsPortBound(uint32_t port, KRNOWorkingSet* ws);
// True when a connection to the port on the configured address succeeds (or is refused for
// want of rights or addresses, or times out).
int AreWeListening(uint32_t port, KRNOWorkingSet* ws);
KRNO_EXPORT int OSAreWeListening(uint32_t port, KRNOWorkingSet* ws);

}
