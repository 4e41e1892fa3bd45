// The Proxy extension: its registration record and the table of the URLs it answers.
#include "web/proxy/proxy.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "web/debug/debug.h"
#include "web/extension/registry.h"
#include "web/http/arguments.h"
#include "web/http/ecb.h"
#include "web/http/response.h"
#include "web/os/text.h"
#include "web/pool/strings.h"
#include "web/proxy/commands.h"
#include "web/proxy/forward.h"
#include "web/proxy/settings.h"
#include "web/proxy/status.h"
#include "web/records/request.h"
#include "web/security/login.h"

namespace {

// Answers the URLs of the Proxy extension and hands the rest to forwarding. A request enters at
// TvkKrnoGenericProxyServer, which looks the URL up in the commands table and runs the row's
// function on a proxy_call, or calls proxy_forward when no row matches. Commands steer what
// follows through that call: one that answers itself clears the page, and a page still set after a
// successful result goes to the page engine. proxy_prepare builds the registration record that
// points to these entry points.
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
  // Room for two rows, matching the DescriptionCount of 2 that proxy_prepare sets; change both
  // together. The texts are copied into the working set, so content need not outlive the call.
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
  // Decoding works in place on a copy, so the caller's query stays as it was. The string object
  // keeps its old size when the text gets shorter, which is why the code below reads it through
  // c_str() up to the terminator.
  TvkKrnoTranslateEcbString(arguments.data(), "+");
  if (std::strncmp(arguments.c_str(), "Name=", 5) != 0) return false;
  std::string name = arguments.c_str() + 5;
  TvkKrnoTranslateEcbString(name.data(), nullptr);
  return std::strcmp(name.c_str(), request->rq_ws->ws_startup->sr_server_name) == 0;
}

// The answer to a login: 200 when the session's user is the one the request names, 406 when
// the answer came from another process (the login went there), 400 otherwise.
int login_status(HTTPRequestPacket* request) {
  const char* named = request->rq_wbem_user;
  const auto* session = static_cast<const HttpSession*>(request->rq_session);
  if (named == nullptr || session == nullptr || stricmp(named, session->user_name) != 0) return 400;
  return (request->rq_answer_flags & 0x1) ? 406 : 200;
}

// The server's own pages: the login, options and device pages apply their arguments first.
void settings_page(proxy_call& call, const char* page) {
  std::string redirect;
  // A result other than HSE_STATUS_SUCCESS keeps the entry point from serving the page set on the
  // next line.
  call.result = SetObjectWorkingSet(call.ecb, &redirect);
  call.page = std::string(call.ecb->ConnID->rq_extension->UrlBase) + page;
}

void logout(proxy_call& call) {
  TvkKrnoLogoutUser(call.request);
  call.page = std::string(call.request->rq_extension->UrlBase) + "/default.htm";
}

void login_response(proxy_call& call) {
  proxy_respond(call, login_status(call.request), "<P><B><!=LoginToServer>Login to HTTP Server<!/LoginToServer></B>");
}

void registration(proxy_call& call) {
  // Another server process of this host announces itself: only its own addresses may.
  if (!proxy_from_this_host(call)) return;
  ServerSupportFunction(call.request, HSE_REQ_ISAPI_REGISTRATION, nullptr, nullptr, nullptr);
  proxy_respond(call, 200, "");
}

void active_discovery(proxy_call& call) {
  if (DebugCategory(DEBUG_BASIC))
    DebugOutput("TvkKrnoGenericProxyServer[%d]: ActiveDiscovery\n%s\n", call.request->rq_connection,
                proxy_arguments(call).c_str());
  proxy_respond(call, 200, "");
}

void version(proxy_call& call) { proxy_respond(call, 200, ""); }

// The answer is in the status: 200 for this server's name, 404 for another name or a query without
// "Name=". The debug line prints "==" or "!=" to match.
void verify(proxy_call& call) {
  bool same = names_this_server(call.request, call.ecb->lpszQueryString);
  if (DebugCategory(DEBUG_CONFIGURATION))
    DebugOutput("TvkKrnoGenericProxyServer[%d]: %s %c= %s\n", call.request->rq_connection,
                call.request->rq_ws->ws_startup->sr_server_name, same ? '=' : '!',
                call.ecb->lpszQueryString ? call.ecb->lpszQueryString : "");
  proxy_respond(call, same ? 200 : 404, "");
}

// A management server registers (or leaves): only from this host, like the other commands
// of the processes.
void register_krna(proxy_call& call, const char* what) {
  if (!proxy_from_this_host(call)) return;
  uint32_t address = 0;
  // The number serves the debug line alone. ntohl puts the first byte in front: bytes 1, 2, 3, 4
  // are logged as 01020304.
  std::memcpy(&address, call.request->rq_peer_address, sizeof address);
  if (DebugCategory(DEBUG_DISCOVERY))
    DebugOutput("TvkKrnoGenericProxyServer[%d]: %s '%08X'\n", call.request->rq_connection, what, ntohl(address));
  SetObjectWorkingSet(call.ecb, nullptr);
  proxy_respond(call, 200, "");
}

void status_report(proxy_call& call) {
  std::string arguments = proxy_arguments(call);
  // The reports write their own answer, so the page is cleared to keep the entry point from
  // sending it as well. Only the beginning is compared, with case: "Type=summary&x=1" still gives
  // the summary, and other or no arguments get an empty 200.
  call.page.clear();
  if (arguments.compare(0, 12, "Type=summary") == 0)
    SendStatusReportResponse(call.ecb);
  else if (arguments.compare(0, 11, "Type=detail") == 0)
    SendStatusReportDetailResponse(call.ecb);
  else
    proxy_respond(call, 200, "");
}

struct command {
  const char* url;
  bool prefix;  // the URL begins with it (the rest names an extension)
  void (*run)(proxy_call& call);
};

// The first matching row wins, so a new prefix row must stand after any longer URL that begins
// with it. The lambdas capture nothing, which lets them convert to the plain function pointer in
// run.
const command commands[] = {
    {"/tvklogin.htm", false, [](proxy_call& c) { settings_page(c, "/tvklogin.htm"); }},
    {"/tvkopts.htm", false, [](proxy_call& c) { settings_page(c, "/tvkopts.htm"); }},
    {"/tvkdev.htm", false, [](proxy_call& c) { settings_page(c, "/tvkdev.htm"); }},
    {"/tvklogout.htm", false, logout},
    {"/Proxy/LoginResponse", false, login_response},
    {"/Proxy/Reconnect", false, proxy_reconnect},
    {"/Proxy/ShutdownHttp", false, proxy_shutdown_http},
    {"/Proxy/ShutdownProxy", false, proxy_shutdown_proxy},
    {"/Proxy/Registration", false, registration},
    {"/ActiveDiscovery", false, active_discovery},
    {"/Proxy/Version", false, version},
    {"/Proxy/Verify", false, verify},
    {"/Proxy/RegisterKRNA", false, [](proxy_call& c) { register_krna(c, "RegisterKRNA"); }},
    {"/Proxy/UnRegisterKRNA", false, [](proxy_call& c) { register_krna(c, "UnRegisterKRNA"); }},
    {"/Proxy/XEStatusReport", false, [](proxy_call& c) {
       c.page.clear();
       SendStatusReportDetailResponse(c.ecb);
     }},
    {"/Proxy/StatusReport", false, status_report},
    {"/Proxy/TranslateTag", true, proxy_translate_tag},
    {"/Proxy/LookupTag", true, proxy_lookup_tag},
    {"/Proxy/Upload", false, proxy_upload},
    {"/Proxy/Debug", false, proxy_debug_page},
    {"/Proxy/Purge", false, proxy_purge},
};

const command* find_command(const char* url) {
  for (const command& row : commands) {
    size_t length = std::strlen(row.url);
    // "/proxy/lookuptagABC" selects the LookupTag row by its first 16 characters, while
    // "/Proxy/Versions" matches nothing, because a row without prefix needs the whole URL. Case is
    // ignored in both comparisons.
    if (row.prefix ? strnicmp(url, row.url, static_cast<uint32_t>(length)) == 0 : stricmp(url, row.url) == 0)
      return &row;
  }
  return nullptr;
}

}  // namespace

// The result is the table's own text, valid for the life of the program and in the table's
// spelling: "/proxy/DEBUG" gives "/Proxy/Debug".
const char* proxy_command(const char* url) {
  const command* row = url ? find_command(url) : nullptr;
  return row ? row->url : nullptr;
}

namespace {

// Both calls are null until proxy_set_server_calls replaces the whole set, so users of
// proxy_server() must check before calling.
proxy_server_calls server_calls{.is_active = nullptr, .configure_discovery = nullptr};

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
  HTTPRequestPacket* request = ecb ? ecb->ConnID : nullptr;
  const char* url = ecb ? ecb->lpszPathInfo : nullptr;
  if (request == nullptr || url == nullptr || url[0] == '\0') return HSE_STATUS_SUCCESS;
  if (DebugCategory(DEBUG_ISAPI | DEBUG_FORM))
    DebugOutput("TvkKrnoGenericProxyServer[%d]: '%s'\n", request->rq_connection, url);
  // The page starts as the translated path, so a command that leaves it alone ends with that page
  // being served. A null path gives an empty page, and then none is sent.
  proxy_call call{.ecb = ecb, .request = request, .page = ecb->lpszPathTranslated ? ecb->lpszPathTranslated : ""};
  const command* row = find_command(url);
  if (row != nullptr) {
    row->run(call);
  } else if (strnicmp(url, "http://", 7) == 0) {
    // An absolute URL that no row matched is refused here, before the forwarding and the page
    // step.
    return HSE_STATUS_ERROR;
  } else {
    call.forwarded = proxy_forward(ecb);
  }
  // A local page of the Proxy's URL space, the home page included: produced by the page
  // engine from its template.
  if (call.result == HSE_STATUS_SUCCESS && !call.forwarded && !call.page.empty()) {
    // This step is skipped after a command's error, after a forwarded request and for a cleared
    // page, so that a finished answer is not followed by a page. The size leaves out the
    // terminator.
    auto size = static_cast<uint32_t>(call.page.size());
    ServerSupportFunction(request, HSE_REQ_SEND_GENERIC_FORM, nullptr, &size, call.page.data());
  }
  return call.result;
}

int TvkKrnoGenericProxyServerTermination(uint32_t) { return 1; }

}  // extern "C"

void proxy_set_server_calls(const proxy_server_calls& calls) { server_calls = calls; }
const proxy_server_calls& proxy_server() { return server_calls; }

void proxy_prepare(KRNOWorkingSet* ws, KRNOIsapiReference* reference) {
  *reference = KRNOIsapiReference{};
  reference->Size = sizeof(KRNOIsapiReference);
  std::snprintf(reference->Name, sizeof reference->Name, "/");
  std::snprintf(reference->UrlBase, sizeof reference->UrlBase, "%s", ws->ws_startup->sr_extension_base);
  reference->DescriptionCount = 2;
  reference->Description =
      messages(ws, "<A HREF=\"/\"><!=HomePage=tvkpdmsg>Torvek HTTP Server<!/HomePage></A>");
  constexpr size_t count = std::size(proxy_properties);
  // The count is one more than the table: four properties give 5, and the loop fills rows 0 to 3.
  // A new entry in proxy_properties is picked up without a change here.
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
