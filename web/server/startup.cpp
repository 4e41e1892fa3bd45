// A server's start-up in its steps: the working set, names, host entry, start-up record and
// directories, the shared configuration, adapters, the first configuration run, the accept
// thread and the built-in Proxy extension. A failing step ends it through the shutdown.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <string>

#include "web/config/configuration.h"
#include "web/debug/debug.h"
#include "web/extension/registry.h"
#include "web/os/cachename.h"
#include "web/os/directory.h"
#include "web/os/file.h"
#include "web/os/sharedfile.h"
#include "web/os/socket.h"
#include "web/os/system.h"
#include "web/os/text.h"
#include "web/pool/pool.h"
#include "web/proxy/proxy.h"
#include "web/server/configure.h"
#include "web/server/connection.h"
#include "web/server/host.h"
#include "web/server/housekeeping.h"

namespace {

const char* const STARTUP = "KRNOStartupHTTPServer";
constexpr int EXTENSION_ID_TRIES = 64;
constexpr uint32_t SHARED_WAIT = 3;

uint32_t random_number() {
  static std::mutex lock;
  static std::mt19937 generator(std::random_device{}());
  std::lock_guard guard(lock);
  return static_cast<uint32_t>(generator());
}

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

// The process's first server opens the environment: the sections and the debug file.
void count_instance(const KRNOStartupRecord* given) {
  if (!host_count_instance()) return;
  OSInitializeEnvironment(given);
  char file[300];
  debug_file_name(file, sizeof file);
  DebugOutput("%s: debugfile '%s'\n", STARTUP, file);
}

// The working set as the server begins: the first block of a memory root of its own.
KRNOWorkingSet* new_working_set() {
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
  return ws;
}

// The steps of a server's start-up. Each returns 0 to go on or the start-up's result; the
// first that fails ends the start-up, and the shutdown takes back what the steps before it
// made.
using startup_step = int (*)(KRNOWorkingSet* ws, const KRNOStartupRecord* given);

// The system, host and device names and the server's own address: the record's with
// STARTUP_GIVEN_HOST, else the machine's.
int take_names(KRNOWorkingSet* ws, const KRNOStartupRecord* given) {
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
  return 0;
}

// The host's name entry, or the loopback address's when the host name has none.
int take_host_entry(KRNOWorkingSet* ws, const KRNOStartupRecord*) {
  const hostent* entry = OSGetHostByName(ws->ws_host_name);
  if (DebugCategory(DEBUG_STARTUP)) DebugOutput("%s: hostEntity set %d\n", STARTUP, entry != nullptr);
  if (entry == nullptr) {
    ws_set(ws, WS_NO_HOST_ENTRY);
    if (DebugCategory(DEBUG_STARTUP | DEBUG_BASIC)) DebugOutput("%s: no hostEntity %d\n", STARTUP, h_errno);
    in_addr loopback{.s_addr = htonl(INADDR_LOOPBACK)};
    entry = OSGetHostByAddr(&loopback, sizeof loopback, AF_INET);
    if (entry == nullptr) return STARTUP_NO_HOST_ENTRY;
  }
  // The look-up's storage lasts only until the thread's next one: copied at once.
  ws->ws_host_entry = copy_host_entry(ws, entry, &ws->ws_host_entry_size);
  return 0;
}

// The server's copy of the start-up record, its directories and its place in the shared
// configuration.
int take_startup_record(KRNOWorkingSet* ws, const KRNOStartupRecord* given) {
  ws->ws_startup = static_cast<KRNOStartupRecord*>(ws_alloc(ws, sizeof(KRNOStartupRecord)));
  *ws->ws_startup = *given;
  settle_directories(ws);
  take_configuration(ws);
  return 0;
}

// One adapter for each address of the host entry.
int take_adapters(KRNOWorkingSet* ws, const KRNOStartupRecord*) {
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
  return 0;
}

// The first configuration run: options, the check for a server of the same name, the port.
int configure(KRNOWorkingSet* ws, const KRNOStartupRecord*) {
  int code = 0;
  TvkKrnoConfigureHTTPServer(ws, CONFIGURE_CHECK_ACTIVE | CONFIGURE_CONNECT | CONFIGURE_NO_RELOAD, &code);
  return code;
}

// The accept thread, once the server listens; the start returns when it runs.
int start_accepting(KRNOWorkingSet* ws, const KRNOStartupRecord*) {
  if (ws->ws_listen_socket == -1) return 0;
  int code = 0;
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
    if (DebugCategory(DEBUG_STARTUP)) DebugOutput("%s[%dw]: started\n", STARTUP, ws_listen_port(ws));
  }
  OSCloseSemaphoreEvent(&ws->ws_start_event);
  return code;
}

// The home page's files and archive, and the built-in Proxy extension.
int register_proxy(KRNOWorkingSet* ws, const KRNOStartupRecord*) {
  KRNOIsapiReference proxy;
  proxy_prepare(ws, &proxy);
  ExamineHomePage(ws);
  KRNORegisterArchive(ws, "/", "homepage.zip");
  os_section_guard hold(KRNO_CS_WORKING_SET);
  TvkKrnoRegisterIsapiReference(ws, &proxy, &ws->ws_proxy);
  ws->ws_registered = 0;
  return 0;
}

constexpr startup_step startup_steps[] = {
    take_names, take_host_entry, take_startup_record, take_adapters, configure, start_accepting, register_proxy,
};

}  // namespace

extern "C" {

int KRNOStartupHTTPServer(const KRNOStartupRecord* given, KRNOWorkingSet** handle) {
  if (handle) *handle = nullptr;
  if (given == nullptr || given->sr_size != sizeof(KRNOStartupRecord) || given->sr_server_name[0] == '\0')
    return STARTUP_BAD_RECORD;
  count_instance(given);
  int code = OSInitializeSocket();
  if (code != 0) {
    // No server came to be: the count goes back.
    host_uncount_instance();
    return code;
  }

  KRNOWorkingSet* ws = new_working_set();
  for (startup_step step : startup_steps) {
    code = step(ws, given);
    if (code != 0) break;
  }
  if (code != 0) {
    KRNOShutdownHTTPServer(ws);
    return code;
  }
  DeleteOldDebugFiles(ws);
  if (handle) *handle = ws;
  return 0;
}

}  // extern "C"
