// The built-in Proxy extension: every URL no other extension claims, the commands server
// processes of one host send each other, and the server's own pages.
#pragma once

#include <cstdint>

#include "web/isapi.h"
#include "web/records/workingset.h"

extern "C" {

int TvkKrnoGenericProxyServerVersion(HSE_VERSION_INFO* version);
uint32_t TvkKrnoGenericProxyServer(EXTENSION_CONTROL_BLOCK* ecb);
int TvkKrnoGenericProxyServerTermination(uint32_t flags);

}

// Fills the registration record of the Proxy extension of the working set: the name "/",
// the extension base directory as its page directory, its descriptions, properties and
// entry points, all in the working set's memory.
void proxy_prepare(KRNOWorkingSet* ws, KRNOIsapiReference* reference);

// What the status reports and the settings ask of the server above: whether a process of
// the name answers on the port, and the restart of discovery after an option changed. The
// server installs them; until then no process counts as active and nothing restarts.
struct proxy_server_calls {
  bool (*is_active)(KRNOWorkingSet* ws, uint32_t port, const char* name);
  void (*configure_discovery)(KRNOWorkingSet* ws);
};
void proxy_set_server_calls(const proxy_server_calls& calls);
const proxy_server_calls& proxy_server();
