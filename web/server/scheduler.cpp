/*
 * Does a server's regular upkeep on one thread, in passes about a second apart. scheduler_start
 * starts KRNOScheduler, which calls scheduler_pass until the server is stopping. The port checks
 * do not move the server themselves: they mark the port word and set WS_RECONFIGURE, and the same
 * pass then calls ReconfigureHttpServer. Fields of the working set that other threads change are
 * written under its section, while the pass state belongs to the scheduler thread alone.
 */
#include "web/server/scheduler.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/fs.h"
#include "web/client/client.h"
#include "web/config/options.h"
#include "web/debug/debug.h"
#include "web/os/socket.h"
#include "web/os/system.h"
#include "web/pool/pool.h"
#include "web/records/active.h"
#include "web/records/probe.h"
#include "web/records/request.h"
#include "web/security/usercaches.h"
#include "web/security/users.h"
#include "web/server/port.h"

namespace {

constexpr const char* NAME = "KRNOScheduler";
// About every ten seconds, as a pass follows the last one after a second.
constexpr uint32_t LISTEN_CHECK_PASSES = 10;

bool is_private(const KRNOWorkingSet* ws) {
  return ws->ws_startup && (ws->ws_startup->sr_flags & STARTUP_PRIVATE) != 0;
}

bool owns_well_known_port(const KRNOWorkingSet* ws) { return ws_listen_port(ws) == ws->ws_ports[0]; }

// Other threads may set the socket to -1, so it is read under the section. The answer can be out
// of date once the section is left.
int listening_socket(KRNOWorkingSet* ws) {
  os_section_guard hold(KRNO_CS_WORKING_SET);
  return ws->ws_listen_socket;
}

// The access list follows the owner's file; the first look only notes its time.
void follow_access_list(KRNOWorkingSet* ws, scheduler_pass_state* state) {
  char path[300];
  TvkKrnoGetAclFileName(ws, path);
  struct stat st{};
  // A missing file counts as time 0, so deleting or creating the file causes a reload just as a
  // change does. An older file put back is noticed too, since the times are compared for
  // difference only.
  time_t written = tvk::fs_stat(path, &st) == 0 ? st.st_mtime : 0;
  if (state->acl_seen && written != state->acl_time) {
    if (DebugCategory(DEBUG_SECURITY)) DebugOutput("%s: reload access list\n", NAME);
    TvkKrnoReadACL(ws);
  }
  state->acl_time = written;
  state->acl_seen = true;
}

// A server on another port moves to the well-known port as soon as nobody holds it.
void take_free_port(KRNOWorkingSet* ws) {
  if (ws_test(ws, WS_RECONFIGURING)) return;
  // The wanted port must be unbound and the server must still answer on its present one.
  if (TvkKrnoIsPortBound(ws->ws_ports[0], ws) || !AreWeListening(ws_listen_port(ws), ws)) return;
  if (DebugCategory(DEBUG_PORT)) DebugOutput("%s: %d is free, taking it\n", NAME, static_cast<int>(ws->ws_ports[0]));
  os_section_guard hold(KRNO_CS_WORKING_SET);
  // PORT_LOST makes SelectPort drop the present port and begin again at the preferred one. A
  // server on 2304 that prefers 2301 gets 2301, which differs from the lost port and so counts as
  // chosen.
  ws_set_port_word(ws, ws_port_word(ws) | PORT_LOST);
  ws_set(ws, WS_RECONFIGURE);
}

void check_listening(KRNOWorkingSet* ws) {
  if (ws_test(ws, OPTION_SLEEP_MODE_CHECK) == false) return;
  // While the server is moving, stopping or without a socket, silence on the port says nothing
  // about its health.
  if (ws_test(ws, WS_RECONFIGURING | WS_STOPPING | WS_SHUT_DOWN) || listening_socket(ws) == -1) return;
  uint32_t port = ws_listen_port(ws);
  if (AreWeListening(port, ws)) return;
  if (DebugCategory(DEBUG_PORT)) DebugOutput("%s: %d not listening\n", NAME, static_cast<int>(port));
  os_section_guard hold(KRNO_CS_WORKING_SET);
  // PORT_TRY_AGAIN lets SelectPort choose the same port once more if it is still in range, so the
  // listening socket is made anew there. WS_PORT_DEAD makes ReconfigureHttpServer reconnect even
  // when no port was chosen.
  ws_set_port_word(ws, ws_port_word(ws) | PORT_TRY_AGAIN);
  ws_set(ws, WS_PORT_DEAD | WS_RECONFIGURE);
}

// The age of the user caches examined in this pass, 0 when none.
uint32_t user_expiry(uint32_t pass) {
  uint32_t minutes = TvkKrnoUserExpirationMinutes.load();
  // Minutes win over days when both are set. Passes stand for seconds: 5 minutes gives a period of
  // 300, due at passes 0, 300, 600 and so on. Both at 0 turns the expiry off.
  uint32_t period = minutes ? minutes * 60 : TvkKrnoUserExpirationDays.load() * 86400;
  return period != 0 && pass % period == 0 ? period : 0;
}

void release_pools(KRNOWorkingSet* ws) {
  uint32_t minutes = TvkKrnoReleaseFreeMemoryMinutes.load();
  // 0 turns off the release altogether, under memory pressure too.
  if (minutes == 0) return;
  uint32_t age = minutes * 60;
  uint32_t threads;
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    // Tested and cleared under one hold, so a pressure mark set by another thread is not lost in
    // between.
    if (ws_test(ws, WS_MEMORY_PRESSURE)) {
      ws_clear(ws, WS_MEMORY_PRESSURE);
      age = SCHEDULER_PRESSURE_AGE;
    }
    threads = ws->ws_request_threads;
  }
  if (threads > SCHEDULER_BUSY_THREADS) {
    DebugOutput("%s: Too many active requests(%d), release memory now!\n", NAME, static_cast<int>(threads));
    age = SCHEDULER_PRESSURE_AGE;
  }
  TvkKrnoReleaseMemoryPool(age);
}

void list_active(const krno_active* a, uint32_t now) {
  char current[64];
  char stamp[64];
  os_time_stamp(current, sizeof current);
  active_stamp_data at = active_stamp(a);
  time_t when = at.time;
  tm local{};
  localtime_r(&when, &local);
  std::strftime(stamp, sizeof stamp, "%a %b %d %H:%M:%S %Y", &local);
  current[std::strcspn(current, "\r\n")] = '\0';
  DebugOutput("KrnoScheduler[-]: %s#%d currentTime='%s' requestTime='%s'\n", at.unit ? at.unit : "unknown", at.line,
              current, stamp);
  (void)now;
}

// Called by the client as the registration request moves on; the user object is the server's
// ws_registered. Only an answer with status 200 sets it to 1. Anything else leaves it at 0, and a
// later pass tries again.
int command_progress(HTTPClientPacket* client) {
  auto* flag = static_cast<uint32_t*>(KRNOClientGetUserObject(client));
  int state = KRNOClientState(client);
  if (state == CLIENT_OPENED || (state == CLIENT_COMPLETE && KRNOClientStatus(client) == 200)) {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    *flag = state == CLIENT_OPENED ? 0 : 1;
  }
  return 1;
}

}  // namespace

// The caller holds the working set's section, which keeps the active list still during the walk.
// Requests that already have a URL are left alone.
uint32_t scheduler_close_idle(KRNOWorkingSet* ws, uint32_t now, uint64_t now_ms) {
  uint32_t closed = 0;
  for (krno_active* a = ws->ws_active; a; a = a->ac_next) {
    if (DebugCategory(DEBUG_TIMING)) list_active(a, now);
    HTTPRequestPacket* r = a->ac_request;
    if (r == nullptr || r->rq_url != nullptr || r->rq_socket == -1) continue;
    // The request thread may change these two values during the walk, so they are read atomically.
    // Each is judged by itself, so no ordering between them is needed.
    int32_t received = std::atomic_ref<int32_t>(r->rq_received).load(std::memory_order_relaxed);
    uint64_t head_deadline = std::atomic_ref<uint64_t>(r->rq_head_deadline).load(std::memory_order_relaxed);
    // This test uses calendar seconds, while the header deadline uses monotonic milliseconds; the
    // two clocks must not be mixed. A deadline of 0 means none is set.
    bool silent = received == 0 && now > active_stamp(a).time + SCHEDULER_IDLE_SECONDS;
    // A client that trickles its header past the deadline is closed as well.
    bool late = head_deadline != 0 && now_ms > head_deadline;
    if (!silent && !late) continue;
    DebugOutput("%s: %d timeout, closing\n", NAME, r->rq_socket);
    // Shut only: the request thread still polls the descriptor and closes it.
    OSShutdownOnly(r->rq_socket);
    ++closed;
  }
  return closed;
}

bool scheduler_pass(KRNOWorkingSet* ws, scheduler_pass_state* state) {
  if (!is_private(ws) && !owns_well_known_port(ws)) {
    follow_access_list(ws, state);
    take_free_port(ws);
  }
  if (state->pass % LISTEN_CHECK_PASSES == 0) check_listening(ws);
  if (ws_test(ws, WS_RECONFIGURE)) {
    {
      os_section_guard hold(KRNO_CS_WORKING_SET);
      // Cleared before the work, so that a request made during it is kept for the next pass. The
      // section is released first, because ReconfigureHttpServer takes KRNO_CS_SERVER_CONFIG ahead
      // of it.
      ws_clear(ws, WS_RECONFIGURE);
    }
    ReconfigureHttpServer(ws);
  }
  bool register_now;
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    register_now = ws->ws_registered == 0;
    // TvkKrnoNotifyProxy does nothing without this mark.
    if (register_now) ws_set(ws, WS_REGISTER_PENDING);
  }
  if (register_now) {
    if (DebugCategory(DEBUG_PORT)) DebugOutput("%s: notify proxy\n", NAME);
    TvkKrnoNotifyProxy(ws);
  }
  if (!ws_test(ws, OPTION_AUTO_DELETE_USERS))
    if (uint32_t age = user_expiry(state->pass)) TvkKrnoAutoDeleteUsers(ws, age);
  release_pools(ws);
  if (listening_socket(ws) != -1) {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    ++ws->ws_blocking;
    scheduler_close_idle(ws, state->now, state->now_ms);
    --ws->ws_blocking;
  }
  ++state->pass;
  return !ws_test(ws, WS_STOPPING);
}

void scheduler_start(KRNOWorkingSet* ws) {
  if (ws_test(ws, OPTION_SCHEDULER)) return;
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    if (ws->ws_scheduler_thread != 0) return;
    // The claim keeps a second caller from starting another thread while this one is being
    // created.
    ws->ws_scheduler_thread = 1;  // claimed; the id follows
  }
  uint32_t id = OSStartThread(NAME, KRNOScheduler, ws->ws_stack_size, ws);
  os_section_guard hold(KRNO_CS_WORKING_SET);
  if (id == 0) ws->ws_scheduler_thread = 0;
  else if (ws->ws_scheduler_thread == 1) ws->ws_scheduler_thread = id;
}

extern "C" {

void* KRNOScheduler(void* argument) {
  auto* ws = static_cast<KRNOWorkingSet*>(argument);
  scheduler_pass_state state;
  for (bool first = true;; first = false) {
    // The second between passes, in steps, so that a shutdown does not wait for it.
    for (int step = 0; !first && step < 100 && !ws_test(ws, WS_STOPPING); ++step) OSSleep(10);
    if (ws_test(ws, WS_STOPPING)) break;
    // Both clocks are read once per pass, so all connections in it are measured against the same
    // moment.
    state.now = static_cast<uint32_t>(std::time(nullptr));
    state.now_ms = os_monotonic_ms();
    if (!scheduler_pass(ws, &state)) break;
  }
  DebugOutput("%s: shutdown\n", NAME);
  os_section_guard hold(KRNO_CS_WORKING_SET);
  // The last use of ws: once the field is 0, KRNOShutdownHTTPServer may free the working set.
  ws->ws_scheduler_thread = 0;
  return nullptr;
}

int TvkKrnoNotifyProxy(KRNOWorkingSet* ws) {
  if (is_private(ws) || !ws_test(ws, WS_REGISTER_PENDING)) return 0;
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    ws_clear(ws, WS_REGISTER_PENDING);
  }
  in_addr a{};
  // Without a configured address the request goes to the loopback address.
  a.s_addr = ws->ws_address ? ws->ws_address : htonl(INADDR_LOOPBACK);
  char address[INET_ADDRSTRLEN] = "127.0.0.1";
  inet_ntop(AF_INET, &a, address, sizeof address);
  char url[96];
  std::snprintf(url, sizeof url, "http://%s:%u/Proxy/Registration", address, static_cast<unsigned>(ws->ws_ports[0]));
  // The outcome arrives through command_progress, which writes into the working set, so that must
  // outlive the request.
  KRNOClientGetUrl(ws, url, command_progress, &ws->ws_registered);
  return 0;
}

}  // extern "C"
