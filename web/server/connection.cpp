// The accept thread and the request threads' work. A request thread accepts a connection,
// gives it a request record in a memory group of its own and parses and answers on it; the
// group goes with the connection, the thread goes on to accept the next one. The accept
// thread handles the listening socket's errors and reconnections.
#include "web/server/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/fs.h"
#include "web/config/configuration.h"
#include "web/config/options.h"
#include "web/debug/debug.h"
#include "web/http/parse.h"
#include "web/http/response.h"
#include "web/os/socket.h"
#include "web/os/system.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/pool/arena.h"
#include "web/pool/pool.h"
#include "web/records/active.h"
#include "web/server/configure.h"
#include "web/server/port.h"
#include "web/server/workers.h"

namespace {

// The request record's block with its arena: a plain request's strings, header elements and
// receive buffer fit (about 5 KB); more come from further arena blocks or the pools.
constexpr size_t REQUEST_BLOCK = 8192;
constexpr size_t REQUEST_ARENA = REQUEST_BLOCK - pool_arena_round(sizeof(HTTPRequestPacket));

uint32_t now_seconds() { return static_cast<uint32_t>(std::time(nullptr)); }

void timing_line(const char* what, int socket) {
  if (!DebugCategory(DEBUG_TIMING)) return;
  char stamp[64];
  DebugOutput("%s[%d]: %s %s", "KRNOConnection", socket, what, os_time_stamp(stamp, sizeof stamp));
}

// The spool file of a request body never outlives its request.
void remove_spool(HTTPRequestPacket* request) {
  if (request->rq_spool_fd >= 0) {
    ::close(request->rq_spool_fd);
    request->rq_spool_fd = -1;
  }
  if (request->rq_spool_path != nullptr) {
    tvk::fs_unlink(request->rq_spool_path);
    request->rq_spool_path = nullptr;
  }
}

void close_listening(KRNOWorkingSet* ws, int socket) {
  os_section_guard hold(KRNO_CS_WORKING_SET);
  if (ws->ws_listen_closing == socket) {
    OSCloseSocket(socket);
    ws->ws_listen_closing = -1;
  } else if (ws->ws_listen_socket == socket && socket != -1) {
    OSCloseSocket(socket);
    ws->ws_listen_socket = -1;
  }
}

// True while the hold list names the URL; the caller holds section 2.
bool held(const KRNOWorkingSet* ws, const char* url) {
  for (const krno_hold* h = ws->ws_holds; h; h = h->ho_next)
    if (h->ho_url && stricmp(h->ho_url, url) == 0) return true;
  return false;
}

// The request record of an accepted connection, in a memory group of its own named by the
// peer's address, filled outside section 2: nothing else reaches it before it is linked. The
// record's block holds the request's arena as well: the request thread's small allocations
// in the group take no hold of section 0 until it is cleared.
HTTPRequestPacket* new_request(KRNOWorkingSet* ws, int socket, const sockaddr_in& peer) {
  char peer_text[sizeof HTTPRequestPacket::rq_peer_text] = {};
  const auto* a = reinterpret_cast<const uint8_t*>(&peer.sin_addr.s_addr);
  char* at = peer_text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) *at++ = '.';
    at = os_put_decimal(at, a[i], 0, ' ');
  }
  *at = '\0';
  uint32_t group = POOL_NEW_GROUP;
  const pool_record_name name{offsetof(HTTPRequestPacket, rq_peer_text), peer_text, sizeof peer_text};
  auto* request = static_cast<HTTPRequestPacket*>(
      pool_calloc_with_arena(&ws->ws_root, &group, sizeof(HTTPRequestPacket), REQUEST_ARENA, &name));
  request->rq_size = sizeof(HTTPRequestPacket);
  request->rq_group = group;
  request->rq_socket = socket;
  request->rq_connection = socket;
  std::memcpy(request->rq_peer_address, &peer.sin_addr.s_addr, 4);
  request->rq_peer_port = peer.sin_port;
  request->rq_ws = ws;
  request->rq_spool_fd = -1;
  request->rq_status = 200;
  request->rq_head_deadline = os_monotonic_ms() + uint64_t{http_head_deadline()} * 1000;
  pool_arena_bind(&ws->ws_root, &request->rq_group,
                  reinterpret_cast<char*>(request) + pool_arena_round(sizeof(HTTPRequestPacket)), REQUEST_ARENA);
  return request;
}

// The active-list entry, allocated from the request's group and stamped with the place
// given; linked by the caller under section 2, so nobody reads it before.
krno_active* new_active_entry(HTTPRequestPacket* request, krno_place where = krno_place::current()) {
  auto* entry = static_cast<krno_active*>(rq_alloc(request, sizeof(krno_active)));
  entry->ac_request = request;
  entry->ac_unit = where.file_name();
  entry->ac_line = krno_line(where);
  entry->ac_time = now_seconds();
  return entry;
}

void link_active(KRNOWorkingSet* ws, HTTPRequestPacket* request, krno_active* entry) {
  entry->ac_next = ws->ws_active;
  ws->ws_active = entry;
  request->rq_active = entry;
}

}  // namespace

void serve_connection(KRNOWorkingSet* ws, int socket, const sockaddr_in& peer) {
  timing_line("opened", socket);
  uint32_t pools = pool_held_count(ws->ws_root);
  if (pools >= CONNECTION_POOL_LIMIT) {
    DebugOutput("%s[%dw]: Lot of memory held (%d pools), release now\n", "KRNOConnection", ws_listen_port(ws),
                static_cast<int>(pools));
    // The scheduler returns the free pools in its next pass.
    os_section_guard hold(KRNO_CS_WORKING_SET);
    ws_set(ws, WS_MEMORY_PRESSURE);
  }
  HTTPRequestPacket* request = new_request(ws, socket, peer);
  krno_active* entry = new_active_entry(request);
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    OpenConnectionStatistics(request);
    if (ws_test(ws, OPTION_REQUEST_LOGGING)) OpenConnectionLog(request);
    link_active(ws, request, entry);
    ++ws->ws_request_threads;
    request_workers_bind(request);
  }
  HTTPRequestThread(request);
}

extern "C" {

void* KRNOConnection(void* argument) {
  auto* ws = static_cast<KRNOWorkingSet*>(argument);
  const char* name = "KRNOConnection";
  if (DebugCategory(DEBUG_STARTUP)) DebugOutput("%s[%dw]: signaling\n", name, ws_listen_port(ws));
  OSSignalSemaphoreEvent(ws->ws_start_event);
  int listening;
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    listening = ws->ws_listen_socket;
  }
  request_workers* workers = request_workers_open(ws, listening);
  for (;;) {
    {
      os_section_guard hold(KRNO_CS_WORKING_SET);
      listening = ws->ws_listen_socket;
    }
    bool reconfiguring = ws_test(ws, WS_RECONFIGURING) && !ws_test(ws, WS_STOPPING);
    if (listening == -1 && !reconfiguring) break;
    int error = listening == -1 ? EBADF : request_workers_watch(workers);
    if (error == 0) continue;
    DebugOutput("%s[%dw]: error %d\n", name, ws_listen_port(ws), error);
    request_workers_retire(workers);
    close_listening(ws, listening);
    uint32_t word = ws_port_word(ws);
    bool again = (word & (PORT_TRY_AGAIN | PORT_LOST)) || ws_test(ws, WS_RECONFIGURING);
    if (again && !ws_test(ws, WS_STOPPING)) {
      if (DebugCategory(DEBUG_PORT | DEBUG_SOCKET)) DebugOutput("%s[%dw]: reconfiguring\n", name, ws_listen_port(ws));
      WaitTillNetworkUp(ws);
      uint32_t flags = CONFIGURE_CONNECT | CONFIGURE_NO_RELOAD;
      if (ws_test(ws, WS_PORT_DEAD)) flags |= CONFIGURE_RECONNECT_ONLY;
      TvkKrnoConfigureHTTPServer(ws, flags, nullptr);
      {
        os_section_guard hold(KRNO_CS_WORKING_SET);
        listening = ws->ws_listen_socket;
      }
      request_workers_listen(workers, listening);
      continue;
    }
    if (DebugCategory(DEBUG_PORT | DEBUG_SOCKET)) DebugOutput("%s[%dw]: not reconfiguring\n", name, ws_listen_port(ws));
    break;
  }
  // No thread is left in accept: the socket shut is closed below.
  request_workers_stop(workers);
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    TvkKrnoUpdateConfiguration(ws, 0);
    if (ws->ws_listen_closing != -1) {
      OSCloseSocket(ws->ws_listen_closing);
      ws->ws_listen_closing = -1;
    }
    ws->ws_accept_running = 0;
  }
  DebugOutput("%s[%dw]: shutdown\n", name, ws_listen_port(ws));
  // The last touch of the working set: shutdown may free it once this is signalled.
  OSSignalSemaphoreEvent(ws->ws_accept_ended_event);
  return nullptr;
}

void* HTTPRequestThread(void* argument) {
  auto* request = static_cast<HTTPRequestPacket*>(argument);
  KRNOWorkingSet* ws = request->rq_ws;
  for (bool first = true;; first = false) {
    if (!first) request->rq_head_deadline = os_monotonic_ms() + uint64_t{http_head_deadline()} * 1000;
    request->rq_refusal = 0;
    request->rq_header_bytes = 0;
    request->rq_header_count = 0;
    request->rq_length_seen = 0;
    TvkKrnoParseHttp(request, &request->rq_buffer, &request->rq_allocated, &request->rq_received,
                     &request->rq_position);
    TvkKrnoUpdateRequestState(request);
    HoldRequest(request);
    remove_spool(request);
    if (request->rq_outcome == KRNO_SHUTDOWN_SERVER || (request->rq_socket != -1 && !request->rq_keep_alive)) {
      timing_line("closed", request->rq_connection);
      CloseHttp(&request->rq_socket);
    } else if (request->rq_keep_alive && request->rq_socket != -1 && DebugCategory(DEBUG_SOCKET)) {
      DebugOutput("%s[%d]: keep alive\n", "HTTPRequestThread", request->rq_connection);
    }
    request->rq_received = 0;
    request->rq_position = 0;
    if (!request->rq_keep_alive || request->rq_socket == -1 || ws_test(ws, WS_STOPPING)) break;
  }
  CloseHttp(&request->rq_socket);
  uint32_t outcome = request->rq_outcome;
  if (outcome == KRNO_SHUTDOWN_SERVER || outcome == KRNO_SHUTDOWN_PROXY) {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    if (outcome == KRNO_SHUTDOWN_PROXY || ws_listen_port(ws) != WELL_KNOWN_PORT)
      OSSignalSemaphoreEvent(ws->ws_shutdown_event);
  } else if (outcome == KRNO_RECONNECT) {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    ws_set(ws, WS_RECONFIGURE);
  }
  for (bool freed = false; !freed;) {
    {
      os_section_guard hold(KRNO_CS_WORKING_SET);
      if (ws->ws_blocking == 0) {
        if (request->rq_connection_record) request->rq_connection_record->cn_request = nullptr;
        // Ready for the next connection before the count drops: whoever sees the room finds
        // the thread.
        request_workers_release(request);
        FreeHttpRequest(request);
        if (ws->ws_request_threads > 0) --ws->ws_request_threads;
        freed = true;
      } else if (DebugCategory(DEBUG_HTTPSUMMARY)) {
        DebugOutput("%s[%d]: blocking\n", "HTTPRequestThread", request->rq_connection);
      }
    }
    if (!freed) OSSleep(0);
  }
  return nullptr;
}

void AddRequestToActive(HTTPRequestPacket* request) {
  KRNOWorkingSet* ws = request->rq_ws;
  krno_active* entry = new_active_entry(request);
  os_section_guard hold(KRNO_CS_WORKING_SET);
  link_active(ws, request, entry);
}

void RemoveRequestFromActive(HTTPRequestPacket* request) {
  KRNOWorkingSet* ws = request->rq_ws;
  for (krno_active** link = &ws->ws_active; *link; link = &(*link)->ac_next)
    if ((*link)->ac_request == request) {
      *link = (*link)->ac_next;
      break;
    }
  request->rq_active = nullptr;
}

void FreeHttpRequest(HTTPRequestPacket* request) {
  KRNOWorkingSet* ws = request->rq_ws;
  RemoveRequestFromActive(request);
  remove_spool(request);
  TvkKrnoClearPool(ws->ws_root, request->rq_group);
}

void HoldRequest(HTTPRequestPacket* request) {
  KRNOWorkingSet* ws = request->rq_ws;
  for (;;) {
    bool listed;
    {
      os_section_guard hold(KRNO_CS_WORKING_SET);
      listed = request->rq_url != nullptr && held(ws, request->rq_url);
    }
    if (!listed || ws_test(ws, WS_STOPPING)) return;
    OSSleep(1000);
  }
}

void OpenConnectionStatistics(HTTPRequestPacket* request) {
  KRNOWorkingSet* ws = request->rq_ws;
  uint32_t address = 0;
  std::memcpy(&address, request->rq_peer_address, sizeof address);
  krno_connection** link = &ws->ws_connections;
  krno_connection* record = nullptr;
  for (; *link; link = &(*link)->cn_next)
    if ((*link)->cn_address == address && (*link)->cn_request == nullptr) {
      record = *link;
      break;
    }
  uint32_t now = now_seconds();
  if (record == nullptr) {
    record = static_cast<krno_connection*>(ws_alloc(ws, sizeof(krno_connection)));
    record->cn_address = address;
    record->cn_port = request->rq_peer_port;
    record->cn_first_opened = now;
    *link = record;
  }
  record->cn_last_opened = now;
  record->cn_request = request;
  record->cn_state = 0;
  record->cn_last_url = nullptr;
  request->rq_connection_record = record;
}

// Per-connection logs are not kept on this platform.
void OpenConnectionLog(HTTPRequestPacket*) {}

void TvkKrnoShutRequestSockets(KRNOWorkingSet* ws) {
  for (krno_connection* record = ws->ws_connections; record; record = record->cn_next) {
    HTTPRequestPacket* request = record->cn_request;
    if (request == nullptr || request->rq_socket == -1) continue;
    if (DebugCategory(DEBUG_SHUTDOWN))
      DebugOutput("%s[%d]: shutdown request\n", "KRNOShutdownHTTPServer", request->rq_connection);
    timing_line("closed", request->rq_connection);
    OSShutdownOnly(request->rq_socket);
  }
}

}  // extern "C"
