// The start-up record a host hands over when it starts a server. It crosses the host
// interface in this platform's own layout; its size field holds sizeof.
#pragma once

#include <cstddef>
#include <cstdint>

struct KRNOStartupRecord {
  uint32_t sr_size;  // sizeof(KRNOStartupRecord)
  uint32_t sr_flags;
  char sr_server_name[260];     // must not be empty
  char sr_wbem_directory[256];  // empty: the default
  char sr_extension_base[256];
  char sr_debug[256];  // debug text; empty: no debug output unless the debug form is there
  uint16_t sr_preferred_port;
  uint16_t sr_first_port;
  uint16_t sr_last_port;
  char sr_host_version[16];
  uint8_t sr_host_type;
  char sr_host_name[260];     // with flag 0x40
  char sr_host_address[260];  // with flag 0x40, dotted IPv4
};
static_assert(offsetof(KRNOStartupRecord, sr_preferred_port) == 1036);
static_assert(offsetof(KRNOStartupRecord, sr_host_version) == 1042);
static_assert(offsetof(KRNOStartupRecord, sr_host_name) == 1059);
static_assert(sizeof(KRNOStartupRecord) == 1580);

// Start-up flags.
enum : uint32_t {
  STARTUP_WELL_KNOWN_FIRST = 0x2,  // no port known yet: begin with 2301
  STARTUP_PRIVATE = 0x4,           // never the well-known port; 49501 to 49600
  STARTUP_HIDE_EXTENSIONS = 0x8,   // the host's extensions get reference flag 0x2
  STARTUP_TOOL_MODE = 0x20,
  STARTUP_GIVEN_HOST = 0x40,  // use the record's host name and address, not the machine's
};
