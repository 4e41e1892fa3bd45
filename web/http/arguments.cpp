// Form arguments, decoded once per request: a value is never decoded a second time, so
// "%2541" stays "%41" however often it is read.
#include "web/http/arguments.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "web/debug/debug.h"
#include "web/os/text.h"
#include "web/pool/strings.h"
#include "web/records/request.h"

namespace {

// Takes the raw argument text of a GET or POST from the control block and keeps two separate
// decoded forms of it on the request. raw_arguments picks the source text, or an empty view for
// other methods. form_arguments has decode_arguments split that text at '&' and decode the pieces,
// and LookupParameter searches the resulting table. TvkKrnoParseMethodEx caches the whole text as
// one string instead, so building either form leaves the other untouched.
std::string_view raw_arguments(const EXTENSION_CONTROL_BLOCK* ecb) {
  const char* method = ecb->lpszMethod ? ecb->lpszMethod : "";
  if (std::strcmp(method, "GET") == 0 && ecb->lpszQueryString) return ecb->lpszQueryString;
  if (std::strcmp(method, "POST") == 0 && ecb->lpbData) {
    const char* data = reinterpret_cast<const char*>(ecb->lpbData);
    // The body's extent comes from cbAvailable, not from a terminator; strnlen ends the text at
    // the first NUL or at that count, whichever comes first.
    return std::string_view(data, strnlen(data, ecb->cbAvailable));
  }
  return {};
}

void decode_arguments(HTTPRequestPacket* request, const EXTENSION_CONTROL_BLOCK* ecb) {
  std::vector<std::string> fields;
  std::string_view rest = raw_arguments(ecb);
  while (!rest.empty()) {
    // "a=1&&b=2" yields "a=1", "" and "b=2"; a trailing '&' adds no empty field, because nothing
    // is left after it.
    size_t end = rest.find('&');
    fields.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  // One slot more than the fields, so that a request without arguments gets a table too:
  // form_arguments takes a null rq_arguments to mean not decoded yet.
  auto** table = static_cast<char**>(rq_alloc(request, (fields.size() + 1) * sizeof(char*)));
  for (size_t i = 0; i < fields.size(); ++i) {
    table[i] = rq_strdup(request, fields[i].c_str());
    TvkKrnoTranslateEcbString(table[i], "+");
  }
  request->rq_arguments = table;
  request->rq_argument_count = static_cast<int32_t>(fields.size());
}

}  // namespace

const char* const* form_arguments(EXTENSION_CONTROL_BLOCK* ecb, int32_t* count) {
  *count = 0;
  if (ecb == nullptr || ecb->ConnID == nullptr) return nullptr;
  HTTPRequestPacket* request = ecb->ConnID;
  if (request->rq_arguments == nullptr) decode_arguments(request, ecb);
  *count = request->rq_argument_count;
  return request->rq_arguments;
}

extern "C" {

char* TvkKrnoParseMethodEx(EXTENSION_CONTROL_BLOCK* ecb, const char* separators) {
  if (ecb == nullptr || ecb->ConnID == nullptr) return nullptr;
  HTTPRequestPacket* request = ecb->ConnID;
  if (request->rq_parsed_arguments == nullptr) {
    const char* method = ecb->lpszMethod ? ecb->lpszMethod : "";
    if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "POST") != 0) return nullptr;
    request->rq_parsed_arguments = rq_strdup(request, std::string(raw_arguments(ecb)).c_str());
    TvkKrnoTranslateEcbString(request->rq_parsed_arguments, separators);
  }
  return request->rq_parsed_arguments;
}

char* TvkKrnoParseMethod(EXTENSION_CONTROL_BLOCK* ecb) { return TvkKrnoParseMethodEx(ecb, "+"); }

const char* LookupParameter(EXTENSION_CONTROL_BLOCK* ecb, const char* name) {
  if (ecb == nullptr || ecb->ConnID == nullptr || name == nullptr) return nullptr;
  HTTPRequestPacket* request = ecb->ConnID;
  int32_t count = 0;
  form_arguments(ecb, &count);
  auto length = static_cast<uint32_t>(std::strlen(name));
  const char* value = nullptr;
  // The scan does not stop at a match: for "id=1&ID=2" and the name "id=" the length is 3 and the
  // result is "2". Without the '=' the name "id" would also match "idx=5" and give "x=5".
  for (int32_t i = 0; i < count; ++i)
    if (std::strlen(request->rq_arguments[i]) >= length && strnicmp(request->rq_arguments[i], name, length) == 0)
      value = request->rq_arguments[i] + length;
  // Name and value as one field, so that the debug output masks a secret's value.
  if (DebugCategory(DEBUG_FORM))
    DebugOutput("%s[%08X]: '%s%s'\n", "LookupParameter",
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(request->rq_ws)), name, value ? value : "");
  return value;
}

}  // extern "C"
