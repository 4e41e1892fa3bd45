// INCOMPLETE (forwarding): see standin.h.
#include "web/proxy/standin.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/root.h"
#include "web/config/redirect.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/proxy/forward.h"

namespace {

// Decides whether a request belongs to another server process, connects to that process and starts
// the forwarding, and also purges the users' cache directories. The target comes from the URL's
// forwarding prefix or, failing that, from the host and port recorded with the request's
// extension. The redirect connect relies on the check for its address and port, while the proxy
// call takes them from its caller.
bool registered_prefix(KRNOWorkingSet* ws, const char* url, uint32_t length) {
  os_section_guard hold(KRNO_CS_WORKING_SET);
  // The whole prefix must agree, apart from letter case; the length test keeps a registration that
  // is merely longer or shorter from matching.
  for (const KRNOIsapiReference* r = ws->ws_extensions; r; r = r->Next)
    if (std::strlen(r->Redirect) == length && strnicmp(r->Redirect, url, length) == 0) return true;
  return false;
}

}  // namespace

extern "C" {

int TvkKrnoClientCheckRedirect(EXTENSION_CONTROL_BLOCK* ecb, uint32_t* address, uint32_t* port) {
  HTTPRequestPacket* request = ecb->ConnID;
  KRNOWorkingSet* ws = request->rq_ws;
  uint8_t bytes[4] = {0, 0, 0, 0};
  uint16_t named_port = 0;
  // The URL's own prefix first, then the extension's process. A prefix counts only when a
  // registered extension carries it: a URL never chooses where this server connects.
  uint32_t prefix_length = request->rq_url ? TvkKrnoSkipRedirect(request->rq_url, bytes, &named_port) : 0;
  if (prefix_length != 0 && named_port != 0 && !registered_prefix(ws, request->rq_url, prefix_length)) return 0;
  // A prefix without a usable port is treated like none, and the extension's own registration
  // decides.
  if (prefix_length == 0 || named_port == 0) {
    const KRNOIsapiReference* extension = request->rq_extension;
    if (extension == nullptr || extension->HostInetAddress[0] == '\0') return 0;
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "/Proxy/%s/%s/", extension->HostInetAddress, extension->HostInetPort);
    TvkKrnoStringCharSubstitution(prefix, '.', '_');
    if (TvkKrnoSkipRedirect(prefix, bytes, &named_port) == 0 || named_port == 0) return 0;
  }
  uint32_t found = 0;
  std::memcpy(&found, bytes, sizeof found);
  *address = found;
  *port = named_port;
  // 0 when the target is this very process, which keeps a request from being forwarded back to its
  // own port. Address and port are filled in even then.
  return found != ws->ws_address || named_port != ws_listen_port(ws) ? 1 : 0;
}

HTTPClientPacket* TvkKrnoRedirectConnect(EXTENSION_CONTROL_BLOCK* ecb) {
  uint32_t address = 0;
  uint32_t port = 0;
  if (!TvkKrnoClientCheckRedirect(ecb, &address, &port)) return nullptr;
  return TvkKrnoClientConnect(ecb->ConnID->rq_ws, nullptr, address, port);
}

int TvkKrnoProxy(HTTPRequestPacket* request, uint32_t address, uint32_t port, const char* line,
                 KRNOClientProgress progress, void* user, KRNOClientCompletion completion) {
  HTTPClientPacket* client = ClientOpen(request->rq_ws);
  client->progress = progress;
  client->user_object = user;
  // The state is set before each progress call, so the callback can tell an opened client from a
  // connected one.
  client->state = CLIENT_OPENED;
  if (progress) progress(client);
  client = TvkKrnoClientConnect(request->rq_ws, client, address, port);
  if (client == nullptr) return 0;
  client->state = CLIENT_CONNECTED;
  if (progress) progress(client);
  TvkKrnoSetupProxy(request, client, line, progress, user, completion);
  return 0;
}

}  // extern "C"

// The age is not consulted: matching directories go however recent they are.
void TvkKrnoAutoDeleteUsers(KRNOWorkingSet* ws, uint32_t) {
  std::filesystem::path cache = tvk::rooted(std::string(ws->ws_startup->sr_wbem_directory) + "/cache");
  std::error_code error;
  // With the error code, a cache directory that cannot be opened gives an empty loop instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(cache, error)) {
    std::string name = entry.path().filename().string();
    // Takes eight-character names such as "USER0001"; "USERS" and symbolic links are left alone.
    if (name.size() != 8 || name.compare(0, 4, "USER") != 0 || entry.is_symlink(error)) continue;
    std::filesystem::remove_all(entry.path(), error);
  }
}
