// INCOMPLETE (forwarding): stand-ins for the client's forwarding calls (the redirect check,
// the redirect connect and TvkKrnoProxy) and for the purge of every user's cache, until the
// client and the scheduler carry them. This header and standin.cpp are their only place:
// they go whole when the real ones come.
#pragma once

#include <cstdint>

#include "web/client/client.h"
#include "web/isapi.h"
#include "web/records/request.h"

extern "C" {

// 1 when the request's URL names another server process by its forwarding prefix, or its
// extension is registered by one: that process's address (network order) and port.
int TvkKrnoClientCheckRedirect(EXTENSION_CONTROL_BLOCK* ecb, uint32_t* address, uint32_t* port);
// A client connected to the process TvkKrnoClientCheckRedirect names, or null.
HTTPClientPacket* TvkKrnoRedirectConnect(EXTENSION_CONTROL_BLOCK* ecb);
// Forwards the request line with the request's headers and body to this host's address
// (address 0) or the one given and the port, the answer going to the completion; 0.
int TvkKrnoProxy(HTTPRequestPacket* request, uint32_t address, uint32_t port, const char* line,
                 KRNOClientProgress progress, void* user, KRNOClientCompletion completion);

}

// Removes every user's cache directory "<wbem>/cache/USER????", links as links.
void TvkKrnoAutoDeleteUsers(KRNOWorkingSet* ws, uint32_t age);
