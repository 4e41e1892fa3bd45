// The extension control block's callbacks. Each acts only on the request its connection
// handle names; buffers are bounded by the sizes the extension passes.
#include "web/http/ecb.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <random>
#include <string>

#include "web/debug/debug.h"
#include "web/http/arguments.h"
#include "web/http/multiform.h"
#include "web/http/pageengine.h"
#include "web/http/response.h"
#include "web/os/text.h"
#include "web/pool/pool.h"
#include "web/records/stacks.h"
#include "web/records/usercache.h"
#include "web/security/login.h"

namespace {

// Implements the callbacks through which an extension reads its request and sends its answer.
// ecb_prepare puts them into the control block with the request itself as connection handle, so a
// callback finds its state by that handle alone. ServerSupportFunction is the switchboard: it
// picks a helper by code, and the helper sends an answer, stores a setting on the request or
// returns a value through size and data. Header answers are built between http_collect_begin and
// http_collect_end. The registration handler is shared by all requests and stays null until
// ecb_set_registration_handler is called.
ecb_registration_handler registration_handler = nullptr;

struct support_row {
  uint32_t code;
  const char* name;
};

// Used only to name a code in the debug output; the switch in ServerSupportFunction does not
// consult it, so a row here does not make a code work.
constexpr support_row support_names[] = {
    {.code = HSE_REQ_SEND_URL_REDIRECT_RESP, .name = "HSE_REQ_SEND_URL_REDIRECT_RESP"},
    {.code = HSE_REQ_SEND_URL, .name = "HSE_REQ_SEND_URL"},
    {.code = HSE_REQ_SEND_RESPONSE_HEADER, .name = "HSE_REQ_SEND_RESPONSE_HEADER"},
    {.code = HSE_REQ_DONE_WITH_SESSION, .name = "HSE_REQ_DONE_WITH_SESSION"},
    {.code = HSE_REQ_MAP_URL_TO_PATH, .name = "HSE_REQ_MAP_URL_TO_PATH"},
    {.code = HSE_REQ_GET_SSPI_INFO, .name = "HSE_REQ_GET_SSPI_INFO"},
    {.code = HSE_APPEND_LOG_PARAMETER, .name = "HSE_APPEND_LOG_PARAMETER"},
    {.code = HSE_REQ_SEND_URL_EX, .name = "HSE_REQ_SEND_URL_EX"},
    {.code = HSE_REQ_IO_COMPLETION, .name = "HSE_REQ_IO_COMPLETION"},
    {.code = HSE_REQ_TRANSMIT_FILE, .name = "HSE_REQ_TRANSMIT_FILE"},
    {.code = HSE_REQ_REFRESH_ISAPI_ACL, .name = "HSE_REQ_REFRESH_ISAPI_ACL"},
    {.code = HSE_REQ_SEND_GENERIC_FILE, .name = "HSE_REQ_SEND_GENERIC_FILE"},
    {.code = HSE_REQ_SEND_GENERIC_FORM, .name = "HSE_REQ_SEND_GENERIC_FORM"},
    {.code = HSE_REQ_ISAPI_REGISTRATION, .name = "HSE_REQ_ISAPI_REGISTRATION"},
    {.code = HSE_REQ_ISAPI_DEBUG, .name = "HSE_REQ_ISAPI_DEBUG"},
    {.code = HSE_REQ_USER_DIRECTORY, .name = "HSE_REQ_USER_DIRECTORY"},
    {.code = HSE_REQ_CHECK_SECURITY, .name = "HSE_REQ_CHECK_SECURITY"},
    {.code = HSE_REQ_GET_COOKIE, .name = "HSE_REQ_GET_COOKIE"},
    {.code = HSE_REQ_PARSE_METHOD, .name = "HSE_REQ_PARSE_METHOD"},
    {.code = HSE_REQ_GET_FORM_VALUE, .name = "HSE_REQ_GET_FORM_VALUE"},
    {.code = HSE_REQ_GET_HTTP_HANDLE, .name = "HSE_REQ_GET_HTTP_HANDLE"},
    {.code = HSE_REQ_CACHE_FILE, .name = "HSE_REQ_CACHE_FILE"},
    {.code = HSE_REQ_SET_CONTENT_TYPE, .name = "HSE_REQ_SET_CONTENT_TYPE"},
    {.code = HSE_REQ_ADD_HTTP_HEADER, .name = "HSE_REQ_ADD_HTTP_HEADER"},
    {.code = HSE_REQ_SEND_AS_FORM, .name = "HSE_REQ_SEND_AS_FORM"},
    {.code = HSE_REQ_PARSE_MULTIFORM, .name = "HSE_REQ_PARSE_MULTIFORM"},
    {.code = HSE_REQ_SEND_BUFFER_FORM, .name = "HSE_REQ_SEND_BUFFER_FORM"},
    {.code = HSE_REQ_SET_FORM_TAG, .name = "HSE_REQ_SET_FORM_TAG"},
    {.code = HSE_REQ_CONFIGURATION_BASE, .name = "HSE_REQ_CONFIGURATION_BASE"},
    {.code = HSE_REQ_DEFAULT_LANGUAGE, .name = "HSE_REQ_DEFAULT_LANGUAGE"},
    {.code = HSE_REQ_LANGUAGE, .name = "HSE_REQ_LANGUAGE"},
    {.code = HSE_REQ_GET_NAMESPACE, .name = "HSE_REQ_GET_NAMESPACE"},
};
// Adding or removing a row stops the build until this number is changed with it.
static_assert(std::size(support_names) == 32);

constexpr int ISAPI_TRUE = 1;
constexpr int ISAPI_FALSE = 0;

// Compares without regard to case; a null on either side is no match, even against another null.
bool same_name(const char* a, const char* b) {
  return a && b && stricmp(a, b) == 0;
}

// The extra byte is room for a NUL that is not written here. send_buffer_form runs strlen over the
// copy, so it relies on rq_alloc handing out zeroed memory.
char* request_copy(HTTPRequestPacket* request, const char* text, size_t length) {
  auto* copy = static_cast<char*>(rq_alloc(request, length + 1));
  std::memcpy(copy, text, length);
  return copy;
}

// "Returns a text": copied when the room given holds it and its NUL; the room needed in
// *size either way.
int return_text(const char* text, uint32_t* size, void* data) {
  // Without a size there is no way to tell the room in data, so nothing is copied, yet the call
  // counts as a success.
  if (size == nullptr) return ISAPI_TRUE;
  if (text == nullptr) text = "";
  // The NUL is included: "en" needs 3, so a caller offering 2 gets no bytes but finds 3 in *size
  // and can call again.
  auto need = static_cast<uint32_t>(std::strlen(text) + 1);
  if (data != nullptr && *size >= need) std::memcpy(data, text, need);
  *size = need;
  return ISAPI_TRUE;
}

// Copies the value into data when *size holds it and its NUL; otherwise, with a buffer,
// the room needed (0 when there is no value) into the word at buffer.
void return_or_size(const char* value, void* buffer, uint32_t* size, void* data) {
  // Unlike return_text, the needed room goes to buffer and *size is left as it was. A 5-character
  // value needs 6: with *size 6 it is copied and buffer is not written, with *size 5 only buffer
  // is set, to 6.
  auto need = static_cast<uint32_t>(value ? std::strlen(value) + 1 : 0);
  if (value != nullptr && data != nullptr && size != nullptr && *size >= need) {
    std::memcpy(data, value, need);
    return;
  }
  if (buffer != nullptr) *static_cast<uint32_t*>(buffer) = need;
}

// The end of a header block the extension writes: its bytes as given (length *size, or the
// text's), else a lone CRLF.
int send_header_end(HTTPRequestPacket* request, uint32_t* size, const void* data) {
  // TvkKrnoSendHttpString gives true on success, while this function gives 0 on success like
  // TvkKrnoSendHttp, hence the inversion.
  if (data == nullptr) return TvkKrnoSendHttpString(&request->rq_socket, "") ? 0 : 1;
  // A given size wins over strlen, so data needs a terminating NUL only when size is null.
  auto length = static_cast<int32_t>(size ? *size : std::strlen(static_cast<const char*>(data)));
  int32_t sent = 0;
  int error = TvkKrnoSendHttp(&request->rq_socket, data, length, &sent);
  // size is used both ways: the length to send on entry, the number of bytes sent on return.
  if (size) *size = static_cast<uint32_t>(sent);
  return error;
}

// Answers with a 302. The dispatcher's login redirect comes through here as well, by way of
// ServerSupportFunction, with null data and therefore a plain end of the header block.
int send_redirect(HTTPRequestPacket* request, EXTENSION_CONTROL_BLOCK* ecb, const char* location, uint32_t* size,
                  const void* data) {
  ecb->dwHttpStatusCode = 302;
  request->rq_status = 302;
  // From here to http_collect_end the status line, the headers and the block's end are gathered,
  // so each return path has to pass the matching end.
  http_collect_begin(request->rq_socket);
  int error = SendHttpStatus(request, 302);
  bool ok = error == 0 && http_send_date_and_server(&request->rq_socket);
  // A missing or empty location leaves out the Location header only; the 302 is still sent.
  if (ok && location != nullptr && location[0] != '\0')
    ok = TvkKrnoSendHttpString(&request->rq_socket, "Location: %s", location);
  if (ok) error = send_header_end(request, size, data);
  // Called even after a failed step, since the collecting must be ended in any case; success needs
  // the steps before it and this one to have worked.
  int sent = http_collect_end(&request->rq_socket);
  return ok && error == 0 && sent == 0 ? ISAPI_TRUE : ISAPI_FALSE;
}

int send_response_header(HTTPRequestPacket* request, EXTENSION_CONTROL_BLOCK* ecb, const char* status_text,
                         uint32_t* size, const void* data) {
  // The extension may set its status in the control block before the call; 0 means it set none and
  // becomes 200, which is then also recorded on the request.
  if (ecb->dwHttpStatusCode == 0) ecb->dwHttpStatusCode = 200;
  int status = static_cast<int>(ecb->dwHttpStatusCode);
  request->rq_status = status;
  http_collect_begin(request->rq_socket);
  bool ok;
  // A status text of the extension's own, such as "404 Gone away", replaces the whole part after
  // the version. SendHttpStatus is bypassed then, so the request is logged here.
  if (status_text != nullptr && status_text[0] != '\0') {
    http_log_request(request, status);
    ok = TvkKrnoSendHttpString(&request->rq_socket, "HTTP/%d.%d %s", HttpMajorVersion, http_answer_minor(request),
                               status_text);
  } else {
    ok = SendHttpStatus(request, status) == 0;
  }
  // Date and Server are added here for 200 only; with another status the extension's own header
  // data follows the status line directly.
  if (ok && status == 200) ok = http_send_date_and_server(&request->rq_socket);
  int error = ok ? send_header_end(request, size, data) : 1;
  int sent = http_collect_end(&request->rq_socket);
  return ok && error == 0 && sent == 0 ? ISAPI_TRUE : ISAPI_FALSE;
}

// Support codes 2000, 2001 and 2013: a page of the extension (or the one named) located,
// for 2001 and 2013 produced from its template, and sent.
int send_generic_file(HTTPRequestPacket* request, EXTENSION_CONTROL_BLOCK* ecb, uint32_t code, void* tags,
                      uint32_t* size, void* data) {
  // *size only has to be nonzero to select data, which is then read as a NUL-terminated path;
  // otherwise the path mapped for the request is used.
  const char* file = size && *size && data ? static_cast<const char*>(data) : ecb->lpszPathTranslated;
  request->rq_tag_table = static_cast<const KRNOHtmlTags*>(tags);
  // Drops an answer body left by an earlier call, so that it is not taken for this page's result.
  request->rq_answer = nullptr;
  // The arming covers both producing the page and preparing its file, and is ended before anything
  // is sent.
  http_file_status_arm();
  http_process_page(ecb, code, 1, file ? file : "", request->rq_tag_table);
  int prepared = ProcessHttpFile(request);
  http_file_status_disarm();
  // A nonzero result from ProcessHttpFile means there is nothing for this function to send; it is
  // passed on as the error and the extension gets ISAPI_FALSE.
  int error = prepared == 0 ? SendHttpResponse(request) : prepared;
  return error == 0 ? ISAPI_TRUE : ISAPI_FALSE;
}

int send_buffer_form(HTTPRequestPacket* request, void* tags, uint32_t* size, void* data) {
  if (data == nullptr) return ISAPI_FALSE;
  size_t length = size ? *size : std::strlen(static_cast<const char*>(data));
  // The answer points at a copy in the request's memory, so the extension's buffer is not needed
  // after this.
  request->rq_answer = request_copy(request, static_cast<const char*>(data), length);
  request->rq_answer_text = 1;
  request->rq_answer_type = "text/html";
  // Measured again on the copy, so the text ends at its first NUL: 10 bytes with a NUL after the
  // fourth are sent as 4.
  request->rq_answer_length = static_cast<int32_t>(std::strlen(request->rq_answer));
  // With no current file the answer comes from the buffer alone, not from the page mapped for the
  // request.
  request->rq_current_file = nullptr;
  request->rq_tag_table = static_cast<const KRNOHtmlTags*>(tags);
  return SendHttpResponse(request) == 0 ? ISAPI_TRUE : ISAPI_FALSE;
}

// A property name with ':' is ":<port><URL name>/<property>" of any extension's; any other
// the name of one of the request's extension's properties.
const KRNOPropertyList* find_property(HTTPRequestPacket* request, const char* name) {
  KRNOWorkingSet* ws = request->rq_ws;
  if (name[0] == ':') {
    for (const KRNOIsapiReference* r = ws->ws_extensions; r; r = r->Next)
      for (uint32_t i = 0; r->Properties && i < r->PropertiesCount && r->Properties[i].Size; ++i) {
        // Port "80", URL name "/shop" and property "Load" give ":80/shop/Load", which is compared
        // with the whole name in any letter case.
        std::string full = std::string(":") + r->HostInetPort + r->Name + "/" +
                           (r->Properties[i].Name ? r->Properties[i].Name : "");
        if (same_name(full.c_str(), name)) return &r->Properties[i];
      }
    return nullptr;
  }
  const KRNOIsapiReference* r = request->rq_extension;
  for (uint32_t i = 0; r && r->Properties && i < r->PropertiesCount && r->Properties[i].Size; ++i)
    if (same_name(r->Properties[i].Name, name)) return &r->Properties[i];
  return nullptr;
}

// Support code 2014: the record's words are the flags, the field-name prefix and the target
// directory; with a file stored its path goes to data when *size holds it and its NUL.
void parse_multiform(HTTPRequestPacket* request, EXTENSION_CONTROL_BLOCK* ecb, void* buffer, uint32_t* size,
                     void* data) {
  if (buffer == nullptr) return;
  auto* record = static_cast<KRNOMultiFormRequest*>(buffer);
  // Set before the checks, so that each early return below already leaves a valid result in the
  // record.
  record->mf_result = MULTIFORM_NOT_PROCESSED;
  const char* type = request->rq_content_type ? request->rq_content_type : "";
  const char* boundary = std::strstr(type, "boundary=");
  // 20 is the length of "multipart/form-data;" with its semicolon, which must follow the type
  // directly. The type matches in any letter case, "boundary=" only in lower case.
  if (ecb == nullptr || request->rq_method != HTTP_POST || strnicmp(type, "multipart/form-data;", 20) != 0 ||
      boundary == nullptr)
    return;
  char path[MULTIFORM_PATH_SIZE] = "";
  uint32_t error = MULTIFORM_NOTHING_STORED;
  // The 9 skips "boundary=" itself. The flags travel in a pointer-sized word of the record and are
  // cut to 32 bits here.
  TvkKrnoProcessMultiFormData(ecb, boundary + 9,
                              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record->mf_parameters[0])),
                              static_cast<const char*>(record->mf_parameters[1]),
                              static_cast<const char*>(record->mf_parameters[2]), &error, path);
  record->mf_result = error;
  if (error != MULTIFORM_STORED) return;
  // MULTIFORM_STORED is left in the record only when the path really reached data; if it does not
  // fit, the result goes back to MULTIFORM_NOT_PROCESSED.
  size_t need = std::strlen(path) + 1;
  if (data != nullptr && size != nullptr && *size >= need)
    std::memcpy(data, path, need);
  else
    record->mf_result = MULTIFORM_NOT_PROCESSED;
}

}  // namespace

extern "C" {

// Looks the name up in the request's variable table, which ends at an entry without a name. On
// ISAPI_FALSE, *size tells the cases apart: a value that did not fit sets it to the room needed, a
// variable not found leaves it unchanged.
int GetServerVariable(HCONN connection, const char* name, void* buffer, uint32_t* size) {
  if (connection == nullptr || name == nullptr || buffer == nullptr || size == nullptr) return ISAPI_FALSE;
  HttpVariable* variables = connection->rq_variables;
  for (HttpVariable* v = variables; v && v->name; ++v) {
    // An empty value counts as absent, and the search goes on to a later entry of the same name.
    if (v->value == nullptr || v->value[0] == '\0' || !same_name(v->name, name)) continue;
    auto length = static_cast<uint32_t>(std::strlen(v->value));
    uint32_t room = *size;
    *size = length + 1;
    // Strictly less, to leave room for the NUL: "GET" has length 3, so a room of 3 fails and
    // reports 4.
    if (length < room) {
      std::memcpy(buffer, v->value, length + 1);
      return ISAPI_TRUE;
    }
    return ISAPI_FALSE;
  }
  return ISAPI_FALSE;
}

int WriteClient(HCONN connection, void* buffer, uint32_t* count, uint32_t reserved) {
  if (connection == nullptr || count == nullptr || (reserved != 0 && reserved != 1)) return ISAPI_FALSE;
  // A null buffer is accepted only together with a count of 0.
  if (buffer == nullptr && *count != 0) return ISAPI_FALSE;
  int32_t sent = 0;
  // The bytes sent are returned in *count on failure too, so the extension can see how far a
  // broken write got. The two accepted values of reserved make no difference.
  int error = TvkKrnoSendHttpBytes(&connection->rq_socket, buffer, static_cast<int32_t>(*count), &sent);
  *count = static_cast<uint32_t>(sent);
  return error == 0 ? ISAPI_TRUE : ISAPI_FALSE;
}

int ReadClient(HCONN connection, void* buffer, uint32_t* size) {
  if (connection == nullptr || buffer == nullptr || size == nullptr) return ISAPI_FALSE;
  // No spool file means there is nothing more to read: a success with 0 bytes, and an empty text
  // if the buffer has room for one.
  if (connection->rq_spool_fd < 0) {
    if (*size > 0) static_cast<char*>(buffer)[0] = '\0';
    *size = 0;
    return ISAPI_TRUE;
  }
  ssize_t n;
  // A signal can interrupt the read before it delivers anything; that is no error, so it is
  // repeated.
  do {
    n = ::read(connection->rq_spool_fd, buffer, *size);
  } while (n < 0 && errno == EINTR);
  // A read error looks like the end of the data to the extension, 0 bytes and ISAPI_TRUE; the
  // cause is kept in rq_spool_error.
  if (n < 0) {
    connection->rq_spool_error = errno;
    n = 0;
  }
  *size = static_cast<uint32_t>(n);
  connection->rq_available = static_cast<int32_t>(n);
  return ISAPI_TRUE;
}

int ServerSupportFunction(HCONN connection, uint32_t code, void* buffer, uint32_t* size, void* data) {
  HTTPRequestPacket* request = connection;
  // Without a request, with its socket gone or with a major version other than 1, the call does
  // nothing and still reports success, so ISAPI_TRUE alone does not prove that an output was
  // written.
  if (request == nullptr || request->rq_socket == -1 || request->rq_http_major != 1) return ISAPI_TRUE;
  EXTENSION_CONTROL_BLOCK* ecb = request->rq_ecb;
  KRNOWorkingSet* ws = request->rq_ws;
  if (DebugCategory(DEBUG_ISAPICALLS)) {
    char name[64];
    DebugOutput("ServerSupportFunction[%d]: %u %s\n", request->rq_connection, code, GetSupportFunction(code, name));
  }
  // The meaning of buffer depends on the code: a text for some, a tag table, a record or a place
  // for the needed size for others. This view of it is used only where a text is expected.
  const char* text = static_cast<const char*>(buffer);
  switch (code) {
    case HSE_REQ_SEND_URL_REDIRECT_RESP:
      return ecb ? send_redirect(request, ecb, text, size, data) : ISAPI_FALSE;
    case HSE_REQ_SEND_RESPONSE_HEADER:
      return ecb ? send_response_header(request, ecb, text, size, data) : ISAPI_FALSE;
    case HSE_REQ_SEND_GENERIC_FILE:
    case HSE_REQ_SEND_GENERIC_FORM:
    case HSE_REQ_SEND_AS_FORM:
      return ecb ? send_generic_file(request, ecb, code, buffer, size, data) : ISAPI_FALSE;
    case HSE_REQ_ISAPI_REGISTRATION:
      if (registration_handler != nullptr) registration_handler(ws);
      return ISAPI_TRUE;
    case HSE_REQ_ISAPI_DEBUG:
      if (data != nullptr && size != nullptr && *size != 0)
        TvkKrnoHTTPGetDebugFile(request, static_cast<char*>(data), *size);
      return ISAPI_TRUE;
    // The path is built on the stack, so return_text has to copy it out before this case ends.
    case HSE_REQ_USER_DIRECTORY: {
      char directory[KRNO_PATH_SIZE];
      TvkKrnoBuildUserXXXXPath(request, directory, sizeof directory);
      return return_text(directory, size, data);
    }
    case HSE_REQ_CHECK_SECURITY: {
      if (data == nullptr) return ISAPI_TRUE;
      // Stays 0, no rights, when no name is given or no property matches it.
      uint32_t rights = 0;
      if (text != nullptr) {
        const KRNOPropertyList* property;
        {
          os_section_guard hold(KRNO_CS_WORKING_SET);
          property = find_property(request, text);
        }
        if (property != nullptr) rights = TvkKrnoGetAccessRights(request, property);
      }
      *static_cast<uint32_t*>(data) = rights;
      return ISAPI_TRUE;
    }
    case HSE_REQ_GET_COOKIE:
      return_or_size(request->rq_set_cookie, buffer, size, data);
      return ISAPI_TRUE;
    // Hands out a pointer to the request's own decoded text, not a copy; asking again gives the
    // same pointer.
    case HSE_REQ_PARSE_METHOD:
      if (data) *static_cast<void**>(data) = ecb ? TvkKrnoParseMethod(ecb) : nullptr;
      return ISAPI_TRUE;
    case HSE_REQ_GET_FORM_VALUE:
      if (data) *static_cast<void**>(data) = request->rq_form_value;
      return ISAPI_TRUE;
    case HSE_REQ_GET_HTTP_HANDLE:
      if (data) *static_cast<void**>(data) = ws;
      return ISAPI_TRUE;
    case HSE_REQ_CACHE_FILE:
      return_or_size(request->rq_spool_path, buffer, size, data);
      return ISAPI_TRUE;
    // Copied into the request, because the type is used when the answer is sent, after this call
    // has returned.
    case HSE_REQ_SET_CONTENT_TYPE:
      if (text != nullptr) request->rq_answer_type = request_copy(request, text, std::strlen(text));
      return ISAPI_TRUE;
    case HSE_REQ_ADD_HTTP_HEADER:
      if (text != nullptr)
        TvkKrnoAddHeaderToTable(request->rq_connection, &ws->ws_root, &request->rq_group, &request->rq_extra_headers,
                                nullptr, text);
      return ISAPI_TRUE;
    case HSE_REQ_PARSE_MULTIFORM:
      parse_multiform(request, ecb, buffer, size, data);
      return ISAPI_TRUE;
    case HSE_REQ_SEND_BUFFER_FORM:
      return send_buffer_form(request, buffer, size, data);
    case HSE_REQ_SET_FORM_TAG:
      TvkKrnoPushTag(request, &request->rq_tag_stack, text, static_cast<const char*>(data));
      return ISAPI_TRUE;
    case HSE_REQ_CONFIGURATION_BASE:
      return return_text(ws->ws_startup ? ws->ws_startup->sr_wbem_directory : "", size, data);
    case HSE_REQ_DEFAULT_LANGUAGE:
      return return_text(ws->ws_default_language, size, data);
    case HSE_REQ_LANGUAGE:
      return return_text(request->rq_language ? request->rq_language : ws->ws_default_language, size, data);
    case HSE_REQ_GET_NAMESPACE:
      if (data) *static_cast<uint32_t*>(data) = TvkKrnoGetNameSpace(request);
      return ISAPI_TRUE;
    // The address goes out as 4 raw bytes, not as text, and *size is not looked at: data must have
    // room for them.
    case HSE_REQ_GET_REMOTE_ADDRESS:
      if (data) std::memcpy(data, request->rq_peer_address, 4);
      return ISAPI_TRUE;
    // An unknown code is not an error to the caller; it succeeds without touching size or data.
    default:
      return ISAPI_TRUE;
  }
}

// out must have room for 64 bytes. A code without a row in the table leaves it an empty text.
char* GetSupportFunction(uint32_t code, char* out) {
  out[0] = '\0';
  for (const auto& row : support_names)
    if (row.code == code) std::snprintf(out, 64, "%s", row.name);
  return out;
}

// Hands out a new number at each call: the first is drawn from 10 to 99, later ones count up from
// it, so 57 is followed by 58. A caller that needs the same number twice has to keep it.
uint16_t TvkKrnoGetNameSpace(HTTPRequestPacket* request) {
  static std::mutex lock;
  static std::mt19937 generator(std::random_device{}());
  if (request->rq_name_space == 0) {
    // Guards the generator, which requests on different threads share; the counter belongs to the
    // one request.
    std::lock_guard guard(lock);
    uint32_t value;
    do {
      // The remainder lies between 0 and 99, and values below 10 are drawn again, so the first
      // number has two digits.
      value = (static_cast<uint32_t>(std::time(nullptr)) + static_cast<uint32_t>(generator())) % 100;
    } while (value < 10);
    request->rq_name_space = static_cast<uint16_t>(value);
  } else if (++request->rq_name_space == 0) {
    request->rq_name_space = 10;
  }
  return request->rq_name_space;
}

// Passes on another answer's extension headers under a number of this request's. With 57 as the
// new number, a value ending in "ns=12" is added ending in "ns=57", and a later header "12-Color"
// with value "red" is added as "57-Color:red".
void TvkKrnoAddClientExtensionHeaders(const HTTPHeaderSymbols* answer, HTTPRequestPacket* request) {
  for (const HTTPHeaderSymbols* h = answer; h; h = h->next) {
    if (h->name == nullptr || h->value == nullptr) continue;
    const char* ns = std::strstr(h->value, "ns=");
    if (ns == nullptr) continue;
    // The old number is taken as everything after "ns=" to the end of the value.
    std::string old_space = ns + 3;
    uint32_t number = 0;
    uint32_t size = sizeof number;
    ServerSupportFunction(request, HSE_REQ_GET_NAMESPACE, nullptr, &size, &number);
    std::string line = std::string(h->name) + ":" + std::string(h->value, static_cast<size_t>(ns - h->value)) +
                       "ns=" + std::to_string(number);
    ServerSupportFunction(request, HSE_REQ_ADD_HTTP_HEADER, line.data(), nullptr, nullptr);
    // strstr finds an empty text in any name, so without this check every later header would be
    // renumbered.
    if (old_space.empty()) continue;
    // Only headers after the declaring one are searched, so a prefixed header that comes before
    // its declaration is not carried over.
    for (const HTTPHeaderSymbols* later = h->next; later; later = later->next) {
      if (later->name == nullptr || later->value == nullptr || std::strstr(later->name, old_space.c_str()) == nullptr)
        continue;
      const char* dash = std::strchr(later->name, '-');
      std::string renumbered = std::to_string(number) + (dash ? dash : "") + ":" + later->value;
      ServerSupportFunction(request, HSE_REQ_ADD_HTTP_HEADER, renumbered.data(), nullptr, nullptr);
    }
  }
}

// Without a request or a working set the name is still asked for, with a null startup record.
int TvkKrnoHTTPGetDebugFile(HTTPRequestPacket* request, char* buffer, uint32_t length) {
  const KRNOWorkingSet* ws = request ? request->rq_ws : nullptr;
  return debug_file_name_for(ws ? ws->ws_startup : nullptr, buffer, length);
}

}  // extern "C"

// Replaces the handler set before; with null, HSE_REQ_ISAPI_REGISTRATION does nothing and still
// succeeds.
void ecb_set_registration_handler(ecb_registration_handler handler) { registration_handler = handler; }

// Fills in only the size, version, handle and callbacks. The texts, the body pointer and the byte
// counts are the caller's to set, as new_control_block does right after this call.
void ecb_prepare(EXTENSION_CONTROL_BLOCK* ecb, HTTPRequestPacket* request) {
  ecb->cbSize = sizeof(EXTENSION_CONTROL_BLOCK);
  // The major version is in the high word and the minor in the low one: 1.0.
  ecb->dwVersion = 0x00010000;
  ecb->ConnID = request;
  ecb->GetServerVariable = GetServerVariable;
  ecb->WriteClient = WriteClient;
  ecb->ReadClient = ReadClient;
  ecb->ServerSupportFunction = ServerSupportFunction;
}
