// Connections: the accept thread, the request threads' work on a connection, the
// active-request list, held requests and the per-peer connection records.
#pragma once

#include <cstdint>

#include "web/records/request.h"

// Requests served at once; further connections wait in the listen queue until one ends.
constexpr uint32_t CONNECTION_LIMIT = 70;
// Pools held by the groups of a root (free ones not counted) at which free memory is
// returned to the system at once.
constexpr uint32_t CONNECTION_POOL_LIMIT = 70;

extern "C" {

// The accept thread ("KRNOConnection"), and what a request thread ("HTTPRequestThread")
// runs for each connection it accepted, once the record is on the active list: the
// connection's requests, then the record freed and the request counted out.
void* KRNOConnection(void* ws);
void* HTTPRequestThread(void* request);

void AddRequestToActive(HTTPRequestPacket* request);
void RemoveRequestFromActive(HTTPRequestPacket* request);
// Leaves the active list, removes a spool file left over and clears the group; the record
// is gone afterwards. The caller holds section 2.
void FreeHttpRequest(HTTPRequestPacket* request);
// Waits while the hold list names the request's URL.
void HoldRequest(HTTPRequestPacket* request);
// Attaches the peer's connection record to the request. The caller holds section 2.
void OpenConnectionStatistics(HTTPRequestPacket* request);
void OpenConnectionLog(HTTPRequestPacket* request);
// Shuts the socket of every connection that has a request; their threads close them.
// The caller holds section 2.
void TvkKrnoShutRequestSockets(KRNOWorkingSet* ws);

}
