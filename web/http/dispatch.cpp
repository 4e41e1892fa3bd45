// The dispatcher: status by method, the choice of extension, the URL mapping and the
// refusals of ".." and of URLs too long to map, the call of the entry point, and the
// answer when no extension gave one.
// INCOMPLETE: the control block's four callbacks, script extensions, the login rule, the
// bad-post page, the serialisation of requests, the binding of "OPTIONS *" handlers and
// the login redirect belong to the dispatch still to be built on this one.
#include "web/http/dispatch.h"

#include <cstring>

#include "web/extension/registry.h"
#include "web/http/language.h"
#include "web/http/mapurl.h"
#include "web/http/pagetags.h"
#include "web/http/response.h"
#include "web/http/variables.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/server/connection.h"

namespace {

constexpr size_t PATH_TRANSLATED_SIZE = 260;

bool extended_method(int32_t method) {
  return method == HTTP_OPTIONS || method == HTTP_MGET || method == HTTP_MPOST;
}

char* variable(HTTPRequestPacket* request, const char* name) {
  return rq_strdup(request, TvkKrnoLookupVariable(request, name), __FILE__, __LINE__);
}

EXTENSION_CONTROL_BLOCK* new_control_block(HTTPRequestPacket* request) {
  auto* ecb = static_cast<EXTENSION_CONTROL_BLOCK*>(rq_alloc(request, sizeof(EXTENSION_CONTROL_BLOCK), __FILE__, __LINE__));
  ecb->cbSize = sizeof(EXTENSION_CONTROL_BLOCK);
  ecb->dwVersion = 0x00010000;
  ecb->ConnID = request;
  ecb->lpszMethod = variable(request, "REQUEST_METHOD");
  ecb->lpszQueryString = variable(request, "QUERY_STRING");
  ecb->lpszPathInfo = variable(request, "PATH_INFO");
  ecb->lpszPathTranslated = static_cast<char*>(rq_alloc(request, PATH_TRANSLATED_SIZE, __FILE__, __LINE__));
  ecb->lpszContentType = variable(request, "CONTENT_TYPE");
  if (request->rq_method == HTTP_NONE) {
    ecb->cbTotalBytes = static_cast<uint32_t>(request->rq_received);
    ecb->cbAvailable = static_cast<uint32_t>(request->rq_received);
    ecb->lpbData = reinterpret_cast<unsigned char*>(request->rq_buffer);
  } else {
    ecb->cbTotalBytes = static_cast<uint32_t>(std::atoi(TvkKrnoLookupVariable(request, "CONTENT_LENGTH")));
    bool body = request->rq_method == HTTP_POST || request->rq_method == HTTP_MPOST;
    ecb->cbAvailable = body ? static_cast<uint32_t>(request->rq_available) : 0;
    ecb->lpbData = reinterpret_cast<unsigned char*>(request->rq_body);
  }
  request->rq_ecb = ecb;
  return ecb;
}

// The next reference after *cursor with one of the flag bits; the cursor moves past it.
KRNOIsapiReference* next_with(KRNOIsapiReference** cursor, uint32_t bits) {
  while (*cursor && ((*cursor)->Flags & bits) == 0) *cursor = (*cursor)->Next;
  KRNOIsapiReference* found = *cursor;
  if (found) *cursor = found->Next;
  return found;
}

// One pass with a chosen extension; the entry point's result, or 0 when none was called.
int call_extension(HTTPRequestPacket* request, EXTENSION_CONTROL_BLOCK* ecb, KRNOIsapiReference* extension) {
  CheckLanguageSupport(request, extension);
  TvkKrnoMapUrlToPath(request, extension, nullptr, nullptr);
  std::strncpy(ecb->lpszPathTranslated, TvkKrnoLookupVariable(request, "PATH_TRANSLATED"), PATH_TRANSLATED_SIZE - 1);
  request->rq_current_file = ecb->lpszPathTranslated;
  if (extension->HttpExtensionProc == nullptr) {
    request->rq_status = 404;
    request->rq_answer_length = 0;
    return 0;
  }
  bool raw = request->rq_method == HTTP_NONE && (extension->Flags & ISAPI_RAW_HANDLER);
  if (request->rq_status != 200 && !raw) {
    request->rq_answer_length = 0;
    return 0;
  }
  request->rq_extension = extension;
  int result;
  if (request->rq_result == static_cast<int32_t>(KRNO_URL_TOO_LONG)) {
    result = http_send_page(request, 413, "");
  } else if (request->rq_url != nullptr && std::strstr(request->rq_url, "..") != nullptr) {
    result = http_send_page(request, 403, "");
  } else {
    TVK_STAMP(request);
    result = static_cast<int>(extension->HttpExtensionProc(ecb));
    TVK_STAMP(request);
  }
  request->rq_outcome = static_cast<uint32_t>(result);
  if (request->rq_method == HTTP_NONE && result == static_cast<int>(HSE_STATUS_SUCCESS_AND_KEEP_CONN))
    request->rq_keep_alive = 1;
  return result;
}

}  // namespace

extern "C" {

int ProcessHttpRequest(HTTPRequestPacket* request) {
  KRNOWorkingSet* ws = request->rq_ws;
  int32_t method = request->rq_method;
  bool served_method = method == HTTP_GET || method == HTTP_POST || method == HTTP_OPTIONS ||
                       method == HTTP_MGET || method == HTTP_MPOST;
  request->rq_status = served_method ? 200 : 405;
  EXTENSION_CONTROL_BLOCK* ecb = new_control_block(request);
  const char* url = request->rq_url ? request->rq_url : "";
  bool options_star = method == HTTP_OPTIONS && std::strcmp(url, "*") == 0;
  bool handled = false;
  bool chosen = false;
  int result = 0;

  KRNOIsapiReference* cursor = ws->ws_extensions;
  for (;;) {
    KRNOIsapiReference* extension = nullptr;
    if (method == HTTP_NONE) {
      extension = next_with(&cursor, ISAPI_RAW_HANDLER);
    } else if (options_star) {
      extension = next_with(&cursor, ISAPI_OPTIONS_STAR);
      handled = true;
    } else {
      extension = TvkKrnoMapUrlToExtension(ws, url);
      cursor = nullptr;
      if (extension && extended_method(method) && (extension->Flags & ISAPI_EXTENDED) == 0) {
        request->rq_status = 510;
        request->rq_answer_length = 0;
        extension = nullptr;
      } else if (method == HTTP_OPTIONS) {
        handled = true;
      }
    }
    if (extension != nullptr) {
      result = call_extension(request, ecb, extension);
      chosen = chosen || request->rq_extension != nullptr;
      if (method == HTTP_NONE && request->rq_extension == extension &&
          result != static_cast<int>(KRNO_RAW_DECLINED))
        break;
    }
    if (!(method == HTTP_NONE || options_star) || cursor == nullptr) break;
  }

  if (!chosen && method != HTTP_OPTIONS) {
    int prepared = request->rq_status == 200 ? ProcessHttpFile(request) : 0;
    if (prepared == 0) result = SendHttpResponse(request);
  }
  if (method == HTTP_OPTIONS) {
    if (!handled) {
      request->rq_status = 510;
      request->rq_answer_length = 0;
    }
    result = SendHttpResponse(request);
  }
  if (method == HTTP_NONE) return result;
  // The request's end: an HTTP request always ends its connection.
  OSSleep(0);
  CloseHttp(&request->rq_socket);
  return result;
}

}  // extern "C"
