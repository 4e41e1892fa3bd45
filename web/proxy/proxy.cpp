// The Proxy extension.
// INCOMPLETE: of its commands only "/Proxy/Verify", "/Proxy/Registration" (only from this
// host's own addresses), "/Proxy/LoginResponse" and "/tvklogout.htm" are answered; another
// server process's extension gets 502, and every other URL is served as the local page the
// URL maps to, through the page engine (forwarding to other server processes, the login
// page's arguments, upload, purge, status reports, tag lookups for other processes and
// shutdown are not built yet).
#include "web/proxy/proxy.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "web/extension/registry.h"
#include "web/http/ecb.h"
#include "web/http/response.h"
#include "web/os/text.h"
#include "web/pool/strings.h"
#include "web/records/request.h"
#include "web/security/login.h"

namespace {

constexpr uint32_t PROXY_VERSION = 0x835C0000;

struct property_row {
  const char* name;
  const char* description;
};

constexpr property_row proxy_properties[] = {
    {.name = "Shutdown",
     .description = "<!=Shutdown=tvkpdmsg>Allow Shutdown of the local HTTP Server<!/Shutdown>"},
    {.name = "Upload",
     .description = "<!=Upload=tvkpdmsg>Allow file upload to the local HTTP Server<!/Upload>"},
    {.name = "Debug",
     .description = "<!=Debug=tvkpdmsg>Allow debug bootstrap of the local HTTP Server<!/Debug>"},
    {.name = "Purge",
     .description =
         "<!=Purge=tvkpdmsg>Allow purge of information from the local HTTP Server cache<!/Purge>"},
};

constexpr uint32_t READ_LEVEL = 2;
constexpr uint32_t WRITE_LEVEL = 4;

KRNOMessage* messages(KRNOWorkingSet* ws, const char* content) {
  auto* rows = static_cast<KRNOMessage*>(ws_alloc(ws, 2 * sizeof(KRNOMessage)));
  rows[0].Size = sizeof(KRNOMessage);
  rows[0].Language = ws_strdup(ws, "ENG");
  rows[0].Content = ws_strdup(ws, content);
  return rows;
}

// "Name=" and this server's name. The name comes form-encoded (TvkKrnoTranslateString,
// whose '&' and '=' survive the arguments' decoding): the arguments are decoded, then the
// name once more.
bool names_this_server(const HTTPRequestPacket* request, const char* query) {
  std::string arguments = query ? query : "";
  TvkKrnoTranslateEcbString(arguments.data(), "+");
  if (std::strncmp(arguments.c_str(), "Name=", 5) != 0) return false;
  std::string name = arguments.c_str() + 5;
  TvkKrnoTranslateEcbString(name.data(), nullptr);
  return std::strcmp(name.c_str(), request->rq_ws->ws_startup->sr_server_name) == 0;
}

// The request's extension belongs to another server process of the host: one whose port is
// not this server's (a removed process's carries "-1").
bool in_another_process(const HTTPRequestPacket* request) {
  const KRNOIsapiReference* extension = request->rq_extension;
  if (extension == nullptr) return false;
  return std::strtoul(extension->HostInetPort, nullptr, 10) != ws_listen_port(request->rq_ws);
}

// The answer to a login: 200 when the session's user is the one the request names, 406 when
// the answer came from another process (the login went there), 400 otherwise.
int login_status(HTTPRequestPacket* request) {
  const char* named = request->rq_wbem_user;
  const auto* session = static_cast<const HttpSession*>(request->rq_session);
  if (named == nullptr || session == nullptr || stricmp(named, session->user_name) != 0) return 400;
  return (request->rq_answer_flags & 0x1) ? 406 : 200;
}

// Requests for the extensions of other server processes are this extension's to forward.
[[maybe_unused]] const bool forwarder_installed = (registry_set_forwarder(TvkKrnoGenericProxyServer), true);

}  // namespace

extern "C" {

int TvkKrnoGenericProxyServerVersion(HSE_VERSION_INFO* version) {
  if (version == nullptr) return 1;
  version->dwExtensionVersion = PROXY_VERSION;
  std::snprintf(version->lpszExtensionDesc, sizeof version->lpszExtensionDesc,
                "Torvek HTTP Server %d.%d.%d%s", KRNO_VERSION_MAJOR, KRNO_VERSION_MINOR,
                KRNO_VERSION_BUILD, "");
  return 1;
}

uint32_t TvkKrnoGenericProxyServer(EXTENSION_CONTROL_BLOCK* ecb) {
  HTTPRequestPacket* request = ecb->ConnID;
  const char* url = ecb->lpszPathInfo;
  if (request == nullptr || url == nullptr || url[0] == '\0') return HSE_STATUS_SUCCESS;
  if (stricmp(url, "/Proxy/Verify") == 0) {
    http_send_page(request, names_this_server(request, ecb->lpszQueryString) ? 200 : 404, "");
    return HSE_STATUS_SUCCESS;
  }
  if (stricmp(url, "/Proxy/Registration") == 0) {
    // Another server process of this host announces itself: only its own addresses may.
    if (!TvkKrnoIsHostAddress(request)) {
      http_send_page(request, 403, "");
      return HSE_STATUS_SUCCESS;
    }
    ServerSupportFunction(request, HSE_REQ_ISAPI_REGISTRATION, nullptr, nullptr, nullptr);
    http_send_page(request, 200, "");
    return HSE_STATUS_SUCCESS;
  }
  if (stricmp(url, "/Proxy/LoginResponse") == 0) {
    http_send_page(request, login_status(request), "<P><B><!=LoginToServer>Login to HTTP Server<!/LoginToServer></B>");
    return HSE_STATUS_SUCCESS;
  }
  if (stricmp(url, "/tvklogout.htm") == 0) {
    TvkKrnoLogoutUser(request);
    std::string page = std::string(request->rq_extension->UrlBase) + "/default.htm";
    auto size = static_cast<uint32_t>(page.size());
    ServerSupportFunction(request, HSE_REQ_SEND_GENERIC_FORM, nullptr, &size, page.data());
    return HSE_STATUS_SUCCESS;
  }
  if (strnicmp(url, "http://", 7) == 0) return HSE_STATUS_ERROR;
  // INCOMPLETE (forwarding: proxy extension): another process's extension cannot be reached
  // yet; the answer says so instead of serving a local page in its place.
  if (in_another_process(request)) {
    http_send_page(request, 502, "");
    return HSE_STATUS_SUCCESS;
  }
  // The local page: the file the URL mapped to, sent as a form so that a template of it is
  // produced by the page engine.
  uint32_t size = 0;
  ServerSupportFunction(request, HSE_REQ_SEND_GENERIC_FORM, nullptr, &size, nullptr);
  return HSE_STATUS_SUCCESS;
}

int TvkKrnoGenericProxyServerTermination(uint32_t) { return 1; }

}  // extern "C"

void proxy_prepare(KRNOWorkingSet* ws, KRNOIsapiReference* reference) {
  *reference = KRNOIsapiReference{};
  reference->Size = sizeof(KRNOIsapiReference);
  std::snprintf(reference->Name, sizeof reference->Name, "/");
  std::snprintf(reference->UrlBase, sizeof reference->UrlBase, "%s", ws->ws_startup->sr_extension_base);
  reference->DescriptionCount = 2;
  reference->Description =
      messages(ws, "<A HREF=\"/\"><!=HomePage=tvkpdmsg>Torvek HTTP Server<!/HomePage></A>");
  constexpr size_t count = std::size(proxy_properties);
  reference->PropertiesCount = count + 1;
  reference->Properties = static_cast<KRNOPropertyList*>(
      ws_alloc(ws, (count + 1) * sizeof(KRNOPropertyList)));
  for (size_t i = 0; i < count; ++i) {
    KRNOPropertyList& row = reference->Properties[i];
    row.Size = sizeof(KRNOPropertyList);
    row.Name = ws_strdup(ws, proxy_properties[i].name);
    row.DescriptionCount = 2;
    row.Description = messages(ws, proxy_properties[i].description);
    row.ReadAccess = READ_LEVEL;
    row.WriteAccess = WRITE_LEVEL;
  }
  reference->GetExtensionVersion = TvkKrnoGenericProxyServerVersion;
  reference->HttpExtensionProc = TvkKrnoGenericProxyServer;
  reference->TerminateExtension = TvkKrnoGenericProxyServerTermination;
}
