// The listening port: the choice of the next port, the listening socket, the probes of a
// port, the move to another port and the shutdown of the server's sockets.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "web/krno.h"
#include "web/server/connection.h"
#include "web/server/workingset.h"

// Connections that may wait for the accept thread: as many as the server admits before it
// refuses for memory. A queue of five drops the attempts of a few clients arriving
// together, which then wait a second for TCP to try again.
constexpr int LISTEN_BACKLOG = static_cast<int>(CONNECTION_POOL_LIMIT);

// The IPv4 socket address of an address in network order and a port.
sockaddr_in port_address(uint32_t address, uint32_t port);

extern "C" {

// Chooses the next port to try into the port word: the preferred port, then the range.
// True when a port was chosen.
int SelectPort(KRNOWorkingSet* ws);
// Under section 2: the listening socket on the first port SelectPort yields that is free.
// 0, or the error (EADDRINUSE when every port was taken).
int ConnectPort(KRNOWorkingSet* ws);
// True when a fresh socket cannot bind the port on the configured address.
int TvkKrnoIsPortBound(uint32_t port, KRNOWorkingSet* ws);
KRNO_EXPORT int OSTvkKrnoIsPortBound(uint32_t port, KRNOWorkingSet* ws);
// True when a connection to the port on the configured address succeeds (or is refused for
// want of rights or addresses, or times out).
int AreWeListening(uint32_t port, KRNOWorkingSet* ws);
KRNO_EXPORT int OSAreWeListening(uint32_t port, KRNOWorkingSet* ws);
// Waits, a second at a time, until a UDP socket can be made or the server stops.
void WaitTillNetworkUp(KRNOWorkingSet* ws);
void ReconfigureHttpServer(KRNOWorkingSet* ws);
// Rewrites the extensions' forwarding prefixes from the previous port to the current one.
void UpdateIsapiPort(KRNOWorkingSet* ws, uint32_t previous);
// Shuts the listening socket (the accept thread closes it), the UDP monitor socket and the
// adapters' discovery sockets. The caller holds section 2.
void ShutdownCommunications(KRNOWorkingSet* ws);

}
