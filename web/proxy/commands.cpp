// The Proxy's commands: reconnect, shutdown, upload, the debug page, purge, and the tag
// look-ups and translations it answers for other processes.
#include "web/proxy/commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "web/config/cachefiles.h"
#include "web/debug/debug.h"
#include "web/http/arguments.h"
#include "web/http/respond.h"
#include "web/http/response.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/proxy/forward.h"
#include "web/security/login.h"
#include "web/security/usercaches.h"

namespace {

// Carries out the Proxy's commands on a proxy_call. Handlers that need permission ask proxy_may or
// proxy_from_this_host first, then act and answer through proxy_respond. What the caller has to do
// afterwards, such as reconnect, shut down or ask for a login, is left in call.result. Tag
// look-ups and translations first find the extension's port in the working set: an extension of
// this process is answered here, one on another port is forwarded there. The working set's lists
// are walked only while its critical section is held.
constexpr size_t LOOKUP_LIMIT = 512;    // arguments of a look-up or translation
// The name must be shorter than this, so 258 characters is the longest accepted.
constexpr size_t PURGE_NAME_LIMIT = 259;  // an extension name to purge
// Both bits must be granted; rights of 1 or 2 alone are refused.
constexpr uint32_t READ_WRITE = 0x3;

int number(const HTTPRequestPacket* request) { return request->rq_connection; }

bool trace(uint32_t mask) { return DebugCategory(mask) != 0; }

// An extension's name with '/' for every backslash, for comparing.
std::string slashed(const char* name) {
  // Works on a copy, so the registered name keeps its own spelling; null becomes an empty name.
  std::string text = name ? name : "";
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

// The part of the URL after the command: the extension's name.
const char* after(const proxy_call& call, const char* command) {
  // The path must start with the command. The name keeps its leading slash:
  // "/Proxy/LookupTag/a/b.dll" gives "/a/b.dll". The result points into the request's path and is
  // not a copy.
  return call.ecb->lpszPathInfo + std::strlen(command);
}

// The registered extension of the name and its port; false when none is.
bool registered(KRNOWorkingSet* ws, const std::string& name, uint32_t* port, KRNOIsapiReference** found) {
  // Case and the direction of slashes do not count, so "\A\b.dll" finds "/a/b.dll". The first
  // match wins, and the port is left untouched when there is none.
  std::string wanted = slashed(name.c_str());
  os_section_guard hold(KRNO_CS_WORKING_SET);
  for (KRNOIsapiReference* r = ws->ws_extensions; r; r = r->Next) {
    if (stricmp(slashed(r->Name).c_str(), wanted.c_str()) != 0) continue;
    *port = static_cast<uint32_t>(std::strtoul(r->HostInetPort, nullptr, 10));
    if (found) *found = r;
    return true;
  }
  return false;
}

// The tags the extension exported, or null.
const KRNOHtmlTags* exported_table(KRNOWorkingSet* ws, const std::string& name) {
  // Names are matched by the same rule as in registered, so a name found there is found here under
  // the same spelling.
  os_section_guard hold(KRNO_CS_WORKING_SET);
  for (const krno_exported* e = ws->ws_exported_tags; e; e = e->ex_next)
    if (stricmp(slashed(e->ex_name).c_str(), slashed(name.c_str()).c_str()) == 0) return e->ex_table;
  return nullptr;
}

// Request text inside a tag: what would end the tag or open another is written as text.
std::string tag_argument(const std::string& text) {
  // Only the angle brackets change: "a<b" becomes "a&lt;b", while '&' and quotes pass through.
  std::string out;
  for (char c : text) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

// Forwards the command to the process on the port; 503 when it does not answer.
void forward_to_port(proxy_call& call, uint32_t port) {
  // The call is marked as forwarded before the connection is tried, so the mark also stands when
  // the answer is a 503 from here.
  call.page.clear();
  call.forwarded = true;
  HTTPClientPacket* client = TvkKrnoClientConnect(call.request->rq_ws, nullptr, 0, port);
  if (client != nullptr) {
    // From here the answer comes from the other process, so nothing more is sent.
    proxy_relay(call.request, client);
    return;
  }
  proxy_respond(call, 503, "");
}

// Only registered extensions have cached files to purge: any other name is refused before
// it comes near a path.
bool purgeable(KRNOWorkingSet* ws, const std::string& name) {
  // The cheap tests on the name come first, and the list is searched only for a name that passes
  // them. The port is wanted by registered but plays no part in the answer.
  uint32_t port = 0;
  return !name.empty() && name.size() < PURGE_NAME_LIMIT && name != "/" && registered(ws, name, &port, nullptr);
}

}  // namespace

// The script compares the value put in place of the security tag with "ReadWrite" and writes the
// upload form only when they are equal. That merely decides what is shown: proxy_upload asks for
// its own right when the form arrives.
const char* const ProxyDebugPage =
    "<p>\r\n<SCRIPT LANGUAGE=\"JavaScript\">\r\n<!-- hide the script\r\n"
    "if(\"<!.StringCheckSecurity=Debug>\" == \"ReadWrite\")\r\n{\r\n"
    " document.writeln(\"<table border=0 width=100%>\");\r\n"
    " document.writeln(\"<tr>\");\r\n"
    " document.writeln(\" <td width=100% bgcolor=#006699>\");\r\n"
    " document.writeln(\"  <font color=#FFFFFF size=4 face=Arial>\");\r\n"
    " document.writeln(\"   <b>\");\r\n"
    " document.writeln(\"    <!=UploadTitle>Upload File to Homepage<!/UploadTitle>\");\r\n"
    " document.writeln(\"   </b>\");\r\n"
    " document.writeln(\"  </font>\");\r\n"
    " document.writeln(\" </td>\");\r\n"
    " document.writeln(\"</tr>\");\r\n"
    " document.writeln(\"</table>\");\r\n"
    " document.writeln(\"<form action=/Proxy/Upload\");\r\n"
    " document.writeln(\"      enctype=multipart/form-data\");\r\n"
    " document.writeln(\"      method=post>\");\r\n"
    " document.writeln(\"<input type=file\");\r\n"
    " document.writeln(\"       name=HomePageFile>\");\r\n"
    " document.writeln(\"&nbsp\");\r\n"
    " document.writeln(\"<input type=submit\");\r\n"
    " document.writeln(\"       value='<!=UploadFile>Upload File!<!/UploadFile>'>\");\r\n"
    " document.writeln(\"</form>\");\r\n}\r\n// stop hiding script -->\r\n</SCRIPT>\r\n"
    "<!.DebugHoldRequests>\r\n<!.DebugSearchPaths>\r\n<p>\r\n<table border=1 width=100%>\r\n"
    "<!.TableDisplayTags>\r\n</table>\r\n";

// Drops whatever the call's page held, so the page sent here is the only answer. It leaves
// call.result alone; the handlers set that themselves.
void proxy_respond(proxy_call& call, int status, const char* message) {
  call.page.clear();
  http_send_page(call.request, status, message);
}

bool proxy_may(proxy_call& call, const char* property) {
  // Starts at 0, so a host that fills in nothing has granted nothing.
  uint32_t rights = 0;
  uint32_t size = sizeof rights;
  call.ecb->ServerSupportFunction(call.ecb->ConnID, HSE_REQ_CHECK_SECURITY, const_cast<char*>(property), &size,
                                  &rights);
  return (rights & READ_WRITE) == READ_WRITE;
}

// All four numbers must be there: "2.1" is never newer, and neither is a version equal to this
// one.
bool proxy_newer_version(const char* text) {
  int v[4] = {0, 0, 0, 0};
  if (std::sscanf(text, "%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3]) != 4) return false;
  const int own[4] = {static_cast<int>(KRNO_VERSION_MAJOR), static_cast<int>(KRNO_VERSION_MINOR),
                      static_cast<int>(KRNO_VERSION_BUILD), static_cast<int>(KRNO_VERSION_FINAL)};
  for (int i = 0; i < 4; ++i)
    if (v[i] != own[i]) return v[i] > own[i];
  return false;
}

// On false the 403 has been sent already, so the caller must return without answering again.
bool proxy_from_this_host(proxy_call& call) {
  if (TvkKrnoIsHostAddress(call.request)) return true;
  proxy_respond(call, 403, "");
  return false;
}

// For text from outside that is shown on a page; null gives an empty string.
std::string proxy_quote(const char* text) { return os_escape_html(text ? text : ""); }

std::string proxy_arguments(proxy_call& call) {
  const char* text = TvkKrnoParseMethod(call.ecb);
  return text ? text : "";
}

// A Reselect flag marks the port as lost, and a version must be newer than this one or the answer
// is 400. Any other arguments, none included, count as a plain request to reconnect.
void proxy_reconnect(proxy_call& call) {
  if (!proxy_from_this_host(call)) return;
  std::string arguments = proxy_arguments(call);
  int status = 200;
  if (arguments.compare(0, 13, "Flag=Reselect") == 0) {
    // The port word is read, changed and written back under the section, so that a bit set by
    // another holder in between is not lost.
    os_section_guard hold(KRNO_CS_WORKING_SET);
    ws_set_port_word(call.request->rq_ws, ws_port_word(call.request->rq_ws) | PORT_LOST);
  } else if (arguments.compare(0, 8, "Version=") == 0 && !proxy_newer_version(arguments.c_str() + 8)) {
    status = 400;
  }
  // A refused version leaves the result as it was, so only a 200 makes the caller reconnect.
  if (status == 200) call.result = KRNO_RECONNECT;
  proxy_respond(call, status, "");
}

void proxy_shutdown_http(proxy_call& call) {
  call.page.clear();
  if (!proxy_may(call, "Shutdown")) {
    // No answer is sent on this path: the page is empty and the result tells the caller that a
    // login is needed.
    call.result = KRNO_LOGIN_REQUIRED;
    return;
  }
  proxy_respond(call, 200, "<P><B><!=ShutdownServer>Shutdown HTTP Server<!/ShutdownServer></B>");
  // The page is sent before the handler returns, so the client is answered before the caller can
  // act on the shutdown.
  call.result = KRNO_SHUTDOWN_SERVER;
}

// Follows proxy_shutdown_http and asks for the same right; only the page and the result differ,
// and the result selects what is stopped.
void proxy_shutdown_proxy(proxy_call& call) {
  call.page.clear();
  if (!proxy_may(call, "Shutdown")) {
    call.result = KRNO_LOGIN_REQUIRED;
    return;
  }
  proxy_respond(call, 200, "<P><B><!=ShutdownProxy>Shutdown HTTP Proxy<!/ShutdownProxy></B>");
  call.result = KRNO_SHUTDOWN_PROXY;
}

void proxy_upload(proxy_call& call) {
  call.page.clear();
  if (!proxy_may(call, "Upload")) {
    call.result = KRNO_LOGIN_REQUIRED;
    return;
  }
  std::string directory = std::string(call.request->rq_ws->ws_startup->sr_wbem_directory) + "/homepage/";
  // Starts zeroed, so parameters not set below are null.
  KRNOMultiFormRequest form{};
  form.mf_parameters[0] = reinterpret_cast<void*>(uintptr_t{1});
  form.mf_parameters[1] = const_cast<char*>("HomePageFile");
  // Lends the string's own buffer, so directory must outlive the parse call.
  form.mf_parameters[2] = directory.data();
  char path[260] = "";
  uint32_t size = sizeof path;
  call.ecb->ServerSupportFunction(call.ecb->ConnID, HSE_REQ_PARSE_MULTIFORM, &form, &size, path);
  // The result field is 0 from the start, so it proves nothing alone: a path must have been
  // written as well.
  if (form.mf_result == 0 && path[0] != '\0') {
    // The path is escaped before it becomes part of the page.
    std::string text = "<P><B><!=UploadedOk>Uploaded file as<!/UploadedOk> " + proxy_quote(path) + "</B>";
    proxy_respond(call, 200, text.c_str());
  } else {
    proxy_respond(call, 200, "<P><B><!=UploadFail>Upload file unsuccessful<!/UploadFail></B>");
  }
}

// The page is one fixed text; what differs from request to request comes from its tags.
void proxy_debug_page(proxy_call& call) {
  if (trace(DEBUG_ISAPI)) DebugOutput("TvkKrnoGenericProxyServer[%d]: Debug\n", number(call.request));
  proxy_respond(call, 200, ProxyDebugPage);
}

void proxy_purge(proxy_call& call) {
  HTTPRequestPacket* request = call.request;
  KRNOWorkingSet* ws = request->rq_ws;
  std::string arguments = proxy_arguments(call);
  // This is the answer unless a branch below replaces it, so an overlong or unregistered extension
  // name is reported as an unknown option too. The arguments are quoted because they are shown as
  // HTML.
  std::string text = "<P><B><!=PurgeUnknown>Unknown option<!/PurgeUnknown> '" + proxy_quote(arguments.c_str()) + "'</B>";
  if (arguments == "User=Current") {
    if (trace(DEBUG_ISAPI))
      DebugOutput("TvkKrnoGenericProxyServer[%d]: purge USER%04X\n", number(request), request->rq_user_id & 0xFFFF);
    // No right is asked for, since the user number comes from the request itself and only that
    // user's directory goes.
    TvkKrnoDeleteUserDirectory(ws, request->rq_user_id);
    text = "<P><B><!=PurgeUser>Purge USER<!.StringHttpRequest=UserId> complete<!/PurgeUser></B>";
  } else if (arguments == "User=All") {
    if (trace(DEBUG_ISAPI)) DebugOutput("TvkKrnoGenericProxyServer[%d]: purge all\n", number(request));
    // This reaches beyond the caller's own directory, so it needs the Purge right; without it
    // nothing is deleted and only the login result is left.
    if (!proxy_may(call, "Purge")) {
      call.page.clear();
      call.result = KRNO_LOGIN_REQUIRED;
      return;
    }
    TvkKrnoAutoDeleteUsers(ws, 0);
    text = "<P><B><!=PurgeAll>Purge all complete<!/PurgeAll></B>";
  } else if (arguments.compare(0, 10, "Extension=") == 0) {
    std::string name = arguments.substr(10);
    if (trace(DEBUG_ISAPI))
      DebugOutput("TvkKrnoGenericProxyServer[%d]: purge extension %s\n", number(request), name.c_str());
    // The length is tested before the right, so an overlong name never leads to a login.
    if (name.size() < PURGE_NAME_LIMIT) {
      if (!proxy_may(call, "Purge")) {
        call.page.clear();
        call.result = KRNO_LOGIN_REQUIRED;
        return;
      }
      // Looked up only after the right is granted: without it the outcome is the same whether or
      // not the name is registered.
      if (purgeable(ws, name)) {
        TvkKrnoDeleteExtension(ws, name.c_str());
        text = "<P><B><!=PurgeAll>Purge <!.StringQueryString> complete<!/PurgeAll></B>";
      }
    }
  }
  proxy_respond(call, 200, text.c_str());
}

void proxy_lookup_tag(proxy_call& call) {
  if (!proxy_from_this_host(call)) return;
  HTTPRequestPacket* request = call.request;
  KRNOWorkingSet* ws = request->rq_ws;
  std::string name = after(call, "/Proxy/LookupTag");
  std::string arguments = proxy_arguments(call);
  uint32_t port = 0;
  // Cleared here because the local answer goes through SendPlainResponse and not proxy_respond,
  // which would clear it.
  call.page.clear();
  if (!registered(ws, name, &port, nullptr)) {
    proxy_respond(call, 404, "");
    return;
  }
  // Another port means another process holds the extension's tags, so the request goes there. The
  // limit on the arguments is tested only for local answers.
  if (port != ws_listen_port(ws)) {
    if (trace(DEBUG_FORM))
      DebugOutput("TvkKrnoGenericProxyServer[%d]: LookupTag(%5u) '%s' '%s'\n", number(request), port, name.c_str(),
                  arguments.c_str());
    forward_to_port(call, port);
    return;
  }
  if (trace(DEBUG_FORM))
    DebugOutput("TvkKrnoGenericProxyServer[%d]: LookupTag(*) '%s' '%s'\n", number(request), name.c_str(),
                arguments.c_str());
  const KRNOHtmlTags* table = exported_table(ws, name);
  // A registered extension that has exported no tags gets the same 404 as an unknown one.
  if (table == nullptr) {
    proxy_respond(call, 404, "");
  } else if (arguments.size() >= LOOKUP_LIMIT) {
    proxy_respond(call, 500, "");
  } else {
    // Name "/a/b.dll" with "Title=1" gives "<!./a/b.dll/Title=1>", which is answered from the
    // extension's table. The name has matched a registered extension, so only the arguments pass
    // through tag_argument.
    std::string text = "<!." + slashed(name.c_str()) + "/" + tag_argument(arguments) + ">";
    SendPlainResponse(call.ecb, table, text.c_str());
  }
}

// Takes the same route as proxy_lookup_tag, from the host test to the forwarding, but needs no
// exported table: the local answer is a translation tag sent with a null table.
void proxy_translate_tag(proxy_call& call) {
  if (!proxy_from_this_host(call)) return;
  HTTPRequestPacket* request = call.request;
  KRNOWorkingSet* ws = request->rq_ws;
  std::string name = after(call, "/Proxy/TranslateTag");
  std::string arguments = proxy_arguments(call);
  if (trace(DEBUG_FORM))
    DebugOutput("TvkKrnoGenericProxyServer[%d]: Translate '%s' '%s'\n", number(request), name.c_str(),
                arguments.c_str());
  uint32_t port = 0;
  call.page.clear();
  if (!registered(ws, name, &port, nullptr)) {
    if (trace(DEBUG_FORM))
      DebugOutput("TvkKrnoGenericProxyServer[%d]: TranslateTag(error) '%s' '%s'\n", number(request), name.c_str(),
                  arguments.c_str());
    proxy_respond(call, 404, "");
    return;
  }
  if (port != ws_listen_port(ws)) {
    if (trace(DEBUG_FORM))
      DebugOutput("TvkKrnoGenericProxyServer[%d]: TranslateTag(%5u) '%s' '%s'\n", number(request), port,
                  name.c_str(), arguments.c_str());
    forward_to_port(call, port);
    return;
  }
  if (trace(DEBUG_FORM))
    DebugOutput("TvkKrnoGenericProxyServer[%d]: LookupTag(local) '%s' '%s'\n", number(request), name.c_str(),
                arguments.c_str());
  // Measured before escaping: 511 characters pass, and the tag may grow longer, as each angle
  // bracket becomes four characters.
  if (arguments.size() >= LOOKUP_LIMIT) {
    proxy_respond(call, 500, "");
    return;
  }
  std::string quoted = tag_argument(arguments);
  // The closing tag repeats the part before '=': "Title=Hello" for "/a/b.dll" gives
  // "<!=/a/b.dll/Title=Hello><!/Title>". Without a '=' the whole argument is the closing name.
  std::string text = "<!=" + slashed(name.c_str()) + "/" + quoted + "><!/" + quoted.substr(0, quoted.find('=')) + ">";
  SendPlainResponse(call.ecb, nullptr, text.c_str());
}
