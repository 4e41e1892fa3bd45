// Port choice and the listening socket. A server prefers its configured port, then the
// ports of its range in turn; one that lost its port starts again from the preferred one.
#include "web/server/port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "web/config/configuration.h"
#include "web/debug/debug.h"
#include "web/extension/registry.h"
#include "web/isapi.h"
#include "web/os/socket.h"
#include "web/os/system.h"
#include "web/os/thread.h"
#include "web/records/probe.h"
#include "web/server/workers.h"

namespace {

// The socket error of a call that failed: the mapping of the platform, or the call's own
// errno where the platform answers 0 (EMFILE is ignored after any call there).
int call_error(const char* function, int saved) {
  int error = OSGetLastSocketError(function);
  return error != 0 ? error : (saved != 0 ? saved : EIO);
}

void redirect_of(const KRNOWorkingSet* ws, uint32_t port, char* out, size_t size) {
  const auto* a = reinterpret_cast<const unsigned char*>(&ws->ws_address);
  std::snprintf(out, size, "/Proxy/%d_%d_%d_%d/%u", a[0], a[1], a[2], a[3], port);
}

}  // namespace

extern "C" {

int SelectPort(KRNOWorkingSet* ws) {
  KRNOStartupRecord* record = ws->ws_startup;
  uint32_t word = ws_port_word(ws);
  uint32_t lost = 0;
  if (word & PORT_LOST) {
    lost = word & PORT_MASK;
    word = 0;
  }
  bool private_server = (record->sr_flags & STARTUP_PRIVATE) != 0;
  if (private_server) {
    record->sr_preferred_port = 0;
    record->sr_first_port = PRIVATE_FIRST_PORT;
    record->sr_last_port = PRIVATE_LAST_PORT;
  }
  if (record->sr_preferred_port == 0 && record->sr_first_port == 0 && record->sr_last_port == 0) {
    record->sr_preferred_port = WELL_KNOWN_PORT;
    record->sr_first_port = NORMAL_FIRST_PORT;
    record->sr_last_port = NORMAL_LAST_PORT;
  }
  // Written into the record, so that the next choice goes on from 2301 to the range rather
  // than to 2302.
  if (word == 0 && (record->sr_flags & STARTUP_WELL_KNOWN_FIRST) && !private_server)
    record->sr_preferred_port = WELL_KNOWN_PORT;
  uint32_t preferred = record->sr_preferred_port;
  uint32_t first = preferred ? preferred : record->sr_first_port;
  uint32_t upper = record->sr_last_port ? record->sr_last_port : first;

  bool answer = false;
  bool again = false;
  if (word & PORT_TRY_AGAIN) {
    word &= PORT_MASK;
    if (word != preferred && (word < record->sr_first_port || word > record->sr_last_port)) word = 0;
    again = true;
    answer = true;
  }
  uint32_t candidate = first;
  if (word != 0) {
    candidate = word;
    if (!again) candidate = candidate == preferred ? record->sr_first_port : candidate + 1;
  }
  if (candidate == 0 || (candidate != preferred && candidate > upper) || candidate == word) {
    ws_set_port_word(ws, word);
    return answer;
  }
  ws_set_port_word(ws, candidate);
  return candidate != lost;
}

int ConnectPort(KRNOWorkingSet* ws) {
  bool trace = DebugCategory(DEBUG_PORT | DEBUG_BASIC) != 0;
  os_section_guard hold(KRNO_CS_WORKING_SET);
  int result = 0;
  int s = OSSocket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) {
    result = call_error("socket", errno);
    if (trace) DebugOutput("%s[%dw]: error %d\n", "ConnectPort", ws_listen_port(ws), result);
    return result;
  }
  uint32_t bind_address = ws_bind_address(ws);
  while (SelectPort(ws)) {
    uint32_t port = ws_listen_port(ws);
    sockaddr_in a = port_address(bind_address, port);
    if (OSBind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      // A connection is taken once its first bytes are there, so that its thread reads them
      // at once instead of sleeping until they come; one that stays silent is taken all the
      // same after ACCEPT_DEFER_SECONDS.
      int defer = ACCEPT_DEFER_SECONDS;
      if (OSSetSocketOptions(s, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer, sizeof defer) != 0)
        DebugOutput("%s[%dw]: connections taken before their request (error %d)\n", "ConnectPort", port, errno);
      if (OSListen(s, LISTEN_BACKLOG) != 0) {
        result = call_error("listen", errno);
      } else {
        result = 0;
        if (trace) DebugOutput("%s[%dw]: listening at %d\n", "ConnectPort", port, port);
      }
      break;
    }
    int error = errno;
    result = call_error("bind", error);
    if (!OSSocketPortInUse(error)) break;
  }
  ws->ws_listen_socket = s;
  ws_set(ws, WS_LISTENING);
  return result;
}

void WaitTillNetworkUp(KRNOWorkingSet* ws) {
  for (;;) {
    int s = OSSocket(AF_INET, SOCK_DGRAM, 0);
    if (s >= 0) {
      OSCloseSocket(s);
      if (DebugCategory(DEBUG_PORT)) DebugOutput("%s[%d]: ok\n", "WaitTillNetworkUp", s);
      return;
    }
    if (DebugCategory(DEBUG_PORT)) DebugOutput("%s[%d]: error %d\n", "WaitTillNetworkUp", s, errno);
    if (ws_test(ws, WS_SHUT_DOWN | WS_STOPPING)) return;
    OSSleep(1000);
  }
}

void ShutdownCommunications(KRNOWorkingSet* ws) {
  if (ws->ws_listen_socket != -1) {
    // Shut, not closed, while request threads may still call accept on it: the accept
    // thread closes the socket once none does, so that no other descriptor can take the
    // number in between.
    OSShutdownOnly(ws->ws_listen_socket);
    if (ws->ws_accept_running)
      ws->ws_listen_closing = ws->ws_listen_socket;
    else
      OSCloseSocket(ws->ws_listen_socket);
    ws->ws_listen_socket = -1;
    if (ws->ws_accept_running) request_workers_wake(ws);
  }
  if (ws->ws_udp_monitor_socket != -1) {
    OSShutdownSocket(ws->ws_udp_monitor_socket);
    ws->ws_udp_monitor_socket = -1;
  }
  for (uint32_t a = ws->ws_adapter_count; a-- > 0;) {
    if (DebugCategory(DEBUG_SHUTDOWN))
      DebugOutput("%s[%dw]: shutdown UDP[%d]\n", "KRNOShutdownHTTPServer", ws_listen_port(ws), static_cast<int>(a));
    if (ws->ws_adapters && ws->ws_adapters[a].ad_socket != -1) {
      OSShutdownSocket(ws->ws_adapters[a].ad_socket);
      ws->ws_adapters[a].ad_socket = -1;
    }
  }
}

void ReconfigureHttpServer(KRNOWorkingSet* ws) {
  os_section_guard configuring(KRNO_CS_SERVER_CONFIG);
  os_section_guard hold(KRNO_CS_WORKING_SET);
  ws->ws_previous_port = ws_listen_port(ws);
  bool chosen = SelectPort(ws) != 0;
  if (chosen) ws_set_port_word(ws, ws_port_word(ws) | PORT_TRY_AGAIN);
  TvkKrnoUpdateConfiguration(ws, 0);
  if (chosen || ws_test(ws, WS_PORT_DEAD)) {
    if (DebugCategory(DEBUG_PORT | DEBUG_SOCKET))
      DebugOutput("%s: reconnect %d\n", "ReconfigureHttpServer", ws_listen_port(ws));
    ws_set(ws, WS_RECONFIGURING);
    ShutdownCommunications(ws);
  }
}

void UpdateIsapiPort(KRNOWorkingSet* ws, uint32_t previous) {
  char old_prefix[sizeof(KRNOIsapiReference::Redirect)];
  char new_prefix[sizeof(KRNOIsapiReference::Redirect)];
  uint32_t port = ws_listen_port(ws);
  redirect_of(ws, previous, old_prefix, sizeof old_prefix);
  redirect_of(ws, port, new_prefix, sizeof new_prefix);
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    for (KRNOIsapiReference* r = ws->ws_extensions; r; r = r->Next) {
      if (previous != 0 && std::strcmp(r->Redirect, old_prefix) != 0) continue;
      char old_port[sizeof r->HostInetPort];
      std::snprintf(old_port, sizeof old_port, "%s", r->HostInetPort);
      std::snprintf(r->Redirect, sizeof r->Redirect, "%s", new_prefix);
      std::snprintf(r->HostInetPort, sizeof r->HostInetPort, "%u", port);
      if (DebugCategory(DEBUG_ISAPI | DEBUG_BASIC))
        DebugOutput("%s[%dw]: '%s' -> '%s'\n", "UpdateIsapiPort", static_cast<int>(port), old_port,
                    r->HostInetPort);
    }
  }
  TvkKrnoSaveIsapiExtension(ws);
}

}  // extern "C"
