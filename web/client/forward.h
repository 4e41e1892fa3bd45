// Forwarding a request to another server process of this host through the client: the
// check whether a request's extension lives in another process, the connect to it, and the
// hand-over of the request to the proxy extension's request copier.
#pragma once

#include <cstdint>

#include "web/client/client.h"
#include "web/records/request.h"

// The proxy extension's request copier: sends the request line with the request's headers
// and body through the connected client, then frees the client. The proxy layer installs
// it; until then the request line alone is sent.
using client_proxy_setup = void (*)(HTTPRequestPacket* request, HTTPClientPacket* client, const char* line,
                                    KRNOClientProgress progress, void* user, KRNOClientCompletion hook);
void client_set_proxy_setup(client_proxy_setup setup);
// A client connected to the address and port a redirect check gave, marked as relaying the
// request; null when that is not this host or cannot be reached.
HTTPClientPacket* client_redirect_connect(EXTENSION_CONTROL_BLOCK* ecb, uint32_t address, uint32_t port);

extern "C" {

// 1 and the address (network order) and port of the process that registered the request's
// extension, when that is another process than this one; else 0.
int TvkKrnoClientCheckRedirect(EXTENSION_CONTROL_BLOCK* ecb, uint32_t* address, uint32_t* port);
// A client connected to the process that registered the request's extension; null when it
// lives here or cannot be reached.
HTTPClientPacket* TvkKrnoRedirectConnect(EXTENSION_CONTROL_BLOCK* ecb);
// Forwards the request to the process at the address (network order; 0: this host) and
// port with the request line given: the answer goes to the completion callback (the proxy
// extension's relay). Only this host's addresses are reached. Returns 0.
int TvkKrnoProxy(HTTPRequestPacket* request, uint32_t address, uint32_t port, const char* line,
                 KRNOClientProgress progress, void* user, KRNOClientCompletion completion);

}
