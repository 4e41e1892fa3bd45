// The start-up record a host hands over when it starts a server. It crosses the host
// interface in this platform's own layout; its size field holds sizeof.
#pragma once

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
