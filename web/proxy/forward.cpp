// Forwarding to another server process and the relay of its answer.
#include "web/proxy/forward.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/fs.h"
#include "web/client/forward.h"
#include "web/debug/debug.h"
#include "web/http/dispatch.h"
#include "web/http/ecb.h"
#include "web/http/respond.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/pool/strings.h"
#include "web/security/session.h"

namespace {

// Passes a request on to another server process through an HTTP client and writes that process's
// answer back to the browser. Control runs from proxy_forward, which finds the owner and connects,
// through proxy_relay, which picks the hook for the answer, to TvkKrnoSetupProxy, which sends the
// line, headers and body. A hook gets the client alone and reaches the browser through
// client->relayed, so that field must be set before the request is sent.
bool categories(uint32_t mask) { return DebugCategory(mask) != 0; }

// Headers only this library may set on a forwarded request: a client's own would pass for
// the library's word on who the user is or what the answer may do.
bool library_header(const char* name) {
  // Case is ignored, and the first test covers just the 12 characters of the prefix:
  // "torvek-wbem-username" is held back, while "File-Redirect-2" passes because the second name
  // must match whole.
  return strnicmp(name, "Torvek-WBEM-", 12) == 0 || stricmp(name, "File-Redirect") == 0;
}

// The user of the request's session and its values for the proxy token.
struct session_values {
  bool found = false;
  std::string user;
  uint32_t sequence = 0;
  uint32_t reserved = 0;
};

session_values session_of(const HTTPRequestPacket* request) {
  session_values values;
  // The values are copied while the section is held, since the session may change once it is
  // released; callers work on the copy and need no lock. Without a session, found stays false and
  // the other values stay empty or 0.
  os_section_guard hold(KRNO_CS_SESSIONS);
  if (const auto* session = static_cast<const HttpSession*>(request->rq_session)) {
    values.found = true;
    values.user = session->user_name;
    values.sequence = session->sequence;
    values.reserved = session->reserved;
  }
  return values;
}

void write_client(EXTENSION_CONTROL_BLOCK* ecb, const char* data, size_t length) {
  if (length == 0) return;
  auto count = static_cast<uint32_t>(length);
  ecb->WriteClient(ecb->ConnID, const_cast<char*>(data), &count, 0);
}

// A header's value as a table keeps it, after the colon with its blanks: the value alone.
const char* header_value(const char* value) {
  // The result points into the text passed in and lives no longer than it. A value of blanks alone
  // gives an empty string, which RedirectProcess uses to drop the header.
  const char* p = value;
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

void not_responding(EXTENSION_CONTROL_BLOCK* ecb) {
  HTTPRequestPacket* request = ecb->ConnID;
  if (categories(DEBUG_ISAPI | DEBUG_BASIC))
    DebugOutput("TvkKrnoGenericProxyServer[%d]: connection offline\n", request->rq_connection);
  ecb->dwHttpStatusCode = 503;
  std::string url = os_escape_html(request->rq_url ? request->rq_url : "");
  std::string page = "<B>" + url +
                     "</B> <!=NotResponding>is not responding.<!/NotResponding> <!=TryAgain>Try again "
                     "later.<!/TryAgain>";
  SendSimpleResponse(ecb, nullptr, page.c_str());
}

// The client's forwarding sends requests through this copier.
[[maybe_unused]] const bool setup_installed = (client_set_proxy_setup(TvkKrnoSetupProxy), true);

}  // namespace

extern "C" {

void TvkKrnoSetupProxy(HTTPRequestPacket* request, HTTPClientPacket* client, const char* line,
                       KRNOClientProgress progress, void* user, KRNOClientCompletion hook) {
  // Each remainder keeps a part within its digits, so the text is ten digits and fits the buffer:
  // version 2.14.7 with final 1 becomes "0020140071".
  char version[16];
  std::snprintf(version, sizeof version, "%03d%03d%03d%01d", KRNO_VERSION_MAJOR % 1000, KRNO_VERSION_MINOR % 1000,
                KRNO_VERSION_BUILD % 1000, KRNO_VERSION_FINAL % 10);
  if (categories(DEBUG_ISAPI | DEBUG_BASIC))
    DebugOutput("TvkKrnoSetupProxy[%d->%d]: redirect '%s'\n", request->rq_connection, client->socket,
                line ? line : "");
  if (progress) client->progress = progress;
  if (user) client->user_object = user;
  TvkKrnoClientOpenRequest(client, nullptr, nullptr, line, CLIENT_NO_THREAD, hook);
  // RedirectProcess and OptionsStarRedirector return at once when relayed is null, so it is set
  // between opening the request and sending it.
  client->relayed = request->rq_ecb;
  // The browser's headers go in without its own Torvek-WBEM-* and File-Redirect ones, so the user
  // name and File-Redirect added below carry only what this process says.
  CopySymbolTable(client, request);
  session_values session = session_of(request);
  if (session.found) TvkKrnoClientAddHeader(client, "Torvek-WBEM-UserName", session.user.c_str(), nullptr);
  TvkKrnoClientAddHeader(client, "File-Redirect", "Allowed", nullptr);
  TvkKrnoClientAddHeader(client, "Torvek-HTTPServerVersion", version, nullptr);
  // A spooled body is sent from its file; otherwise it comes from the buffer, with length 0 when
  // there is no buffer, whatever rq_available says.
  if (request->rq_spool_path != nullptr)
    TvkKrnoClientSendRequest(client, nullptr, 0, request->rq_spool_path);
  else
    TvkKrnoClientSendRequest(client, request->rq_body_buffer, request->rq_body_buffer ? request->rq_available : 0,
                             nullptr);
  TvkKrnoClientFreeResources(client);
}

void CopySymbolTable(HTTPClientPacket* client, HTTPRequestPacket* request) {
  session_values session = session_of(request);
  for (const HTTPHeaderSymbols* h = request->rq_headers; h; h = h->next) {
    if (h->name == nullptr || h->value == nullptr || h->name[0] == '\0' || library_header(h->name)) continue;
    const char* value = header_value(h->value);
    if (std::strlen(h->name) == 6 && stricmp(h->name, "Cookie") == 0) {
      // The token is made from the cookie and the session's copied values; without a session the
      // digest is null and both numbers are 0. If no token comes back, the cookie's value goes out
      // as it came.
      const char* digest = session.found ? TvkKrnoGetPasswordHash(request, session.user.c_str()) : nullptr;
      char* token = TvkKrnoCreateProxyToken(value, digest, session.sequence, session.reserved,
                                            &request->rq_ws->ws_root, &request->rq_group);
      if (token) value = token;
    }
    // Added as they came, in their order: one header's name may begin another's.
    client->request_headers.push_back({h->name, value});
  }
}

void RedirectProcess(HTTPClientPacket* client) {
  EXTENSION_CONTROL_BLOCK* ecb = client->relayed;
  if (ecb == nullptr || client->status_line.empty()) return;
  HTTPRequestPacket* request = ecb->ConnID;
  if (categories(DEBUG_ISAPI | DEBUG_BASIC | DEBUG_CLIENT))
    DebugOutput("RedirectProcess[%d]: '%s'\n", request->rq_connection, client->status_line.c_str());
  std::string head = client->status_line + "\r\n";
  for (const client_header& h : client->answer_headers)
    if (!h.name.empty() && *header_value(h.value.c_str()) != '\0') head += h.name + ": " + header_value(h.value.c_str()) + "\r\n";
  head += "\r\n";
  write_client(ecb, head.data(), head.size());
  int fd = client->cache_file.empty() ? -1 : tvk::fs_open(client->cache_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    std::string piece(static_cast<size_t>(client->body_buffer_size > 0 ? client->body_buffer_size : 4096), '\0');
    int64_t left = client->bytes_cached;
    while (left > 0) {
      // Reading stops at bytes_cached even if the file is longer: 10000 bytes with a 4096-byte
      // buffer are read as 4096, 4096 and 1808 when each read fills its piece.
      ssize_t n = ::read(fd, piece.data(), static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(piece.size()))));
      if (n <= 0) break;
      if (categories(DEBUG_CLIENT)) DebugHexDump("RedirectProcess", piece.data(), static_cast<int>(n));
      write_client(ecb, piece.data(), static_cast<size_t>(n));
      left -= n;
    }
    ::close(fd);
  }
  if (request->rq_method == HTTP_OPTIONS) request->rq_answer_flags |= ANSWER_RELAYED;
}

void NullRedirector(HTTPClientPacket*) {}

void OptionsStarRedirector(HTTPClientPacket* client) {
  EXTENSION_CONTROL_BLOCK* ecb = client->relayed;
  if (ecb == nullptr) return;
  HTTPRequestPacket* request = ecb->ConnID;
  // Nothing is written to the browser here: the headers are gathered in a new table and merged
  // into the request's own answer.
  HTTPHeaderSymbols* answer = nullptr;
  for (const client_header& h : client->answer_headers)
    TvkKrnoAddHeaderToTable(request->rq_connection, &request->rq_ws->ws_root, &request->rq_group, &answer,
                            h.name.c_str(), header_value(h.value.c_str()));
  TvkKrnoAddClientExtensionHeaders(answer, request);
}

}  // extern "C"

void proxy_relay(HTTPRequestPacket* request, HTTPClientPacket* client) {
  // Only the exact URL "*" takes the merging hook; OPTIONS on any other URL is relayed like the
  // other methods.
  bool options_star = request->rq_method == HTTP_OPTIONS && request->rq_url && std::strcmp(request->rq_url, "*") == 0;
  TvkKrnoSetupProxy(request, client, request->rq_request_line, nullptr, nullptr,
                    options_star ? OptionsStarRedirector : RedirectProcess);
}

bool proxy_forward(EXTENSION_CONTROL_BLOCK* ecb) {
  HTTPRequestPacket* request = ecb->ConnID;
  uint32_t address = 0;
  uint32_t port = 0;
  // One check: a local page, the common case, is not looked up twice.
  if (TvkKrnoClientCheckRedirect(ecb, &address, &port)) {
    if (HTTPClientPacket* client = client_redirect_connect(ecb, address, port)) proxy_relay(request, client);
    else not_responding(ecb);
    // Both branches count as handled: after the 503 the caller must not serve a local page on top
    // of it.
    return true;
  }
  if (categories(DEBUG_ISAPI))
    DebugOutput("TvkKrnoGenericProxyServer[%d]: local connection\n", request->rq_connection);
  return false;
}
