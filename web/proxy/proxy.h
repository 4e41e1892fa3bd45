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
