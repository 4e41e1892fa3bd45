// The request threads of a server: each accepts its next connection on the listening socket
// itself and serves it; the accept thread only watches, starting a thread when a connection
// waits and none is ready, and handling the listening socket's errors. Also the watch on
// clients that keep their connections waiting (a head sent a byte at a time, an answer not
// taken).
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "web/records/request.h"

// Connections of one address that may keep their threads waiting on the client while the
// server is full; a wait counts once it has lasted WAIT_COUNTS_AFTER_MS, and at once for an
// address that has its full share of such waits already.
constexpr uint32_t PEER_WAITING_LIMIT = 8;
constexpr uint64_t WAIT_COUNTS_AFTER_MS = 500;

struct request_workers;

// The threads of the server's accept thread, accepting on the listening socket given; kept
// until request_workers_stop.
request_workers* request_workers_open(KRNOWorkingSet* ws, int listening);
// One turn of the accept thread: waits until something happens, starting a request thread
// when a connection waits and no thread is ready for it, and shedding waiting clients while
// the server is full. 0, or the error of the listening socket (an accept that failed, the
// socket shut), after which the accept thread retires it.
int request_workers_watch(request_workers* workers);
// No thread accepts on the listening socket any more: it is shut, and every thread has left
// its accept, so that the socket may be closed.
void request_workers_retire(request_workers* workers);
// The threads accept on a new listening socket.
void request_workers_listen(request_workers* workers, int listening);
// Wakes the accept thread of the server, so that it looks at the listening socket again.
void request_workers_wake(const KRNOWorkingSet* ws);
// Shuts the connections by which an address exceeds PEER_WAITING_LIMIT (its latest waiters
// go): their threads end them. The caller holds section 2. The number shut.
uint32_t request_workers_shed(request_workers* workers);
// Threads waiting for a socket end now, busy ones after their request; the record goes with
// the last.
void request_workers_stop(request_workers* workers);
// Threads of the server's pools not ended yet, idle ones included.
uint32_t request_workers_alive(const KRNOWorkingSet* ws);

// Called by the thread serving the request under section 2: the request is the thread's,
// and its thread id is set.
void request_workers_bind(HTTPRequestPacket* request);
// Called by the thread serving the request when the request is freed, under section 2:
// from then on nothing may reach the request through its thread, and the thread is ready
// for its next connection.
void request_workers_release(HTTPRequestPacket* request);

// What a request thread runs for each connection it accepts (connection.cpp).
void serve_connection(KRNOWorkingSet* ws, int socket, const sockaddr_in& peer);
