// The host interface: version negotiation, the wait for and signal of a shutdown request,
// the shutdown that waits for every thread of the server before its memory goes, and the
// process-wide counts of servers and unload blocks. A server's start-up is startup.cpp's.
#include "web/server/host.h"

#include <iterator>
#include <mutex>

#include "web/client/client.h"
#include "web/config/configuration.h"
#include "web/debug/debug.h"
#include "web/extension/agents.h"
#include "web/filesearch/filesearch.h"
#include "web/os/socket.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/pool/pool.h"
#include "web/records/probe.h"
#include "web/server/connection.h"
#include "web/server/port.h"
#include "web/server/workers.h"

namespace {

const char* const SHUTDOWN = "KRNOShutdownHTTPServer";
// Major and minor fold into one number for comparing: 1.2 becomes 1002 and 1.3 becomes 1003. The
// order holds as long as a minor number stays below 1000.
constexpr uint32_t LIBRARY_VERSION = KRNO_VERSION_MAJOR * 1000 + KRNO_VERSION_MINOR;
constexpr uint32_t THREAD_WAITS_REPORTED = 3;  // seconds of waiting logged as retries

// A function of the host interface and the interface version it came with. A host that
// trusts the table calls what it approves; a function not in it is unknown.
struct version_row {
  const char* name;
  uint32_t major;
  uint32_t minor;
};

// Searched from the top by name, so the order of the rows does not matter. The version in a row is
// what KRNOVerifyVersion hands back to a caller that is too old for the function.
constexpr version_row version_table[] = {
    {.name = "KRNOVerifyVersion", .major = 1, .minor = 2},
    {.name = "KRNOBlockUnload", .major = 1, .minor = 1},
    {.name = "KRNOAllowUnload", .major = 1, .minor = 1},
    {.name = "KRNOStartupHTTPServer", .major = 1, .minor = 1},
    {.name = "KRNORegisterArchive", .major = 1, .minor = 3},
    {.name = "KRNOUninstall", .major = 1, .minor = 3},
    {.name = "KRNORegisterIsapiExtension", .major = 1, .minor = 1},
    {.name = "KRNOShutdownHTTPServer", .major = 1, .minor = 1},
    {.name = "KRNOWaitForShutdown", .major = 1, .minor = 1},
    {.name = "KRNOSignalShutdown", .major = 1, .minor = 1},
    {.name = "KRNOSetIsapiStackSize", .major = 1, .minor = 1},
    {.name = "KRNOStatusUpdate", .major = 1, .minor = 2},
    {.name = "KRNOExportHtmlTags", .major = 1, .minor = 3},
    {.name = "KRNOClientGetUrl", .major = 1, .minor = 1},
    {.name = "KRNOClientPostUrl", .major = 1, .minor = 2},
    {.name = "KRNOClientPostUrlEx", .major = 1, .minor = 2},
    {.name = "KRNOGetSystemName", .major = 1, .minor = 2},
    {.name = "KRNOClientState", .major = 1, .minor = 1},
    {.name = "KRNOClientStatus", .major = 1, .minor = 1},
    {.name = "KRNOClientError", .major = 1, .minor = 1},
    {.name = "KRNOClientHeader", .major = 1, .minor = 1},
    {.name = "KRNOClientCacheFileName", .major = 1, .minor = 1},
    {.name = "KRNOClientContentLength", .major = 1, .minor = 1},
    {.name = "KRNOClientCacheLength", .major = 1, .minor = 1},
    {.name = "KRNOClientCacheBuffer", .major = 1, .minor = 1},
    {.name = "KRNOClientGetUserObject", .major = 1, .minor = 1},
    {.name = "KRNOClientWhichHeader", .major = 1, .minor = 2},
    {.name = "KRNOClientUpdateHeader", .major = 1, .minor = 2},
    {.name = "KRNOClientSendBytes", .major = 1, .minor = 2},
    {.name = "KRNOClientDisableProxy", .major = 1, .minor = 2},
    {.name = "KRNOClientDisableCookie", .major = 1, .minor = 2},
    {.name = "OSSplitPath", .major = 1, .minor = 2},
    {.name = "OSMakePath", .major = 1, .minor = 2},
    {.name = "OSFindFirstFile", .major = 1, .minor = 2},
    {.name = "OSFindNextFile", .major = 1, .minor = 2},
    {.name = "OSFindClose", .major = 1, .minor = 2},
};
// A row added or removed has to change this count too, or the build stops.
static_assert(std::size(version_table) == 36);

// Per process: the servers started and not shut down, the unload blocks and the process
// shutdown event with its memory.
struct process_state {
  // Guards every field below. It is not recursive, so finish_process_shutdown, which takes it,
  // must be called with it released.
  std::mutex lock;
  uint32_t instances = 0;
  uint32_t unload_blocks = 0;
  SemaphoreEvent event = nullptr;
  // The event's memory has a root of its own, apart from the servers' roots, so that it outlives
  // the last server. TvkKrnoCloseHttpServer frees it.
  uint32_t event_root = 0;
  uint32_t event_group = POOL_NEW_GROUP;
};

process_state& process() {
  static process_state state;
  return state;
}

int port_of(const KRNOWorkingSet* ws) { return ws_listen_port(ws); }

// The end of the process-level shutdown, once the last server is gone and unloading is
// allowed: the debug output closes and a host running the protocol is told.
void finish_process_shutdown() {
  DebugOutput("%s[-]: debug off\n", SHUTDOWN);
  DebugSupportClose();
  process_state& state = process();
  {
    std::lock_guard guard(state.lock);
    // The host never opened the protocol, so nobody waits to be told.
    if (state.event == nullptr) return;
    OSSignalSemaphoreEvent(state.event);
  }
  // Looks once a second whether the host has closed the event. The lock is dropped before each
  // sleep, because TvkKrnoCloseHttpServer needs it to do so.
  for (;;) {
    {
      std::lock_guard guard(state.lock);
      if (state.event == nullptr) return;
    }
    OSSleep(1000);
  }
}

// The caller holds the working set's section. Fields that hold a thread id count as one when they
// are not 0, so one request thread, four workers and a scheduler give 6. A new kind of thread must
// be added here, or shutdown could free the memory under it.
uint32_t counted_threads(const KRNOWorkingSet* ws) {
  return ws->ws_request_threads + request_workers_alive(ws) + ws->ws_client_threads + (ws->ws_scheduler_thread != 0) +
         (ws->ws_broadcaster_thread != 0) + (ws->ws_notifier_thread != 0) +
         (ws->ws_monitor_thread != 0) + (ws->ws_search_thread != 0) + (ws->ws_accept_running != 0);
}

}  // namespace

bool host_count_instance() {
  // The old count is compared, so the answer is true whenever the count rises from 0 to 1, also
  // after earlier servers have all gone.
  std::lock_guard guard(process().lock);
  return process().instances++ == 0;
}

void host_uncount_instance() {
  // Each call must match an earlier host_count_instance: the count is unsigned and is not tested
  // for 0 here.
  std::lock_guard guard(process().lock);
  --process().instances;
}

uint32_t host_instance_count() {
  std::lock_guard guard(process().lock);
  return process().instances;
}

uint32_t host_unload_blocks() {
  std::lock_guard guard(process().lock);
  return process().unload_blocks;
}

extern "C" {

// Checks the caller's version against the library first, then against the function's row. A caller
// at 1.1 asking for KRNORegisterArchive compares 1003 with 1001, gets 1.3 written into major and
// minor, and receives VERSION_FUNCTION_NEWER. A null major or minor gives the same result as an
// unknown function.
int KRNOVerifyVersion(uint32_t* major, uint32_t* minor, const char* function) {
  if (major == nullptr || minor == nullptr) return VERSION_UNKNOWN_FUNCTION;
  uint32_t caller = *major * 1000 + *minor;
  const char* name = "KRNOVerifyVersion";
  if (caller > LIBRARY_VERSION) {
    DebugOutput("%s: is %d.%d need %d.%d\n", name, KRNO_VERSION_MAJOR, KRNO_VERSION_MINOR, *major, *minor);
    *major = KRNO_VERSION_MAJOR;
    *minor = KRNO_VERSION_MINOR;
    return VERSION_LIBRARY_OLDER;
  }
  // Without a function name only the library's own version is checked.
  if (function == nullptr) return VERSION_OK;
  for (const auto& row : version_table) {
    if (stricmp(row.name, function) != 0) continue;
    // The function must not be newer than the interface version the caller knows.
    uint32_t version = row.major * 1000 + row.minor;
    if (version <= caller) return VERSION_OK;
    DebugOutput("%s: %s is %d.%d need %d.%d\n", name, function, row.major, row.minor, *major, *minor);
    *major = row.major;
    *minor = row.minor;
    return VERSION_FUNCTION_NEWER;
  }
  return VERSION_UNKNOWN_FUNCTION;
}

// The order matters: mark the server as stopping, shut its sockets, wait for its threads, and only
// then free what they use. The instance count goes down last, and the process-level end follows
// when nothing else holds it back.
int KRNOShutdownHTTPServer(KRNOWorkingSet* ws) {
  if (ws != nullptr) {
    bool already;
    {
      // Test and set happen under one hold, so only one of two callers goes on. The other returns
      // 0 at once, without waiting for the shutdown to end and without lowering the instance
      // count.
      os_section_guard hold(KRNO_CS_WORKING_SET);
      already = ws_test(ws, WS_SHUT_DOWN);
      ws_set(ws, WS_SHUT_DOWN);
    }
    if (already) return 0;
    int port = port_of(ws);
    bool trace = DebugCategory(DEBUG_SHUTDOWN) != 0;
    if (trace) DebugOutput("%s[%dw]: entering shutdown\n", SHUTDOWN, port);
    if (DebugCategory(DEBUG_STARTUP | DEBUG_BASIC)) DebugBreakPoint(__FILE__, __LINE__, "KRNOShutdownHTTPServer\n");
    if (trace) DebugOutput("%s[%dw]: doing shutdown\n", SHUTDOWN, port);
    if (ws_port_word(ws) == WELL_KNOWN_PORT && ws->ws_agents != nullptr) {
      if (trace) DebugOutput("%s[%dw]: Yes, Proxy shutting down..release agentconfiguration\n", SHUTDOWN, port);
      DeleteAgentConfiguration(ws);
    }

    {
      os_section_guard hold(KRNO_CS_WORKING_SET);
      ws_set(ws, WS_STOPPING | WS_SHUT_DOWN);
      // The callbacks run with the section held, so an extension must not wait here for another
      // thread that needs that section. Extensions without a callback are passed over.
      for (KRNOIsapiReference* r = ws->ws_extensions; r; r = r->Next) {
        if (r->TerminateExtension == nullptr) continue;
        if (trace) DebugOutput("%s[%dw]: %s->Termination\n", SHUTDOWN, port, r->Name);
        r->TerminateExtension(2);
      }
      // A waiter that is still there is let go before the event goes.
      OSSignalSemaphoreEvent(ws->ws_shutdown_event);
      OSCloseSemaphoreEvent(&ws->ws_shutdown_event);
    }

    if (trace) DebugOutput("%s[%dw]: shutdown TCP\n", SHUTDOWN, port);
    {
      os_section_guard hold(KRNO_CS_WORKING_SET);
      if (trace) DebugOutput("%s[%dw]: shutdown UDP monitor\n", SHUTDOWN, port);
      ShutdownCommunications(ws);
    }
    // One connection to the server's own port: an accept blocked on it returns.
    if (port != 0) AreWeListening(static_cast<uint32_t>(port), ws);

    // Waited for before the thread count below, and with the section released.
    if (ws->ws_accept_ended_event != nullptr) {
      OSWaitForSemaphoreEvent(ws->ws_accept_ended_event);
      OSCloseSemaphoreEvent(&ws->ws_accept_ended_event);
    }
    TvkKrnoSignalSearchThread(ws);

    // Every thread of the server ends before its memory goes; their sockets are shut again
    // while they run, so that a request just begun does not wait for its client.
    for (uint32_t waited = 0;; ++waited) {
      uint32_t threads;
      {
        os_section_guard hold(KRNO_CS_WORKING_SET);
        TvkKrnoShutRequestSockets(ws);
        threads = counted_threads(ws);
      }
      if (threads == 0) break;
      // Passes 0, 100 and 200 log retries 1, 2 and 3, about a second apart. From pass 300 on, a
      // line appears only when shutdown tracing is on.
      if (waited % 100 == 0 && (waited / 100 < THREAD_WAITS_REPORTED || trace))
        DebugOutput("%s[%dw]: thread wait, retry %d\n", SHUTDOWN, port, static_cast<int>(waited / 100 + 1));
      // The section is free during the sleep. The scheduler, for one, needs it to clear its thread
      // field, without which the count would never reach 0.
      OSSleep(10);
    }

    if (trace) DebugOutput("%s[%dw]: release resources\n", SHUTDOWN, port);
    OSReleaseSocket();
    // KRNOUninstall only sets the mark for this server. The removal happens here, after the
    // threads have ended and while the startup record can still be read.
    if (ws_test(ws, WS_UNINSTALL) && ws->ws_startup) TvkKrnoRemoveConfiguration(ws, ws->ws_startup->sr_server_name);
    client_drop_transactions(ws);
    file_search_release(ws);
    // Nothing may use ws after this call.
    TvkKrnoFreePools(ws->ws_root);
  }

  if (DebugCategory(DEBUG_SHUTDOWN)) DebugOutput("%s[-]: decrease instance\n", SHUTDOWN);
  {
    std::lock_guard guard(process().lock);
    // A null handle comes straight here. With no server counted the number stays at 0 instead of
    // wrapping round.
    if (process().instances > 0) --process().instances;
    // Other servers or unload blocks keep the process part open. When blocks are the last thing
    // left, the final KRNOAllowUnload finishes the job.
    if (process().instances > 0 || process().unload_blocks > 0) return 0;
  }
  finish_process_shutdown();
  return 0;
}

int KRNOWaitForShutdown(KRNOWorkingSet* ws) {
  if (ws == nullptr) return 0;
  // Waits without the section, since KRNOSignalShutdown needs it to signal. KRNOShutdownHTTPServer
  // signals the same event, so a waiter also returns when the server is stopped directly.
  return OSWaitForSemaphoreEvent(ws->ws_shutdown_event);
}

int KRNOSignalShutdown(KRNOWorkingSet* ws) {
  if (ws == nullptr) return 0;
  // KRNOShutdownHTTPServer closes the event under this section, so the event cannot go away during
  // the signal.
  os_section_guard hold(KRNO_CS_WORKING_SET);
  int result = OSSignalSemaphoreEvent(ws->ws_shutdown_event);
  return result;
}

int KRNOBlockUnload(void) {
  std::lock_guard guard(process().lock);
  // The result is the number of blocks now in force, this one included.
  return static_cast<int>(++process().unload_blocks);
}

int KRNOAllowUnload(void) {
  bool finish;
  {
    std::lock_guard guard(process().lock);
    // A call without a matching block changes nothing and does not start the process-level end.
    if (process().unload_blocks == 0) return 0;
    --process().unload_blocks;
    // Decided under the lock and carried out after it. With two blocks and no server, the first
    // call leaves one block and does nothing more; the second reaches 0 and finishes.
    finish = process().unload_blocks == 0 && process().instances == 0;
  }
  if (finish) finish_process_shutdown();
  return 0;
}

int KRNOUninstall(KRNOWorkingSet* ws, const char* name, uint32_t flags) {
  if (ws == nullptr) return UNINSTALL_NO_HANDLE;
  bool own;
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    // A null name means this server itself. Its configuration stays until shutdown; another
    // server's is removed right away below, and only in tool mode. Outside tool mode a foreign
    // name has no effect and still returns 0.
    own = name == nullptr || stricmp(name, ws->ws_server_name) == 0;
    if (own) {
      ws_set(ws, WS_UNINSTALL | ((flags & 1) ? uint32_t{WS_UNINSTALL_ALL} : 0u));
    } else if (ws->ws_startup->sr_flags & STARTUP_TOOL_MODE) {
      if (flags & 1) ws_set(ws, WS_UNINSTALL_ALL);
    }
  }
  if (!own && (ws->ws_startup->sr_flags & STARTUP_TOOL_MODE)) TvkKrnoRemoveConfiguration(ws, name);
  return 0;
}

int KRNOSetIsapiStackSize(KRNOWorkingSet* ws, uint32_t size) {
  // A size up to KRNO_STACK_SIZE is ignored and leaves the value in force. A larger one applies to
  // threads started afterwards, such as the scheduler's.
  if (ws == nullptr || size <= KRNO_STACK_SIZE) return 0;
  os_section_guard hold(KRNO_CS_WORKING_SET);
  ws->ws_stack_size = size;
  return 0;
}

const char* KRNOGetSystemName(KRNOWorkingSet* ws) { return ws ? ws->ws_system_name : nullptr; }

int TvkKrnoOpenHttpServer(void) {
  process_state& state = process();
  std::lock_guard guard(state.lock);
  // Opening twice keeps the first event.
  if (state.event != nullptr) return 0;
  OSInitializeCriticalSections();
  // Both are set afresh, because an earlier close freed the root and left the old group number
  // behind.
  state.event_root = 0;
  state.event_group = POOL_NEW_GROUP;
  state.event = OSCreateSemaphoreEvent(&state.event_root, &state.event_group);
  TvkKrnoOpenDebugFile(nullptr);
  return 0;
}

int TvkKrnoWaitForServerShutdown(void) {
  SemaphoreEvent event;
  {
    // The event is copied under the lock but waited for without it, since both places that signal
    // it take the lock first.
    std::lock_guard guard(process().lock);
    event = process().event;
  }
  if (event == nullptr) return 0;
  OSWaitForSemaphoreEvent(event);
  // Closing the event is what lets finish_process_shutdown leave its loop.
  return TvkKrnoCloseHttpServer();
}

int TvkKrnoCloseHttpServer(void) {
  process_state& state = process();
  std::lock_guard guard(state.lock);
  if (state.event != nullptr) {
    // The event is closed before the pool that holds it is freed.
    OSCloseSemaphoreEvent(&state.event);
    TvkKrnoFreePools(state.event_root);
    state.event_root = 0;
  }
  OSReleaseCriticalSections();
  return 0;
}

SemaphoreEvent TvkKrnoSignalServerShutdown(void) {
  // Signalling under the lock keeps TvkKrnoCloseHttpServer from freeing the event in the middle.
  std::lock_guard guard(process().lock);
  OSSignalSemaphoreEvent(process().event);
  return process().event;
}

// Tells whether the protocol is open: null when it is not. It does not look at whether the event
// has been signalled.
SemaphoreEvent TvkKrnoTestServerShutdown(void) {
  std::lock_guard guard(process().lock);
  return process().event;
}

int OSInitializeEnvironment(const KRNOStartupRecord* record, const char* unit, int line) {
  // The sections come first, then the debug file, as in TvkKrnoOpenHttpServer, which has no
  // startup record to pass.
  OSInitializeCriticalSections(unit, line);
  TvkKrnoOpenDebugFile(record);
  return 0;
}

}  // extern "C"
