// The dispatcher: status by method, the choice of extension (a script's, the raw protocol
// handlers in turn, the "OPTIONS *" handlers in turn, or the one owning the URL), the
// login rule, the refusals of URLs too long to map, of ".." and of incomplete forwarded
// posts, the wait for older requests of the same block, the call of the entry point, the
// login redirect, and the answer when no extension gave one.
#include "web/http/dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>

#include "web/config/options.h"
#include "web/debug/debug.h"
#include "web/extension/registry.h"
#include "web/http/ecb.h"
#include "web/http/language.h"
#include "web/http/mapurl.h"
#include "web/http/pageengine.h"
#include "web/http/respond.h"
#include "web/http/response.h"
#include "web/http/variables.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/pool/strings.h"
#include "web/records/active.h"
#include "web/security/login.h"
#include "web/security/session.h"

namespace {

constexpr size_t PATH_TRANSLATED_SIZE = 260;
constexpr uint32_t OLD_PROXY_VERSION = 0x203000;  // forwarders below it cannot pass a body on
constexpr const char* LOGIN_PAGE = "/tvklogin.htm?RedirectUrl=";

bool extended_method(int32_t method) {
  return method == HTTP_OPTIONS || method == HTTP_MGET || method == HTTP_MPOST;
}

bool trace() { return DebugCategory(DEBUG_EXTENSIONCALL) != 0; }

uint32_t now_seconds() { return static_cast<uint32_t>(std::time(nullptr)); }

const char* path_info(const HTTPRequestPacket* request) {
  return request->rq_ecb && request->rq_ecb->lpszPathInfo ? request->rq_ecb->lpszPathInfo : "";
}

// The control block, its path buffer and its copies of four variables in one block of the
// request's pool: none of them is freed before the pool.
EXTENSION_CONTROL_BLOCK* new_control_block(HTTPRequestPacket* request) {
  const char* texts[] = {TvkKrnoLookupVariable(request, "REQUEST_METHOD"), TvkKrnoLookupVariable(request, "QUERY_STRING"),
                         TvkKrnoLookupVariable(request, "PATH_INFO"), TvkKrnoLookupVariable(request, "CONTENT_TYPE")};
  size_t lengths[std::size(texts)];
  size_t size = sizeof(EXTENSION_CONTROL_BLOCK) + PATH_TRANSLATED_SIZE;
  for (size_t i = 0; i < std::size(texts); ++i) size += (lengths[i] = std::strlen(texts[i])) + 1;
  auto* block = static_cast<char*>(rq_alloc(request, size));
  auto* ecb = reinterpret_cast<EXTENSION_CONTROL_BLOCK*>(block);
  ecb_prepare(ecb, request);
  char* at = block + sizeof(EXTENSION_CONTROL_BLOCK);
  ecb->lpszPathTranslated = at;
  at += PATH_TRANSLATED_SIZE;
  char* copies[std::size(texts)];
  for (size_t i = 0; i < std::size(texts); ++i) {
    copies[i] = at;
    std::memcpy(at, texts[i], lengths[i] + 1);
    at += lengths[i] + 1;
  }
  ecb->lpszMethod = copies[0];
  ecb->lpszQueryString = copies[1];
  ecb->lpszPathInfo = copies[2];
  ecb->lpszContentType = copies[3];
  if (request->rq_method == HTTP_NONE) {
    ecb->cbTotalBytes = static_cast<uint32_t>(request->rq_received);
    ecb->cbAvailable = static_cast<uint32_t>(request->rq_received);
    ecb->lpbData = reinterpret_cast<unsigned char*>(request->rq_buffer);
  } else {
    ecb->cbTotalBytes = static_cast<uint32_t>(std::atoi(TvkKrnoLookupVariable(request, "CONTENT_LENGTH")));
    ecb->cbAvailable = http_body_method(request->rq_method) ? static_cast<uint32_t>(request->rq_available) : 0;
    ecb->lpbData = reinterpret_cast<unsigned char*>(request->rq_body);
  }
  request->rq_ecb = ecb;
  return ecb;
}

// The next reference after *cursor with one of the flag bits; the cursor moves past it.
// The step is taken under section 2: a registration may unlink references meanwhile.
KRNOIsapiReference* next_with(KRNOIsapiReference** cursor, uint32_t bits) {
  os_section_guard hold(KRNO_CS_WORKING_SET);
  while (*cursor && ((*cursor)->Flags & bits) == 0) *cursor = (*cursor)->Next;
  KRNOIsapiReference* found = *cursor;
  if (found) *cursor = found->Next;
  return found;
}

// The connection record's state is written only by the request that holds the record, so
// its own thread reads it without section 2.
bool url_was_seen(const HTTPRequestPacket* request) {
  return request->rq_connection_record && (request->rq_connection_record->cn_state & CONNECTION_SAW_URL);
}

// Anonymous access off, an anonymous user, a URL that needs a login, and no local access.
bool login_required(HTTPRequestPacket* request) {
  return ws_test(request->rq_ws, OPTION_ANONYMOUS_ACCESS) && TvkKrnoIsAnonymousUser(request) &&
         !TvkKrnoIsLoginUrl(request) && !TvkKrnoIsLocalAccess(request);
}

// A forwarded post whose body did not all arrive, from a forwarder too old to send it on.
bool bad_post(HTTPRequestPacket* request, const EXTENSION_CONTROL_BLOCK* ecb) {
  if (request->rq_method != HTTP_POST) return false;
  if (TvkKrnoForceBadPostFailure.load() != 0) return true;
  uint32_t flags = request->rq_request_flags;
  return ecb->cbTotalBytes > ecb->cbAvailable && (flags & REQUEST_FILE_REDIRECT) &&
         (flags & ~REQUEST_FILE_REDIRECT) < OLD_PROXY_VERSION;
}

void wait_for_turn(HTTPRequestPacket* request) {
  const char* block = UrlProcessControl(request);
  if (trace())
    DebugOutput("Check   %9d:%04X '%s' '%s'\n", request->rq_connection, request->rq_user_id & 0xFFFF, path_info(request),
                block ? block : "no block");
  if (block == nullptr) return;
  uint32_t deadline = now_seconds() + REQUEST_BLOCK_SECONDS;
  // Checked every few milliseconds rather than by yielding alone: a wait may last minutes.
  for (int first = 1; CheckForRequestBlock(request, block, deadline, first); first = 0) {
    if (ws_test(request->rq_ws, WS_STOPPING)) break;
    OSSleep(10);
  }
  if (trace()) DebugOutput("Release %9d:%04X '%s'\n", request->rq_connection, request->rq_user_id & 0xFFFF, path_info(request));
}

// The login page with the request's URL and, for GET, its query string (without a login
// entry for the option pages), sent as a redirect.
int send_login_redirect(HTTPRequestPacket* request, EXTENSION_CONTROL_BLOCK* ecb) {
  std::string url = request->rq_url ? request->rq_url : "";
  FilterBuffer(url.data(), 1);
  url.resize(std::strlen(url.c_str()));
  char* target = rq_strdup(request, (std::string(LOGIN_PAGE) + url).c_str());
  if (request->rq_method == HTTP_GET || request->rq_method == HTTP_MGET) {
    std::string query = ecb->lpszQueryString ? ecb->lpszQueryString : "";
    if (TvkKrnoSubString(url.c_str(), "/tvkopts.htm", 1) || TvkKrnoSubString(url.c_str(), "/tvkdev.htm", 1)) {
      if (const char* login = TvkKrnoSubString(query.c_str(), "Login=", 1)) {
        size_t start = static_cast<size_t>(login - query.c_str());
        size_t end = query.find(';', start);
        query.erase(start, end == std::string::npos ? std::string::npos : end - start + 1);
      }
    }
    TvkKrnoConcatenateString(&target, "&RedirectQueryString=", &request->rq_ws->ws_root, &request->rq_group);
    TvkKrnoTranslateString(&target, query.c_str(), &request->rq_ws->ws_root, &request->rq_group);
  }
  auto length = static_cast<uint32_t>(std::strlen(target));
  return ServerSupportFunction(request, HSE_REQ_SEND_URL_REDIRECT_RESP, target, &length, nullptr);
}

// One pass with a chosen extension; the entry point's result, or 0 when none was called.
int call_extension(HTTPRequestPacket* request, EXTENSION_CONTROL_BLOCK* ecb, KRNOIsapiReference* extension) {
  CheckLanguageSupport(request, extension);
  TvkKrnoMapUrlToPath(request, extension, nullptr, nullptr);
  os_copy_text(ecb->lpszPathTranslated, PATH_TRANSLATED_SIZE, TvkKrnoLookupVariable(request, "PATH_TRANSLATED"));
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
  if (login_required(request)) {
    result = static_cast<int>(KRNO_LOGIN_REQUIRED);
  } else if (request->rq_result == static_cast<int32_t>(KRNO_URL_TOO_LONG)) {
    result = TvkKrnoSendTooLongResponse(ecb);
  } else if (request->rq_url != nullptr && std::strstr(request->rq_url, "..") != nullptr) {
    result = TvkKrnoSendForbiddenResponse(ecb);
  } else if (bad_post(request, ecb)) {
    result = TvkKrnoSendBadPostResponse(ecb);
  } else {
    if (url_was_seen(request)) wait_for_turn(request);
    if (trace()) DebugOutput("Call    %9d:%04X '%s'\n", request->rq_connection, request->rq_user_id & 0xFFFF, path_info(request));
    TvkKrnoUpdateRequestState(request);
    result = static_cast<int>(extension->HttpExtensionProc(ecb));
    TvkKrnoUpdateRequestState(request);
    if (trace()) DebugOutput("Return  %9d:%04X '%s'\n", request->rq_connection, request->rq_user_id & 0xFFFF, path_info(request));
  }
  request->rq_outcome = static_cast<uint32_t>(result);
  if (result == static_cast<int>(KRNO_LOGIN_REQUIRED)) result = send_login_redirect(request, ecb);
  if (request->rq_method == HTTP_NONE && result == static_cast<int>(HSE_STATUS_SUCCESS_AND_KEEP_CONN))
    request->rq_keep_alive = 1;
  return result;
}

// The ways a request finds its extensions, in the order they are tried.
enum dispatch_mode {
  DISPATCH_SCRIPT,        // "/script/<name>.dll": only the extension registered for the script
  DISPATCH_RAW,           // a first line that names no method: the raw protocol handlers in turn
  DISPATCH_OPTIONS_STAR,  // "OPTIONS *": every extension that answers it, in turn
  DISPATCH_URL,           // any other request: the extension that owns the URL
};

// What a mode came to: an extension's answer stands, or the request falls to the library's
// own answer (a file or a status page; for OPTIONS, 510).
enum dispatch_result {
  DISPATCH_HANDLED,
  DISPATCH_DECLINED,
};

dispatch_mode mode_of(const HTTPRequestPacket* request) {
  if (request->rq_script != nullptr) return DISPATCH_SCRIPT;
  if (request->rq_method == HTTP_NONE) return DISPATCH_RAW;
  const char* url = request->rq_url ? request->rq_url : "";
  if (request->rq_method == HTTP_OPTIONS && std::strcmp(url, "*") == 0) return DISPATCH_OPTIONS_STAR;
  return DISPATCH_URL;
}

// An extension was called for the request.
dispatch_result handled_if_called(const HTTPRequestPacket* request) {
  return request->rq_extension != nullptr ? DISPATCH_HANDLED : DISPATCH_DECLINED;
}

// The script's own extension, or 404 when none is registered for it. OPTIONS of a script
// ends in 510 whatever its extension did.
dispatch_result dispatch_script(HTTPRequestPacket* request, EXTENSION_CONTROL_BLOCK* ecb, int* result) {
  KRNOIsapiReference* extension = TvkKrnoRegisterIsapi(request);
  if (extension == nullptr) {
    request->rq_status = 404;
    request->rq_answer_length = 0;
    return DISPATCH_DECLINED;
  }
  *result = call_extension(request, ecb, extension);
  return request->rq_method == HTTP_OPTIONS ? DISPATCH_DECLINED : handled_if_called(request);
}

// The first extension of the working set's list.
KRNOIsapiReference* first_extension(KRNOWorkingSet* ws) {
  os_section_guard hold(KRNO_CS_WORKING_SET);
  return ws->ws_extensions;
}

// The raw protocol handlers in registration order, until one takes the line (any result
// but KRNO_RAW_DECLINED).
dispatch_result dispatch_raw(HTTPRequestPacket* request, EXTENSION_CONTROL_BLOCK* ecb, int* result) {
  KRNOIsapiReference* cursor = first_extension(request->rq_ws);
  while (KRNOIsapiReference* extension = next_with(&cursor, ISAPI_RAW_HANDLER)) {
    *result = call_extension(request, ecb, extension);
    if (request->rq_extension == extension && *result != static_cast<int>(KRNO_RAW_DECLINED)) break;
  }
  return handled_if_called(request);
}

// Every extension that answers "OPTIONS *"; another process's is forwarded. The answer is
// the library's 200 even when none is registered.
dispatch_result dispatch_options_star(HTTPRequestPacket* request, EXTENSION_CONTROL_BLOCK* ecb, int* result) {
  KRNOWorkingSet* ws = request->rq_ws;
  KRNOIsapiReference* cursor = first_extension(ws);
  while (KRNOIsapiReference* extension = next_with(&cursor, ISAPI_OPTIONS_STAR)) {
    if (extension->HttpExtensionProc == nullptr) {
      os_section_guard hold(KRNO_CS_WORKING_SET);
      LoadIsapiReference(ws, extension, registry_forwarder(), 0);
    }
    *result = call_extension(request, ecb, extension);
  }
  return DISPATCH_HANDLED;
}

// The extension that owns the URL; OPTIONS, M-GET and M-POST only to one that accepts them
// (510 otherwise). An OPTIONS request it accepts is answered by the library.
dispatch_result dispatch_url(HTTPRequestPacket* request, EXTENSION_CONTROL_BLOCK* ecb, int* result) {
  int32_t method = request->rq_method;
  KRNOIsapiReference* extension = TvkKrnoMapUrlToExtension(request->rq_ws, request->rq_url ? request->rq_url : "");
  if (extension && extended_method(method) && (extension->Flags & ISAPI_EXTENDED) == 0) {
    request->rq_status = 510;
    request->rq_answer_length = 0;
    return DISPATCH_DECLINED;
  }
  if (extension != nullptr) *result = call_extension(request, ecb, extension);
  return method == HTTP_OPTIONS ? DISPATCH_HANDLED : handled_if_called(request);
}

// The end of an HTTP request: its pages, then the connection. The answer is out already:
// giving the processor away before the close would only delay the thread on a busy machine.
void finish_request(HTTPRequestPacket* request) {
  http_release_pages(request);
  CloseHttp(&request->rq_socket);
}

}  // namespace

extern "C" {

const char* UrlProcessControl(HTTPRequestPacket* request) {
  const KRNOIsapiReference* extension = request->rq_extension;
  const char* url = request->rq_url;
  if (extension != nullptr && (extension->Flags & ISAPI_SERIAL_EXTENSION)) return extension->Name;
  if (extension != nullptr && (extension->Flags & ISAPI_SERIAL_URL)) return url;
  if (!ws_test(request->rq_ws, OPTION_URL_SYNCHRONIZATION)) return url;
  return nullptr;
}

int CheckForRequestBlock(HTTPRequestPacket* request, const char* block, uint32_t deadline, int first) {
  if (block == nullptr) return 0;
  KRNOWorkingSet* ws = request->rq_ws;
  bool expired = now_seconds() >= deadline;
  auto length = static_cast<uint32_t>(std::strlen(block));
  int wait = 0;
  int user = static_cast<int>(request->rq_user_id & 0xFFFF);
  os_section_guard hold(KRNO_CS_WORKING_SET);
  bool older = false;
  for (krno_active* a = ws->ws_active; a && !wait && !expired; a = a->ac_next) {
    if (a->ac_request == request) {
      older = true;
      continue;
    }
    if (!older) continue;
    const HTTPRequestPacket* other = a->ac_request;
    if (other->rq_url == nullptr) {
      if (trace()) DebugOutput("Block   %9d:%04X '%s' on %d\n", request->rq_connection, user, path_info(request), other->rq_connection);
      wait = 1;
    } else if (strnicmp(other->rq_url, block, length) == 0) {
      if (trace()) DebugOutput("Block   %9d:%04X '%s' on '%s'\n", request->rq_connection, user, path_info(request), other->rq_url);
      wait = 1;
    }
  }
  if (!wait && trace()) {
    DebugOutput("NoBlock %9d:%04X '%s'\n", request->rq_connection, user, path_info(request));
    for (krno_active* a = ws->ws_active; a; a = a->ac_next)
      DebugOutput("Active  %9d:%04X '%s'\n", a->ac_request->rq_connection, static_cast<int>(a->ac_request->rq_user_id & 0xFFFF),
                  a->ac_request->rq_url ? a->ac_request->rq_url : "");
  }
  (void)first;
  return wait;
}

int ProcessHttpRequest(HTTPRequestPacket* request) {
  int32_t method = request->rq_method;
  request->rq_status = http_served_method(method) ? 200 : 405;
  EXTENSION_CONTROL_BLOCK* ecb = new_control_block(request);
  if (method == HTTP_NONE) request->rq_keep_alive = 0;
  if (url_was_seen(request)) TvkKrnoUpdateUserToken(request);
  int result = 0;
  dispatch_result outcome = DISPATCH_DECLINED;
  switch (mode_of(request)) {
    case DISPATCH_SCRIPT:
      outcome = dispatch_script(request, ecb, &result);
      break;
    case DISPATCH_RAW:
      outcome = dispatch_raw(request, ecb, &result);
      break;
    case DISPATCH_OPTIONS_STAR:
      outcome = dispatch_options_star(request, ecb, &result);
      break;
    case DISPATCH_URL:
      outcome = dispatch_url(request, ecb, &result);
      break;
  }

  if (method == HTTP_OPTIONS) {
    if (outcome == DISPATCH_DECLINED) {
      request->rq_status = 510;
      request->rq_answer_length = 0;
    }
    if ((request->rq_answer_flags & ANSWER_RELAYED) == 0) result = SendHttpResponse(request);
  } else if (outcome == DISPATCH_DECLINED) {
    int prepared = request->rq_status == 200 ? ProcessHttpFile(request) : 0;
    // No extension owns the URL and there is no file to send ("/script" alone): not found,
    // rather than a 200 that carries nothing.
    if (request->rq_status == 200 && request->rq_current_file == nullptr && request->rq_answer == nullptr)
      request->rq_status = 404;
    if (prepared == 0) result = SendHttpResponse(request);
  }
  // A raw protocol handler's connection is the request thread's to keep or close.
  // Its pages end here all the same.
  // The answer is out: the session may be taken over by another client from now on.
  session_leave(request);
  if (method == HTTP_NONE) {
    http_release_pages(request);
    return result;
  }
  finish_request(request);
  return result;
}

}  // extern "C"
