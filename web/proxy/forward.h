// Forwarding of a request to another server process of the host: the request goes out
// through the client with the request's own headers (its session cookie turned into a proxy
// token, the library's own headers added) and the answer comes back through a header hook.
#pragma once

#include <cstdint>

#include "web/client/client.h"
#include "web/isapi.h"
#include "web/records/request.h"

extern "C" {

// Sends the request line with the request's headers and body through the client, then
// frees the client.
void TvkKrnoSetupProxy(HTTPRequestPacket* request, HTTPClientPacket* client, const char* line,
                       KRNOClientProgress progress, void* user, KRNOClientCompletion hook);
// The request's headers into the client's, but for those the library sets itself
// (Torvek-WBEM-*, File-Redirect); the session cookie becomes a proxy token.
void CopySymbolTable(HTTPClientPacket* client, HTTPRequestPacket* request);
// Header hooks: relay the answer to the browser; nothing; for "OPTIONS *", take the
// answer's name-space headers into the request's answer.
void RedirectProcess(HTTPClientPacket* client);
void NullRedirector(HTTPClientPacket* client);
void OptionsStarRedirector(HTTPClientPacket* client);

}

// The forwarding of the Proxy: to the process that owns the request's extension, relaying
// its answer; 503 when that process does not answer. False when the extension is this
// process's own (the caller serves the page itself).
bool proxy_forward(EXTENSION_CONTROL_BLOCK* ecb);
// The request forwarded through a connected client, the answer relayed (the client freed).
void proxy_relay(HTTPRequestPacket* request, HTTPClientPacket* client);
