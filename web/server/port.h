// The listening port: the choice of the next port, the listening socket, the move to another
// port and the shutdown of the server's sockets.
#pragma once

#include <cstdint>

#include "web/records/workingset.h"
#include "web/server/connection.h"

// Connections that may wait for the accept thread: a burst waits here while the server
// serves its limit, rather than being taken and closed. A short queue drops the attempts of
// clients arriving together, which then wait a second or more for TCP to try again.
constexpr int LISTEN_BACKLOG = 1024;
// Longest time a connection that has sent nothing yet waits before it is taken.
constexpr int ACCEPT_DEFER_SECONDS = 1;

extern "C" {

// Chooses the next port to try into the port word: the preferred port, then the range.
// True when a port was chosen.
int SelectPort(KRNOWorkingSet* ws);
// Under section 2: the listening socket on the first port SelectPort yields that is free.
// 0, or the error (EADDRINUSE when every port was taken).
int ConnectPort(KRNOWorkingSet* ws);
// Waits, a second at a time, until a UDP socket can be made or the server stops.
void WaitTillNetworkUp(KRNOWorkingSet* ws);
void ReconfigureHttpServer(KRNOWorkingSet* ws);
// Rewrites the extensions' forwarding prefixes from the previous port to the current one.
void UpdateIsapiPort(KRNOWorkingSet* ws, uint32_t previous);
// Shuts the listening socket (the accept thread closes it), the UDP monitor socket and the
// adapters' discovery sockets. The caller holds section 2.
void ShutdownCommunications(KRNOWorkingSet* ws);

}
