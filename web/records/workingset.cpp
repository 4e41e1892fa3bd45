// Small services of the working set and the request record: their memory, and the
// addresses the port probes use.
#include "web/records/workingset.h"

#include <netinet/in.h>

#include <cstring>

#include "web/os/socket.h"
#include "web/pool/pool.h"
#include "web/pool/strings.h"
#include "web/records/request.h"

// Chooses the address for port probes and binds, and ties allocations to their pool groups. A
// server started with STARTUP_GIVEN_HOST uses ws_address for both purposes; otherwise probes
// connect to loopback, while binds take any address. The ws and rq allocators draw on the same
// server root and differ in the group that owns the memory.
uint32_t ws_probe_address(const KRNOWorkingSet* ws) {
  if (ws->ws_startup && (ws->ws_startup->sr_flags & STARTUP_GIVEN_HOST)) return ws->ws_address;
  return htonl(INADDR_LOOPBACK);
}

uint32_t ws_bind_address(const KRNOWorkingSet* ws) {
  if (ws->ws_startup && (ws->ws_startup->sr_flags & STARTUP_GIVEN_HOST)) return ws->ws_address;
  return htonl(INADDR_ANY);
}

void* ws_alloc(KRNOWorkingSet* ws, size_t size, const char* unit, int line) {
  return TvkKrnoCallocMemory(&ws->ws_root, &ws->ws_group, 1, size, unit, line);
}

char* ws_strdup(KRNOWorkingSet* ws, const char* text, const char* unit, int line) {
  return TvkKrnoDuplicateString(text, &ws->ws_root, &ws->ws_group, unit, line);
}

void* rq_alloc(HTTPRequestPacket* request, size_t size, const char* unit, int line) {
  // The root is reached through rq_ws, which must be set before the first allocation.
  return TvkKrnoCallocMemory(&request->rq_ws->ws_root, &request->rq_group, 1, size, unit, line);
}

char* rq_strdup(HTTPRequestPacket* request, const char* text, const char* unit, int line) {
  return TvkKrnoDuplicateString(text, &request->rq_ws->ws_root, &request->rq_group, unit, line);
}
