// The host interface: version negotiation, the start-up of a server in its steps, the wait
// for and signal of a shutdown request, the shutdown that waits for every thread of the
// server before its memory goes, and the process-wide counts of servers and unload blocks.
#include "web/server/host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <random>
#include <string>

#include "web/config/configuration.h"
#include "web/debug/debug.h"
#include "web/extension/registry.h"
#include "web/isapi.h"
#include "web/os/cachename.h"
#include "web/os/directory.h"
#include "web/os/file.h"
#include "web/os/sharedfile.h"
#include "web/os/socket.h"
#include "web/os/system.h"
#include "web/os/text.h"
#include "web/pool/pool.h"
#include "web/proxy/proxy.h"
#include "web/records/probe.h"
#include "web/server/configure.h"
#include "web/server/connection.h"
#include "web/server/housekeeping.h"
#include "web/server/pending.h"
#include "web/server/port.h"

namespace {

const char* const STARTUP = "KRNOStartupHTTPServer";
const char* const SHUTDOWN = "KRNOShutdownHTTPServer";
constexpr uint32_t LIBRARY_VERSION = KRNO_VERSION_MAJOR * 1000 + KRNO_VERSION_MINOR;
constexpr int EXTENSION_ID_TRIES = 64;
constexpr uint32_t SHARED_WAIT = 3;
constexpr uint32_t THREAD_WAITS_REPORTED = 3;  // seconds of waiting logged as retries

struct version_row {
  const char* name;
  uint32_t major;
  uint32_t minor;
};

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
static_assert(std::size(version_table) == 36);

// Per process: the servers started and not shut down, the unload blocks and the process
// shutdown event with its memory.
struct process_state {
  std::mutex lock;
  uint32_t instances = 0;
  uint32_t unload_blocks = 0;
  SemaphoreEvent event = nullptr;
  uint32_t event_root = 0;
  uint32_t event_group = POOL_NEW_GROUP;
};

process_state& process() {
  static process_state state;
  return state;
}

uint32_t random_number() {
  static std::mutex lock;
  static std::mt19937 generator(std::random_device{}());
  std::lock_guard guard(lock);
  return static_cast<uint32_t>(generator());
}

int port_of(const KRNOWorkingSet* ws) { return ws_listen_port(ws); }

// The host entry in one block of the working set's memory: the entry, its name, the alias
// and address lists each ended by a null entry, then their texts and addresses.
hostent* copy_host_entry(KRNOWorkingSet* ws, const hostent* entry, uint32_t* size_out) {
  size_t aliases = 0;
  size_t addresses = 0;
  size_t text = std::strlen(entry->h_name ? entry->h_name : "") + 1;
  for (; entry->h_aliases && entry->h_aliases[aliases]; ++aliases) text += std::strlen(entry->h_aliases[aliases]) + 1;
  for (; entry->h_addr_list && entry->h_addr_list[addresses]; ++addresses) {
  }
  size_t length = static_cast<size_t>(entry->h_length);
  size_t lists = (aliases + 1 + addresses + 1) * sizeof(char*);
  size_t size = sizeof(hostent) + lists + addresses * length + text;
  auto* block = static_cast<char*>(ws_alloc(ws, size));
  auto* copy = reinterpret_cast<hostent*>(block);
  auto** alias_list = reinterpret_cast<char**>(block + sizeof(hostent));
  char** address_list = alias_list + aliases + 1;
  char* bytes = reinterpret_cast<char*>(address_list + addresses + 1);
  char* texts = bytes + addresses * length;
  copy->h_addrtype = entry->h_addrtype;
  copy->h_length = entry->h_length;
  copy->h_aliases = alias_list;
  copy->h_addr_list = address_list;
  auto put_text = [&texts](const char* t) {
    char* at = texts;
    size_t n = std::strlen(t) + 1;
    std::memcpy(at, t, n);
    texts += n;
    return at;
  };
  copy->h_name = put_text(entry->h_name ? entry->h_name : "");
  for (size_t i = 0; i < aliases; ++i) alias_list[i] = put_text(entry->h_aliases[i]);
  for (size_t i = 0; i < addresses; ++i) {
    address_list[i] = bytes + i * length;
    std::memcpy(address_list[i], entry->h_addr_list[i], length);
  }
  size_t used = static_cast<size_t>(texts - block);
  if (used != size) DebugOutput("%s: error %d != %d\n", STARTUP, static_cast<int>(used), static_cast<int>(size));
  *size_out = static_cast<uint32_t>(size);
  return copy;
}

// Creates "<wbem>/EX<id>.CFG" exclusively for a fresh id; the id, or 0 when none could be made.
uint32_t new_extension_id(const KRNOWorkingSet* ws) {
  for (int attempt = 0; attempt < EXTENSION_ID_TRIES; ++attempt) {
    uint32_t id = static_cast<uint32_t>(std::time(nullptr)) - random_number();
    char digits[8];
    TvkKrnoBase32Value(digits, id, 6);
    std::string path = std::string(ws->ws_startup->sr_wbem_directory) + "/EX" + digits + ".CFG";
    int fd = TvkKrnoOpenSharedFileWithWait(path.data(), O_CREAT | O_EXCL, F_WRLCK, 0664, SHARED_WAIT);
    if (fd >= 0) {
      ::close(fd);
      return id;
    }
    if (errno != EEXIST) break;
  }
  return 0;
}

// The shared configuration names the host's daemon and this server's extension identity
// when this host wrote it; a server without one reserves a fresh identity.
void take_configuration(KRNOWorkingSet* ws) {
  os_section_guard hold(KRNO_CS_WORKING_SET);
  TvkKrnoReadConfiguration(ws);
  if (cfg_header_is_ours(ws)) {
    const auto* cfg = static_cast<const krno_configuration*>(ws->ws_configuration);
    ws->ws_daemon_id = cfg->cf_daemon_id;
    ws->ws_users_id = cfg->cf_next_user;
    if (cfg->cf_device_id[0] != '\0') os_copy_text(ws->ws_device_id, sizeof ws->ws_device_id, cfg->cf_device_id);
    if (DebugCategory(DEBUG_STARTUP | DEBUG_BASIC))
      DebugOutput("%s: %s KRND %08X users %08X\n", STARTUP, ws->ws_system_name, ws->ws_daemon_id, ws->ws_users_id);
    // The recorded port too: written back as it was, it lets the configuration ask whether
    // a server of this name still runs there.
    if (const krno_process_record* own = cfg_find_record(ws, ws->ws_startup->sr_server_name)) {
      ws->ws_extension_id = own->pr_extension_id;
      if (own->pr_port != 0) ws_set_port_word(ws, own->pr_port & PORT_MASK);
    }
  }
  if (ws->ws_extension_id == 0) ws->ws_extension_id = new_extension_id(ws);
  TvkKrnoWriteConfiguration(ws);
}

void make_directory(const std::string& path) { TvkKrnoBuildDirectory((path + "/").c_str()); }

// The WBEM directory and the extension base as the server uses them; the directories made.
void settle_directories(KRNOWorkingSet* ws) {
  KRNOStartupRecord* record = ws->ws_startup;
  const bool given = (record->sr_flags & STARTUP_GIVEN_HOST) && record->sr_host_name[0];
  if (record->sr_wbem_directory[0] == '\0') {
    if (given)
      OSGetDefaultWBEMDirectoryEx(record->sr_wbem_directory, sizeof record->sr_wbem_directory, record->sr_host_name);
    else
      os_copy_text(record->sr_wbem_directory, sizeof record->sr_wbem_directory, OSGetDefaultWBEMDirectory());
  }
  OSFileAffinity(record->sr_wbem_directory);
  OSFileAffinity(record->sr_extension_base);
  TvkKrnoRemoveTrailingSlash(record->sr_wbem_directory);
  TvkKrnoRemoveTrailingSlash(record->sr_extension_base);
  std::string wbem = record->sr_wbem_directory;
  for (const char* sub : {"", "/ini", "/cache", "/homepage"}) make_directory(wbem + sub);
  std::string cache = wbem + "/cache";
  ws->ws_client_cache = ws_strdup(ws, cache.c_str());
  if (DebugCategory(DEBUG_STARTUP | DEBUG_BASIC))
    DebugOutput("%s: %s %d.%d.%d (%s)\nKRNOName: %s\nWBEMDirectory: %s\nExtensionBase: %s\nClientCache:   %s\nHomePage:      %s\n",
                STARTUP, ws->ws_server_name, ws->ws_version[0], ws->ws_version[1], ws->ws_version[2],
                ws->ws_version[3] ? "final" : "pre-release", record->sr_server_name, wbem.c_str(),
                record->sr_extension_base, cache.c_str(), (wbem + "/homepage").c_str());
}

void allocate_adapters(KRNOWorkingSet* ws) {
  uint32_t count = ws->ws_adapter_count;
  if (count == 0) return;
  ws->ws_adapters = static_cast<krno_adapter*>(ws_alloc(ws, count * sizeof(krno_adapter)));
  for (uint32_t a = 0; a < count; ++a) {
    krno_adapter& adapter = ws->ws_adapters[a];
    std::memcpy(&adapter.ad_address, ws->ws_host_entry->h_addr_list[a], sizeof adapter.ad_address);
    adapter.ad_socket = -1;
    adapter.ad_interval = DISCOVERY_INTERVAL;
    adapter.ad_group = 0;
    for (auto& slot : adapter.ad_slots) slot[DISCOVERY_SLOT_LIMIT] = 5;
  }
}

// The end of the process-level shutdown, once the last server is gone and unloading is
// allowed: the debug output closes and a host running the protocol is told.
void finish_process_shutdown() {
  DebugOutput("%s[-]: debug off\n", SHUTDOWN);
  DebugSupportClose();
  process_state& state = process();
  {
    std::lock_guard guard(state.lock);
    if (state.event == nullptr) return;
    OSSignalSemaphoreEvent(state.event);
  }
  for (;;) {
    {
      std::lock_guard guard(state.lock);
      if (state.event == nullptr) return;
    }
    OSSleep(1000);
  }
}

uint32_t counted_threads(const KRNOWorkingSet* ws) {
  return ws->ws_request_threads + ws->ws_client_threads + (ws->ws_scheduler_thread != 0) +
         (ws->ws_broadcaster_thread != 0) + (ws->ws_notifier_thread != 0) +
         (ws->ws_monitor_thread != 0) + (ws->ws_search_thread != 0) + (ws->ws_accept_running != 0);
}

}  // namespace

uint32_t host_instance_count() {
  std::lock_guard guard(process().lock);
  return process().instances;
}

uint32_t host_unload_blocks() {
  std::lock_guard guard(process().lock);
  return process().unload_blocks;
}

extern "C" {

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

int KRNOStartupHTTPServer(const KRNOStartupRecord* given, KRNOWorkingSet** handle) {
  if (handle) *handle = nullptr;
  if (given == nullptr || given->sr_size != sizeof(KRNOStartupRecord) || given->sr_server_name[0] == '\0')
    return STARTUP_BAD_RECORD;

  bool first;
  {
    std::lock_guard guard(process().lock);
    first = process().instances++ == 0;
  }
  if (first) {
    OSInitializeEnvironment(given);
    char file[300];
    debug_file_name(file, sizeof file);
    DebugOutput("%s: debugfile '%s'\n", STARTUP, file);
  }
  int code = OSInitializeSocket();
  if (code != 0) {
    // No server came to be: the count goes back.
    std::lock_guard guard(process().lock);
    --process().instances;
    return code;
  }

  uint32_t root = 0;
  uint32_t group = POOL_NEW_GROUP;
  auto* ws = static_cast<KRNOWorkingSet*>(TvkKrnoCallocMemory(&root, &group, 1, sizeof(KRNOWorkingSet)));
  ws->ws_size = sizeof(KRNOWorkingSet);
  ws->ws_root = root;
  ws->ws_group = group;
  os_copy_text(ws->ws_server_name, sizeof ws->ws_server_name, "TorvekHTTPServer");
  ws->ws_realm = "TorvekKRNDRealm";
  ws->ws_version[0] = KRNO_VERSION_MAJOR;
  ws->ws_version[1] = KRNO_VERSION_MINOR;
  ws->ws_version[2] = KRNO_VERSION_BUILD;
  ws->ws_version[3] = KRNO_VERSION_FINAL;
  const uint32_t ports[] = {WELL_KNOWN_PORT, NORMAL_FIRST_PORT, NORMAL_LAST_PORT, PRIVATE_FIRST_PORT, PRIVATE_LAST_PORT};
  std::memcpy(ws->ws_ports, ports, sizeof ports);
  ws->ws_stack_size = KRNO_STACK_SIZE;
  ws->ws_start_time = static_cast<uint32_t>(std::time(nullptr));
  ws->ws_daemon_id = random_number() + ws->ws_start_time;
  ws->ws_listen_socket = -1;
  ws->ws_configuration_fd = -1;
  ws->ws_listen_closing = -1;
  ws->ws_udp_monitor_socket = -1;
  TvkKrnoNamePool(root, group, "TorvekHTTPServer");

  const bool given_host = (given->sr_flags & STARTUP_GIVEN_HOST) != 0;
  if (given_host && given->sr_host_name[0])
    os_copy_text(ws->ws_system_name, sizeof ws->ws_system_name, given->sr_host_name);
  else
    OSGetSystemName(ws->ws_system_name, sizeof ws->ws_system_name);
  os_copy_text(ws->ws_device_id, sizeof ws->ws_device_id, ws->ws_system_name);
  ws->ws_registered = 1;
  ws->ws_address = given_host ? OSGetLocalNodeIpAddress(given->sr_host_address) : htonl(INADDR_LOOPBACK);
  if (given_host && given->sr_host_name[0])
    os_copy_text(ws->ws_host_name, sizeof ws->ws_host_name, given->sr_host_name);
  else
    OSGetHostName(ws->ws_host_name, sizeof ws->ws_host_name);
  if (DebugCategory(DEBUG_STARTUP)) DebugOutput("%s: hostname '%s'\n", STARTUP, ws->ws_host_name);

  const hostent* entry = OSGetHostByName(ws->ws_host_name);
  if (DebugCategory(DEBUG_STARTUP)) DebugOutput("%s: hostEntity set %d\n", STARTUP, entry != nullptr);
  if (entry == nullptr) {
    ws_set(ws, WS_NO_HOST_ENTRY);
    if (DebugCategory(DEBUG_STARTUP | DEBUG_BASIC)) DebugOutput("%s: no hostEntity %d\n", STARTUP, h_errno);
    in_addr loopback{.s_addr = htonl(INADDR_LOOPBACK)};
    entry = OSGetHostByAddr(&loopback, sizeof loopback, AF_INET);
    if (entry == nullptr) code = STARTUP_NO_HOST_ENTRY;
  }
  // The look-up's storage lasts only until the thread's next one: copied at once.
  if (code == 0) ws->ws_host_entry = copy_host_entry(ws, entry, &ws->ws_host_entry_size);

  if (code == 0) {
    ws->ws_startup = static_cast<KRNOStartupRecord*>(ws_alloc(ws, sizeof(KRNOStartupRecord)));
    *ws->ws_startup = *given;
    settle_directories(ws);
    take_configuration(ws);

    const hostent* host = ws->ws_host_entry;
    if (DebugCategory(DEBUG_STARTUP)) {
      DebugOutput("%s: hostEntity->name %s\n", STARTUP, host->h_name);
      for (char** alias = host->h_aliases; *alias; ++alias) DebugOutput("%s: hostEntity->alias %s\n", STARTUP, *alias);
      for (char** address = host->h_addr_list; *address; ++address) {
        const auto* b = reinterpret_cast<const unsigned char*>(*address);
        DebugOutput("%s: hostEntity->address %d.%d.%d.%d\n", STARTUP, b[0], b[1], b[2], b[3]);
      }
    }
    for (char** address = host->h_addr_list; *address; ++address) ++ws->ws_adapter_count;
    if (!TvkKrnoIsLittleEndian()) DebugOutput("I am Big Endian !\n");
    allocate_adapters(ws);

    TvkKrnoConfigureHTTPServer(ws, CONFIGURE_CHECK_ACTIVE | CONFIGURE_CONNECT | CONFIGURE_NO_RELOAD, &code);
  }

  if (code == 0 && ws->ws_listen_socket != -1) {
    ws->ws_start_event = OSCreateSemaphoreEvent(&ws->ws_root, &ws->ws_group);
    ws->ws_shutdown_event = OSCreateSemaphoreEvent(&ws->ws_root, &ws->ws_group);
    ws->ws_accept_ended_event = OSCreateSemaphoreEvent(&ws->ws_root, &ws->ws_group);
    {
      os_section_guard hold(KRNO_CS_WORKING_SET);
      ws->ws_accept_running = 1;
    }
    ws->ws_accept_thread = OSStartThread("KRNOConnection", KRNOConnection, KRNO_STACK_SIZE, ws);
    if (ws->ws_accept_thread == 0) {
      // Nothing would ever signal the start: the server cannot run.
      {
        os_section_guard hold(KRNO_CS_WORKING_SET);
        ws->ws_accept_running = 0;
      }
      OSCloseSemaphoreEvent(&ws->ws_accept_ended_event);
      code = EAGAIN;
    } else {
      OSWaitForSemaphoreEvent(ws->ws_start_event);
      if (DebugCategory(DEBUG_STARTUP)) DebugOutput("%s[%dw]: started\n", STARTUP, port_of(ws));
    }
    OSCloseSemaphoreEvent(&ws->ws_start_event);
  }

  if (code == 0) {
    KRNOIsapiReference proxy;
    proxy_prepare(ws, &proxy);
    ExamineHomePage(ws);
    KRNORegisterArchive(ws, "/", "homepage.zip");
    os_section_guard hold(KRNO_CS_WORKING_SET);
    TvkKrnoRegisterIsapiReference(ws, &proxy, &ws->ws_proxy);
    ws->ws_registered = 0;
  }

  if (code != 0) {
    KRNOShutdownHTTPServer(ws);
    return code;
  }
  DeleteOldDebugFiles(ws);
  if (handle) *handle = ws;
  return code;
}

int KRNOShutdownHTTPServer(KRNOWorkingSet* ws) {
  if (ws != nullptr) {
    bool already;
    {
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
      pending_release_agents(ws);
    }

    {
      os_section_guard hold(KRNO_CS_WORKING_SET);
      ws_set(ws, WS_STOPPING | WS_SHUT_DOWN);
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

    if (ws->ws_accept_ended_event != nullptr) {
      OSWaitForSemaphoreEvent(ws->ws_accept_ended_event);
      OSCloseSemaphoreEvent(&ws->ws_accept_ended_event);
    }
    // INCOMPLETE (file search): no search thread to wake yet.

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
      if (waited % 100 == 0 && (waited / 100 < THREAD_WAITS_REPORTED || trace))
        DebugOutput("%s[%dw]: thread wait, retry %d\n", SHUTDOWN, port, static_cast<int>(waited / 100 + 1));
      OSSleep(10);
    }

    if (trace) DebugOutput("%s[%dw]: release resources\n", SHUTDOWN, port);
    OSReleaseSocket();
    if (ws_test(ws, WS_UNINSTALL) && ws->ws_startup) TvkKrnoRemoveConfiguration(ws, ws->ws_startup->sr_server_name);
    TvkKrnoFreePools(ws->ws_root);
  }

  if (DebugCategory(DEBUG_SHUTDOWN)) DebugOutput("%s[-]: decrease instance\n", SHUTDOWN);
  {
    std::lock_guard guard(process().lock);
    if (process().instances > 0) --process().instances;
    if (process().instances > 0 || process().unload_blocks > 0) return 0;
  }
  finish_process_shutdown();
  return 0;
}

int KRNOWaitForShutdown(KRNOWorkingSet* ws) {
  if (ws == nullptr) return 0;
  return OSWaitForSemaphoreEvent(ws->ws_shutdown_event);
}

int KRNOSignalShutdown(KRNOWorkingSet* ws) {
  if (ws == nullptr) return 0;
  os_section_guard hold(KRNO_CS_WORKING_SET);
  int result = OSSignalSemaphoreEvent(ws->ws_shutdown_event);
  return result;
}

int KRNOBlockUnload(void) {
  std::lock_guard guard(process().lock);
  return static_cast<int>(++process().unload_blocks);
}

int KRNOAllowUnload(void) {
  bool finish;
  {
    std::lock_guard guard(process().lock);
    if (process().unload_blocks == 0) return 0;
    --process().unload_blocks;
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
  if (ws == nullptr || size <= KRNO_STACK_SIZE) return 0;
  os_section_guard hold(KRNO_CS_WORKING_SET);
  ws->ws_stack_size = size;
  return 0;
}

const char* KRNOGetSystemName(KRNOWorkingSet* ws) { return ws ? ws->ws_system_name : nullptr; }

int TvkKrnoOpenHttpServer(void) {
  process_state& state = process();
  std::lock_guard guard(state.lock);
  if (state.event != nullptr) return 0;
  OSInitializeCriticalSections();
  state.event_root = 0;
  state.event_group = POOL_NEW_GROUP;
  state.event = OSCreateSemaphoreEvent(&state.event_root, &state.event_group);
  TvkKrnoOpenDebugFile(nullptr);
  return 0;
}

int TvkKrnoWaitForServerShutdown(void) {
  SemaphoreEvent event;
  {
    std::lock_guard guard(process().lock);
    event = process().event;
  }
  if (event == nullptr) return 0;
  OSWaitForSemaphoreEvent(event);
  return TvkKrnoCloseHttpServer();
}

int TvkKrnoCloseHttpServer(void) {
  process_state& state = process();
  std::lock_guard guard(state.lock);
  if (state.event != nullptr) {
    OSCloseSemaphoreEvent(&state.event);
    TvkKrnoFreePools(state.event_root);
    state.event_root = 0;
  }
  OSReleaseCriticalSections();
  return 0;
}

SemaphoreEvent TvkKrnoSignalServerShutdown(void) {
  std::lock_guard guard(process().lock);
  OSSignalSemaphoreEvent(process().event);
  return process().event;
}

SemaphoreEvent TvkKrnoTestServerShutdown(void) {
  std::lock_guard guard(process().lock);
  return process().event;
}

int OSInitializeEnvironment(const KRNOStartupRecord* record, const char* unit, int line) {
  OSInitializeCriticalSections(unit, line);
  TvkKrnoOpenDebugFile(record);
  return 0;
}

}  // extern "C"
