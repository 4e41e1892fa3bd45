// The commands of the Proxy extension: what the URLs under "/Proxy" and the server's own
// pages do. Each works on one call: the request, the page the Proxy serves when nothing
// else answered (cleared by the commands that answer themselves) and the extension result.
#pragma once

#include <cstdint>
#include <string>

#include "web/isapi.h"
#include "web/records/request.h"

struct proxy_call {
  EXTENSION_CONTROL_BLOCK* ecb;
  HTTPRequestPacket* request;
  std::string page;
  uint32_t result = HSE_STATUS_SUCCESS;
  bool forwarded = false;
};

// Answers with the response page holding the message, under the status; the page buffer
// is cleared.
void proxy_respond(proxy_call& call, int status, const char* message);
// The request's rights on a property of the Proxy hold read and write.
bool proxy_may(proxy_call& call, const char* property);
// "major.minor.build.final" names a version newer than this library's.
bool proxy_newer_version(const char* text);
// The command of the Proxy's table the URL selects (its URL as the table writes it), or
// null: the URL is then forwarded or served as a page.
const char* proxy_command(const char* url);

// Commands only the server processes of this host send each other: false (and 403
// answered) for any other sender.
bool proxy_from_this_host(proxy_call& call);
// Request text for a Proxy message: markup and tags in it are written as text.
std::string proxy_quote(const char* text);
// The form arguments as one decoded text ("" without).
std::string proxy_arguments(proxy_call& call);

void proxy_reconnect(proxy_call& call);
void proxy_shutdown_http(proxy_call& call);
void proxy_shutdown_proxy(proxy_call& call);
void proxy_upload(proxy_call& call);
void proxy_debug_page(proxy_call& call);
void proxy_purge(proxy_call& call);
// "/Proxy/LookupTag<extension>" and "/Proxy/TranslateTag<extension>" for another process.
void proxy_lookup_tag(proxy_call& call);
void proxy_translate_tag(proxy_call& call);

// The debug page's text: the upload form, the hold list, the search paths and the tag table.
extern const char* const ProxyDebugPage;
