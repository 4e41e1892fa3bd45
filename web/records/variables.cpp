// CGI server variables of a request.
#include "web/records/variables.h"

#include <cctype>
#include <cstring>
#include <string>

#include "web/os/text.h"
#include "web/pool/pool.h"
#include "web/pool/strings.h"

extern "C" {

// Holds a request's CGI variables as a fixed table of name and value rows that ends at a null
// name. TvkKrnoNewServerVariables copies this template into the request and must run first: while
// rq_variables is null, puts do nothing and lookups give an empty string. Puts and lookups share
// find_variable, which takes the first row beginning with the given name, so row order decides for
// a shortened name. Values are copies in the request's memory group, and a put that changes one
// releases the old copy.
const HttpVariable HttpCGIVariables[HTTP_VARIABLE_COUNT] = {
    {"ALL_HTTP", nullptr},       {"AUTH_TYPE", nullptr},         {"CONTENT_LENGTH", nullptr},
    {"CONTENT_TYPE", nullptr},   {"GATEWAY_INTERFACE", nullptr}, {"HTTP_ACCEPT", nullptr},
    {"HTTP_AUTHORIZATION", nullptr}, {"LOGON_USER", nullptr},    {"PATH_INFO", nullptr},
    {"PATH_TRANSLATED", nullptr}, {"QUERY_STRING", nullptr},     {"REMOTE_ADDR", nullptr},
    {"REMOTE_HOST", nullptr},    {"REMOTE_USER", nullptr},       {"REQUEST_METHOD", nullptr},
    {"SCRIPT_NAME", nullptr},    {"SERVER_NAME", nullptr},       {"SERVER_PORT", nullptr},
    {"SERVER_PROTOCOL", nullptr}, {"SERVER_SOFTWARE", nullptr},  {"URL", nullptr},
    {"USER_AGENT", nullptr},     {"HTTP_COOKIE", nullptr},       {"HTTP_REFERER", nullptr},
    {nullptr, nullptr},
};

void TvkKrnoNewServerVariables(HTTPRequestPacket* request) {
  // The table lives in the request record: one allocation fewer for every head.
  static_assert(sizeof request->rq_variable_table == sizeof HttpCGIVariables);
  request->rq_variables = request->rq_variable_table;
  std::memcpy(request->rq_variables, HttpCGIVariables, sizeof HttpCGIVariables);
}

}  // extern "C"

void server_variable_append(std::string* text, const char* prefix, const char* value) {
  size_t start = text->size();
  if (prefix != nullptr) *text += prefix;
  *text += value;
  if (prefix != nullptr && std::strcmp(prefix, "HTTP_") == 0) {
    // Searching from start leaves entries joined earlier alone. Accept-Language: en becomes
    // HTTP_ACCEPT_LANGUAGE: en; without a colon the whole entry is converted.
    size_t colon = text->find(':', start);
    size_t end = colon == std::string::npos ? text->size() : colon;
    for (size_t i = start; i < end; ++i) {
      char c = (*text)[i];
      (*text)[i] = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
}

namespace {

// An ASCII letter in lower case; any other byte as it is.
unsigned char ascii_lower(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

HttpVariable* find_variable(HTTPRequestPacket* request, const char* name) {
  if (request == nullptr || request->rq_variables == nullptr || name == nullptr) return nullptr;
  auto length = static_cast<uint32_t>(std::strlen(name));
  // Most names differ in their first letter: only those that share it are compared whole.
  unsigned char first = ascii_lower(name[0]);
  bool plain = first < 0x80;
  for (HttpVariable* v = request->rq_variables; v->name; ++v) {
    // An empty name skips this filter and matches the first row.
    if (length > 0 && plain && ascii_lower(v->name[0]) != first) continue;
    // Only length characters are compared: REMOTE_ finds REMOTE_ADDR, the first row that begins
    // so.
    if (strnicmp(v->name, name, length) == 0) return v;
  }
  return nullptr;
}

}  // namespace

extern "C" {

void TvkKrnoPutServerVariable(HTTPRequestPacket* request, const char* name, const char* prefix,
                              const char* value, int replace) {
  HttpVariable* variable = find_variable(request, name);
  if (variable == nullptr || value == nullptr) return;
  // An equal value keeps its string, so pointers from earlier lookups stay valid.
  if (replace && variable->value && std::strcmp(variable->value, value) == 0) return;
  char* old = variable->value;
  if (prefix == nullptr && (replace || old == nullptr || old[0] == '\0')) {
    // The value as it stands: no text to build.
    variable->value = TvkKrnoDuplicateString(value, &request->rq_ws->ws_root, &request->rq_group);
  } else {
    std::string text;
    // Appending b to a gives a, a line feed, then b; an empty old value gets no separator.
    if (!replace && old && old[0]) {
      text = old;
      text += '\n';
    }
    server_variable_append(&text, prefix, value);
    variable->value = TvkKrnoDuplicateString(text.c_str(), &request->rq_ws->ws_root, &request->rq_group);
  }
  // Freed last, since the old text is read above and value may point into it.
  pool_free_if_used(old);
}

const char* TvkKrnoLookupVariable(HTTPRequestPacket* request, const char* name) {
  HttpVariable* variable = find_variable(request, name);
  // The string belongs to the request and may go with the next put to this variable.
  return variable && variable->value ? variable->value : "";
}

char* TvkKrnoFindCookie(const char* name, EXTENSION_CONTROL_BLOCK* ecb) {
  if (ecb == nullptr || ecb->ConnID == nullptr) return nullptr;
  return TvkKrnoSubString(TvkKrnoLookupVariable(ecb->ConnID, "HTTP_COOKIE"), name, 1);
}

}  // extern "C"
