// Login-exempt URLs and local access.
#include "web/security/login.h"

#include <cstring>
#include <iterator>
#include <string_view>

#include "web/config/options.h"
#include "web/debug/debug.h"
#include "web/os/text.h"
#include "web/os/thread.h"

namespace {

// Answers three yes-or-no questions about a request, each as 1 or 0. The URL test runs through
// this fixed table first and turns to the working set's own list only when nothing here matched,
// so the working-set section is taken only then. Both address tests compare the peer's four IPv4
// bytes with loopback and then share one walk over the host entry's addresses.
constexpr const char* login_urls[] = {
    "/proxy/registration", "/proxy/registerkrna", "/proxy/Unregisterkrna", "/proxy/statusreport",
    "/proxy/loginresponse", "/proxy/version",     "/proxy/reconnect",      "/proxy/verify",
    "/proxy/lookuptag",    "/proxy/translatetag", "/activediscovery",      "/tvklogin.htm",
    "/tvklogin.jar",       "/webzol.gif",         "/tvklogo.gif",
};
static_assert(std::size(login_urls) == 15);

// The prefix may be an entry inside the login URL list: only its own characters are read.
bool begins(const char* url, std::string_view prefix) {
  // An empty prefix would match every URL, so it is refused. The length test keeps a shorter URL
  // from being compared past its end.
  return !prefix.empty() && std::strlen(url) >= prefix.size() &&
         strnicmp(url, prefix.data(), static_cast<uint32_t>(prefix.size())) == 0;
}

// The port this process was configured for: the preferred port of its start-up record, or
// the well-known port.
uint32_t configured_port(const KRNOWorkingSet* ws) {
  // A missing start-up record and a preferred port of 0 both lead to the well-known port.
  uint32_t preferred = ws->ws_startup ? ws->ws_startup->sr_preferred_port : 0;
  return preferred ? preferred : WELL_KNOWN_PORT;
}

bool one_of_host_addresses(const KRNOWorkingSet* ws, const uint8_t* peer) {
  const hostent* entry = ws->ws_host_entry;
  // The address array ends with a null pointer. A missing host entry or array gives no match.
  for (int i = 0; entry && entry->h_addr_list && entry->h_addr_list[i]; ++i)
    if (std::memcmp(entry->h_addr_list[i], peer, 4) == 0) return true;
  return false;
}

}  // namespace

extern "C" {

int TvkKrnoIsLoginUrl(HTTPRequestPacket* request) {
  const char* url = request->rq_url ? request->rq_url : "";
  bool valid = false;
  for (const char* prefix : login_urls) valid = valid || begins(url, prefix);
  if (!valid) {
    KRNOWorkingSet* ws = request->rq_ws;
    // The view below points straight into the working set's text without copying it, so the
    // section stays held until the loop ends.
    os_section_guard hold(KRNO_CS_WORKING_SET);
    std::string_view list = ws->ws_login_urls ? ws->ws_login_urls : "";
    while (!valid && !list.empty()) {
      size_t end = list.find(';');
      valid = begins(url, list.substr(0, end));
      // "/a;;/b" is tried as "/a", then an empty entry that matches nothing, then "/b". Without a
      // further semicolon the list becomes empty, which ends the loop.
      list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    }
  }
  if (DebugCategory(DEBUG_SECURITY))
    DebugOutput("TvkKrnoIsLoginUrl[%d]: %s %s\n", request->rq_connection, url, valid ? "valid" : "invalid");
  return valid ? 1 : 0;
}

int TvkKrnoIsLocalAccess(HTTPRequestPacket* request) {
  KRNOWorkingSet* ws = request->rq_ws;
  if (!ws_test(ws, OPTION_LOCAL_SECURITY_ACCESS)) return 0;
  if (request->rq_request_flags & REQUEST_FILE_REDIRECT) return 0;
  if (ws_port_word(ws) != configured_port(ws)) return 0;
  const uint8_t* peer = request->rq_peer_address;
  if (peer[0] == 127 && peer[1] == 0 && peer[2] == 0 && peer[3] == 1) return 1;
  return one_of_host_addresses(ws, peer) ? 1 : 0;
}

int TvkKrnoIsHostAddress(HTTPRequestPacket* request) {
  const uint8_t* peer = request->rq_peer_address;
  return peer[0] == 127 || one_of_host_addresses(request->rq_ws, peer) ? 1 : 0;
}

}  // extern "C"
