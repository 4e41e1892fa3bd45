// The status page's tags filled from the request, in memory.
// INCOMPLETE: stand-in for the template engine (form processing of status pages).
#include "web/http/pagetags.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "web/http/response.h"
#include "web/os/text.h"

namespace {

// Request text goes into the page as text, never as markup or tags.
std::string escape_html(std::string_view text) {
  // One pass over the source, so the ampersand of an entity just written is not escaped again.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Writes script text that builds an array in the page. The host entry's list ends at a null
// pointer; without a working set or host entry only the empty array is declared.
std::string addresses(const KRNOWorkingSet* ws) {
  std::string out = "var NetworkIpAddresses = new Array();\r\n";
  const hostent* entry = ws ? ws->ws_host_entry : nullptr;
  for (int i = 0; entry && entry->h_addr_list && entry->h_addr_list[i]; ++i) {
    // Read as unsigned bytes: a first byte of 192 would print as -64 through a signed char.
    const auto* a = reinterpret_cast<const unsigned char*>(entry->h_addr_list[i]);
    char line[160];
    std::snprintf(line, sizeof line,
                  "NetworkIpAddresses[%d] = new Object();\r\nNetworkIpAddresses[%d].Address = \"%d.%d.%d.%d\";\r\n",
                  i, i, a[0], a[1], a[2], a[3]);
    out += line;
  }
  return out;
}

std::string request_value(HTTPRequestPacket* request, std::string_view name) {
  char text[HTTP_PHRASE_SIZE];
  if (name == "StatusCode") {
    std::snprintf(text, sizeof text, "%3d", request->rq_status);
    return text;
  }
  if (name == "StatusPhrase") return TvkKrnoGetHttpStatusPhrase(request->rq_status, text);
  if (name == "UserId") {
    std::snprintf(text, sizeof text, "%04X", request->rq_user_id);
    return text;
  }
  if (name == "UserGroup") return escape_html(request->rq_user_group ? request->rq_user_group : "");
  if (name == "Url") return escape_html(request->rq_url ? request->rq_url : "");
  // The response text is page text of its own, so its tags are filled before it goes into the
  // outer page.
  if (name == "Response")
    return request->rq_response_text ? http_render_page(request, request->rq_response_text) : "";
  return {};
}

std::string tag_value(HTTPRequestPacket* request, std::string_view tag) {
  KRNOWorkingSet* ws = request->rq_ws;
  // 18 is the length of the prefix with its equals sign, so what is passed on is the bare name,
  // such as StatusCode.
  if (tag.starts_with("StringHttpRequest=")) return request_value(request, tag.substr(18));
  if (tag == "StringSystemName") return escape_html(ws ? ws->ws_system_name : "");
  if (tag == "ObjectIpAddresses") return addresses(ws);
  if (tag == "StringWorkingSet=HTTPServerVersion" && ws) {
    char text[64];
    // A zero fourth number marks a pre-release: 2, 1, 7, 0 gives "2.1.7 (Pre-Release)", and 2, 1,
    // 7, 5 gives "2.1.7".
    std::snprintf(text, sizeof text, "%u.%u.%u%s", ws->ws_version[0], ws->ws_version[1],
                  ws->ws_version[2], ws->ws_version[3] ? "" : " (Pre-Release)");
    return text;
  }
  return {};  // DOCFORM, DebugFormAvailable and tags unknown here write nothing
}

}  // namespace

// Copies the page up to the next marker, replaces the marker, and goes on with the shortened view
// behind it. A null page renders as an empty one.
std::string http_render_page(HTTPRequestPacket* request, const char* page) {
  std::string out;
  std::string_view text(page ? page : "");
  for (;;) {
    size_t open = text.find("<!");
    if (open == std::string_view::npos || open + 2 >= text.size()) break;
    char kind = text[open + 2];
    size_t close = text.find('>', open);
    // Other constructs with the same two opening characters, such as a doctype or a comment, and a
    // marker that is not closed are kept as text. The search goes on right behind those two
    // characters, so a marker further on is still found.
    if ((kind != '=' && kind != '/' && kind != '.') || close == std::string_view::npos) {
      out.append(text.substr(0, open + 2));
      text.remove_prefix(open + 2);
      continue;
    }
    out.append(text.substr(0, open));
    // A translatable text's markers go; its default wording stays.
    if (kind == '.') out += tag_value(request, text.substr(open + 3, close - open - 3));
    text.remove_prefix(close + 1);
  }
  out.append(text);
  return out;
}

// Builds the answer in memory and clears the current file, so no file from an earlier step stays
// named beside it. The status is stored first because the StatusCode and StatusPhrase tags read it
// from the request.
int http_send_page(HTTPRequestPacket* request, int status, const char* message) {
  request->rq_status = status;
  request->rq_current_file = nullptr;
  request->rq_answer = rq_strdup(request, TvkKrnoGetHttpServerResponse(request, message));
  request->rq_answer_text = 1;
  request->rq_answer_length = static_cast<int32_t>(std::strlen(request->rq_answer));
  request->rq_answer_type = "text/html";
  return SendHttpResponse(request);
}
