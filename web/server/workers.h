// The request threads of a server: started when no parked thread is there, parked between
// connections and handed the next one by the accept thread. Also the watch on clients that
// keep their connections waiting (a head sent a byte at a time, an answer not taken).
#pragma once

#include <cstdint>

#include "web/records/request.h"

// Connections of one address that may keep their threads waiting on the client while the
// server is full; a wait counts once it has lasted WAIT_COUNTS_AFTER_MS, and at once for an
// address that has its full share of such waits already.
constexpr uint32_t PEER_WAITING_LIMIT = 8;
constexpr uint64_t WAIT_COUNTS_AFTER_MS = 500;

struct request_workers;

// The threads of the server's accept thread; kept until request_workers_stop.
request_workers* request_workers_open(KRNOWorkingSet* ws);
// Hands the request to a parked thread, or to one started for it, which then serves it
// (HTTPRequestThread) and parks again. The request's thread id is set before it runs. False
// when no thread could be started.
bool request_workers_hand(request_workers* workers, HTTPRequestPacket* request);
// Shuts the connections by which an address exceeds PEER_WAITING_LIMIT (its latest waiters
// go): their threads end them. The caller holds section 2. The number shut.
uint32_t request_workers_shed(request_workers* workers);
// Waits until a request has ended or the time has passed.
void request_workers_await_end(request_workers* workers, uint32_t milliseconds);
// Parked threads end now, busy ones after their request; the record goes with the last.
void request_workers_stop(request_workers* workers);
// Threads of the server's pools not ended yet, parked ones included.
uint32_t request_workers_alive(const KRNOWorkingSet* ws);

// Called by the thread serving the request when the request is freed, under section 2:
// from then on nothing may reach the request through its thread.
void request_workers_release(HTTPRequestPacket* request);
