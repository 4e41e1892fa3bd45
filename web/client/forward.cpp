/*
 * Decides whether a request belongs to another server process of this host, connects a client to
 * that process and hands the request over. The target comes from the proxy prefix of the request's
 * URL or else from the address and port recorded for its extension. Both ways of connecting check
 * the address with client_is_this_host first. TvkKrnoProxy passes the connected client to the
 * installed setup function, or to a fallback that sends the request line alone.
 */
#include "web/client/forward.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <string>

#include "web/config/redirect.h"
#include "web/debug/debug.h"
#include "web/os/text.h"
#include "web/os/thread.h"

namespace {

std::atomic<client_proxy_setup> installed_setup{nullptr};

constexpr uint32_t LOOPBACK = 0x7F000001;  // host order

void send_line_only(HTTPRequestPacket*, HTTPClientPacket* client, const char* line, KRNOClientProgress, void*,
                    KRNOClientCompletion hook) {
  // The whole line travels in the protocol argument, with no method or target. CLIENT_NO_THREAD is
  // needed because the client is freed here right after the send; with a thread of its own, that
  // thread would free it too.
  TvkKrnoClientOpenRequest(client, nullptr, nullptr, line, CLIENT_NO_THREAD, hook);
  TvkKrnoClientSendRequest(client, nullptr, 0, nullptr);
  TvkKrnoClientFreeResources(client);
}

// The lengths must be equal as well, so a registered prefix that merely begins the URL's prefix
// does not count. The section is held while the extension list is walked.
bool registered_prefix(KRNOWorkingSet* ws, const char* url, uint32_t length) {
  os_section_guard hold(KRNO_CS_WORKING_SET);
  for (const KRNOIsapiReference* r = ws->ws_extensions; r; r = r->Next)
    if (std::strlen(r->Redirect) == length && strnicmp(r->Redirect, url, length) == 0) return true;
  return false;
}

HTTPRequestPacket* request_of(EXTENSION_CONTROL_BLOCK* ecb) {
  return ecb ? static_cast<HTTPRequestPacket*>(ecb->ConnID) : nullptr;
}

}  // namespace

void client_set_proxy_setup(client_proxy_setup setup) { installed_setup.store(setup); }

// The block must be non-null and carry a request, since its working set is read before any check.
// Port 0 is refused because the connect would take it as this process's own listening port.
HTTPClientPacket* client_redirect_connect(EXTENSION_CONTROL_BLOCK* ecb, uint32_t address, uint32_t port) {
  KRNOWorkingSet* ws = request_of(ecb)->rq_ws;
  if (!client_is_this_host(ws, address) || port == 0) return nullptr;
  HTTPClientPacket* client = TvkKrnoClientConnect(ws, nullptr, address, port);
  if (client) client->relayed = ecb;
  return client;
}

extern "C" {

int TvkKrnoClientCheckRedirect(EXTENSION_CONTROL_BLOCK* ecb, uint32_t* address, uint32_t* port) {
  HTTPRequestPacket* request = request_of(ecb);
  if (request == nullptr) return 0;
  KRNOWorkingSet* ws = request->rq_ws;
  uint8_t bytes[4] = {0, 0, 0, 0};
  uint16_t found_port = 0;
  // The URL's own prefix first, then the extension's process. A prefix counts only when a
  // registered extension carries it: a URL never chooses where this server connects.
  uint32_t length = request->rq_url ? TvkKrnoSkipRedirect(request->rq_url, bytes, &found_port) : 0;
  if (length != 0 && found_port != 0 && !registered_prefix(ws, request->rq_url, length)) return 0;
  if (length == 0 || found_port == 0) {
    const KRNOIsapiReference* x = request->rq_extension;
    if (x == nullptr || x->HostInetAddress[0] == '\0') return 0;
    // "/Proxy/<address>/<port>/" with the address's dots as '_'; every request of a proxy
    // extension builds it, so by hand.
    char prefix[96];
    // The cuts at 31 and 7 characters bound the text to 7 + 31 + 1 + 7 + 1 characters and the NUL,
    // 48 bytes of the 96.
    size_t address_length = strnlen(x->HostInetAddress, 31);
    size_t port_length = strnlen(x->HostInetPort, 7);
    char* p = prefix;
    std::memcpy(p, "/Proxy/", 7);
    p += 7;
    std::memcpy(p, x->HostInetAddress, address_length);
    p += address_length;
    *p++ = '/';
    std::memcpy(p, x->HostInetPort, port_length);
    p += port_length;
    *p++ = '/';
    *p = '\0';
    TvkKrnoStringCharSubstitution(prefix, '.', '_');
    if (TvkKrnoSkipRedirect(prefix, bytes, &found_port) == 0 || found_port == 0) return 0;
  }
  uint32_t found = 0;
  std::memcpy(&found, bytes, sizeof found);
  // The target is this very process: reporting it as a redirect would make the server forward the
  // request to itself.
  if (found == ws->ws_address && found_port == ws_listen_port(ws)) return 0;
  if (address) *address = found;
  if (port) *port = found_port;
  return 1;
}

HTTPClientPacket* TvkKrnoRedirectConnect(EXTENSION_CONTROL_BLOCK* ecb) {
  uint32_t address = 0;
  uint32_t port = 0;
  if (!TvkKrnoClientCheckRedirect(ecb, &address, &port)) return nullptr;
  return client_redirect_connect(ecb, address, port);
}

// The result is 0 on success and on every failure, so a caller learns the outcome only through the
// callbacks. The progress callback runs once before the connect and again once connected.
int TvkKrnoProxy(HTTPRequestPacket* request, uint32_t address, uint32_t port, const char* line,
                 KRNOClientProgress progress, void* user, KRNOClientCompletion completion) {
  if (request == nullptr || line == nullptr) return 0;
  KRNOWorkingSet* ws = request->rq_ws;
  if (address == 0) address = ws->ws_address ? ws->ws_address : htonl(LOOPBACK);
  if (!client_is_this_host(ws, address)) {
    if (DebugCategory(DEBUG_SOCKET)) DebugOutput("TvkKrnoProxy: %08X is not this host\n", ntohl(address));
    return 0;
  }
  HTTPClientPacket* client = ClientOpen(ws);
  client->progress = progress;
  client->user_object = user;
  client->relayed = request->rq_ecb;
  if (progress) progress(client);
  client = TvkKrnoClientConnect(ws, client, address, port);
  // The failed connect has already freed the client.
  if (client == nullptr) return 0;
  client->state = CLIENT_CONNECTED;
  if (progress) progress(client);
  // Loaded once, so the test and the call use the same function. Whichever function runs also
  // frees the client, which must not be touched afterwards.
  client_proxy_setup setup = installed_setup.load();
  (setup ? setup : send_line_only)(request, client, line, progress, user, completion);
  return 0;
}

}  // extern "C"
