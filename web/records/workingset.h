// The working set: one per started server, the first allocation of the server's own memory
// root; the host holds it as an opaque handle. Its lists and flags are guarded by critical
// section 2.
#pragma once

#include <netdb.h>

#include <atomic>
#include <cstdint>
#include "web/os/thread.h"
#include "web/startup.h"

struct KRNOIsapiReference;
struct HTTPRequestPacket;
struct ExtendedFile;
struct KRNOHtmlTags;

// State and option bits of ws_flags.
enum : uint32_t {
  WS_LISTENING = 0x1,           // a listening socket has been set up
  WS_REGISTER_PENDING = 0x2,    // registration with the port owner pending
  WS_SELF_CONNECT = 0x8,        // the HTTP client may connect once to this process itself
  WS_STOPPING = 0x40,           // every service thread leaves its loop
  WS_SHUT_DOWN = 0x1000,        // a second shutdown does nothing
  WS_NO_HOST_ENTRY = 0x10000,   // the loopback entry stands for the host's
  WS_PORT_DEAD = 0x20000,       // the listening port was found dead
  WS_RECONFIGURING = 0x100000,  // the accept thread reconnects after its socket was shut
  WS_UNINSTALL = 0x400000,
  WS_REMOVAL_MODE = 0x800000,  // the shared configuration is written without this server's record
  WS_UNINSTALL_ALL = 0x1000000,
  WS_RECONFIGURE = 0x4000000,       // reconfiguration requested
  WS_MEMORY_PRESSURE = 0x8000000,   // release free pools now
};

// Bits of the port word beside the port in its low 16 bits.
enum : uint32_t {
  PORT_TRY_AGAIN = 0x80000000,  // try the current port again before moving on
  PORT_LOST = 0x20000000,       // choose again from the start
  PORT_MASK = 0xFFFF,
};

enum : uint32_t {
  WELL_KNOWN_PORT = 2301,
  NORMAL_FIRST_PORT = 49400,
  NORMAL_LAST_PORT = 49500,
  PRIVATE_FIRST_PORT = 49501,
  PRIVATE_LAST_PORT = 49600,
};

constexpr uint32_t KRNO_VERSION_MAJOR = 3;
constexpr uint32_t KRNO_VERSION_MINOR = 92;
constexpr uint32_t KRNO_VERSION_BUILD = 0;
constexpr uint32_t KRNO_VERSION_FINAL = 1;
constexpr uint32_t KRNO_STACK_SIZE = 65536;

constexpr uint32_t DISCOVERY_SLOTS = 256;
constexpr uint32_t DISCOVERY_SLOT_SIZE = 222;
constexpr uint32_t DISCOVERY_SLOT_LIMIT = 220;  // missed intervals before offline
constexpr uint32_t DISCOVERY_INTERVAL = 15;

// The discovery tables of one network adapter.
struct krno_adapter {
  uint32_t ad_address;  // IPv4, network order
  int ad_socket;        // broadcast socket, -1 when none
  uint32_t ad_interval;  // minutes
  uint32_t ad_group;
  uint32_t ad_master;
  void* ad_management_servers;
  uint8_t ad_answer_map[DISCOVERY_SLOTS / 8];
  uint8_t ad_slots[DISCOVERY_SLOTS][DISCOVERY_SLOT_SIZE];
};

// A running request, newest first; the unit, line and time are its last state stamp. Only
// the request's own thread stamps; readers take the stamp through active_stamp.
struct krno_active {
  krno_active* ac_next;
  HTTPRequestPacket* ac_request;
  const char* ac_unit;
  int ac_line;
  uint32_t ac_time;
  uint32_t ac_stamping;  // odd while a stamp is being written
};

// Per-peer connection record, kept for the peer's next connection.
struct krno_connection {
  krno_connection* cn_next;
  uint32_t cn_address;
  uint32_t cn_port;
  uint32_t cn_first_opened;
  uint32_t cn_last_opened;
  HTTPRequestPacket* cn_request;  // null between requests
  uint32_t cn_state;              // CONNECTION_SAW_URL
  char* cn_last_url;
  char* cn_url_room;        // kept for the next request's URL: no pool call per request
  uint32_t cn_url_room_size;
};

enum : uint32_t { CONNECTION_SAW_URL = 0x1 };

// Archive list entry, newest first.
struct krno_archive {
  krno_archive* ar_next;
  char* ar_name;
  char* ar_file;
};

// A home-page file the template search skips while its modification time stays.
struct krno_ignored {
  krno_ignored* ig_next;
  char* ig_path;
  uint32_t ig_length;
  uint32_t ig_time;
};

// The tags an extension exported, in registration order: a copy of its rows with a
// function, then an end row.
struct krno_exported {
  krno_exported* ex_next;
  char* ex_name;
  KRNOHtmlTags* ex_table;
};

// A URL whose requests must wait.
struct krno_hold {
  krno_hold* ho_next;
  char* ho_url;
};

struct KRNOWorkingSet {
  uint32_t ws_size;  // sizeof(KRNOWorkingSet)
  uint32_t ws_check_answer;
  void* ws_configuration;   // the shared configuration as read (krno_configuration)
  int ws_configuration_fd;  // "TVKKRND.CFG" while a read-write pair holds it, else -1
  uint32_t ws_time_slots[2];  // 0: the configuration's time of writing
  char ws_server_name[32];  // "TorvekHTTPServer"
  uint32_t ws_version[4];   // major, minor, build, final
  KRNOStartupRecord* ws_startup;
  KRNOIsapiReference* ws_extensions;
  uint32_t ws_root;
  uint32_t ws_group;
  uint32_t ws_users_id;
  uint32_t ws_extension_id;
  uint32_t ws_daemon_id;
  uint32_t ws_flags;  // read through ws_test; changed under section 2
  uint32_t ws_start_time;
  const char* ws_realm;
  char ws_device_id[64];
  char ws_system_name[64];
  char ws_host_name[260];
  uint32_t ws_address;  // IPv4, network order
  hostent* ws_host_entry;
  uint32_t ws_host_entry_size;
  uint32_t ws_ports[5];  // well-known, normal range, private range
  uint32_t ws_previous_port;
  uint32_t ws_port;  // port word
  int ws_listen_socket;
  int ws_listen_closing;    // shut, to be closed by the accept thread; -1 when none
  uint32_t ws_accept_running;
  uint32_t ws_adapter_count;
  krno_adapter* ws_adapters;
  int ws_udp_monitor_socket;
  uint32_t ws_registered;  // 1: registered with the port owner, or nothing to register
  uint32_t ws_stack_size;
  uint32_t ws_accept_thread;
  SemaphoreEvent ws_start_event;
  SemaphoreEvent ws_shutdown_event;
  SemaphoreEvent ws_accept_ended_event;
  uint32_t ws_scheduler_thread;
  uint32_t ws_broadcaster_thread;
  uint32_t ws_notifier_thread;
  uint32_t ws_monitor_thread;
  uint32_t ws_search_thread;
  uint32_t ws_request_threads;
  uint32_t ws_client_threads;
  krno_active* ws_active;
  char* ws_client_cache;  // the WBEM directory's "cache"
  krno_connection* ws_connections;
  void* ws_file_search;
  void* ws_users;
  void* ws_sessions;
  char* ws_ini_base;      // text of the extension base's "tvkkrnd.ini"
  char* ws_ini_homepage;  // text of the home page's "tvkkrnd.ini"
  void* ws_agents;
  char* ws_login_urls;
  uint32_t ws_blocking;  // walkers of the active list; requests are freed only at 0
  char* ws_client_proxy;
  char* ws_option_text;
  ExtendedFile* ws_templates;  // every open template file of all requests, newest first
  krno_exported* ws_exported_tags;
  krno_ignored* ws_ignored;
  krno_archive* ws_archives;
  krno_hold* ws_holds;
  char ws_default_language[4];
  uint32_t ws_configuration_runs;
  KRNOIsapiReference* ws_proxy;  // the built-in Proxy extension
  void* ws_discovery;            // krno_discovery: the clocks and the notification form
  // User numbers (+1) whose cache directory a take-over found gone and no request made
  // since, by the number's low bits; 0 = not known (see web/records/usercache.h).
  uint32_t ws_cache_absent[128];
};

// True when any of the bits is set; safe without section 2.
inline bool ws_test(const KRNOWorkingSet* ws, uint32_t bits) {
  return (std::atomic_ref<uint32_t>(const_cast<uint32_t&>(ws->ws_flags)).load(std::memory_order_acquire) &
          bits) != 0;
}
// Changes of the flags; the caller holds section 2 (other threads read without it).
inline void ws_set(KRNOWorkingSet* ws, uint32_t bits) {
  std::atomic_ref<uint32_t>(ws->ws_flags).fetch_or(bits, std::memory_order_release);
}
inline void ws_clear(KRNOWorkingSet* ws, uint32_t bits) {
  std::atomic_ref<uint32_t>(ws->ws_flags).fetch_and(~bits, std::memory_order_release);
}
inline uint32_t ws_port_word(const KRNOWorkingSet* ws) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(ws->ws_port)).load(std::memory_order_acquire);
}
inline void ws_set_port_word(KRNOWorkingSet* ws, uint32_t value) {
  std::atomic_ref<uint32_t>(ws->ws_port).store(value, std::memory_order_release);
}
inline uint16_t ws_listen_port(const KRNOWorkingSet* ws) {
  return static_cast<uint16_t>(ws_port_word(ws) & PORT_MASK);
}
// The address probes and binds use: the given one with STARTUP_GIVEN_HOST, else the
// loopback address (probes) or any address (binds).
uint32_t ws_probe_address(const KRNOWorkingSet* ws);
uint32_t ws_bind_address(const KRNOWorkingSet* ws);

// Memory of the server's root and group.
void* ws_alloc(KRNOWorkingSet* ws, size_t size, const char* unit, int line);
char* ws_strdup(KRNOWorkingSet* ws, const char* text, const char* unit, int line);
inline void* ws_alloc(KRNOWorkingSet* ws, size_t size, krno_place where = krno_place::current()) {
  return ws_alloc(ws, size, where.file_name(), krno_line(where));
}
inline char* ws_strdup(KRNOWorkingSet* ws, const char* text,
                       krno_place where = krno_place::current()) {
  return ws_strdup(ws, text, where.file_name(), krno_line(where));
}
