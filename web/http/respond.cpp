// The response pages. Their texts are templates: the translatable parts are translated for
// the request's language and the response template around a message is filled in.
#include "web/http/respond.h"

#include <cstring>

#include "web/debug/debug.h"
#include "web/http/response.h"
#include "web/records/request.h"

// Each error page takes the same path: error_page puts the status in the control block,
// SendSimpleResponse stores the message with the request and gets the template that shows it, and
// SendPlainResponse copies the status to the request and hands the template to the page engine.
// The message thus travels in the request, not as an argument of the last step.
const char* const TooLongResponseText =
    "<p><center><b><!=RequestError>HTTP Request Error<!/RequestError></b></center><p><!=TooLongExplanation> The "
    "request received cannot be successfully completed. One of the component elements of the request is too long "
    "and has exceeded an internal limit.<!/TooLongExplanation>";

namespace {

constexpr const char* FORBIDDEN_TEXT =
    "<p><center><b><!=RequestError>HTTP Request Error<!/RequestError></b></center><p><!=ForbiddenExplanation> The "
    "request received cannot be successfully completed. Requests are not allowed to access parent directories. "
    "Remove any parent directory references (denoted by '..') and try the request again.<!/ForbiddenExplanation>";
constexpr const char* BAD_POST_TEXT =
    "<p><center><b><!=Post>HTTP POST Error<!/Post></b></center><p><!=PostExplanation> The request received cannot "
    "be successfully completed, due to the version of the agent acting as the request proxy.  For the operation "
    "to be successful a newer version of the agent must be installed.<!/PostExplanation>";

// The log format must hold exactly one %d, filled with the connection number, or -1 without a
// request. The control block itself must not be null, as it is read before SendSimpleResponse
// tests it.
int error_page(EXTENSION_CONTROL_BLOCK* ecb, const char* log, uint32_t status, const char* text) {
  if (DebugCategory(DEBUG_ISAPI | DEBUG_BASIC)) DebugOutput(log, ecb->ConnID ? ecb->ConnID->rq_connection : -1);
  // Set before sending, since SendPlainResponse reads it from here.
  ecb->dwHttpStatusCode = status;
  SendSimpleResponse(ecb, nullptr, text);
  // The result of the send is dropped, so callers get 1 even when no page went out.
  return 1;
}

}  // namespace

extern "C" {

int SendPlainResponse(EXTENSION_CONTROL_BLOCK* ecb, const KRNOHtmlTags* tags, const char* text) {
  if (ecb == nullptr || ecb->ConnID == nullptr || text == nullptr) return 0;
  // With 403 here rq_status becomes 403; with 0 or 200 an earlier rq_status, say 404, stays.
  if (ecb->dwHttpStatusCode != 0 && ecb->dwHttpStatusCode != 200)
    ecb->ConnID->rq_status = static_cast<int32_t>(ecb->dwHttpStatusCode);
  // The length leaves out the closing NUL.
  auto size = static_cast<uint32_t>(std::strlen(text));
  return ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_BUFFER_FORM, const_cast<KRNOHtmlTags*>(tags), &size,
                                    const_cast<char*>(text));
}

int SendSimpleResponse(EXTENSION_CONTROL_BLOCK* ecb, const KRNOHtmlTags* tags, const char* message) {
  if (ecb == nullptr || ecb->ConnID == nullptr) return 0;
  // A null template ends as 0 in SendPlainResponse.
  return SendPlainResponse(ecb, tags, TvkKrnoGetHttpServerResponse(ecb->ConnID, message));
}

int TvkKrnoSendBadPostResponse(EXTENSION_CONTROL_BLOCK* ecb) {
  return error_page(ecb, "TvkKrnoSendBadPostResponse[%d]: post error\n", 500, BAD_POST_TEXT);
}

int TvkKrnoSendForbiddenResponse(EXTENSION_CONTROL_BLOCK* ecb) {
  return error_page(ecb, "TvkKrnoSendForbidden[%d]: forbidden error\n", 403, FORBIDDEN_TEXT);
}

int TvkKrnoSendTooLongResponse(EXTENSION_CONTROL_BLOCK* ecb) {
  return error_page(ecb, "TvkKrnoSendTooLong[%d]: too long error\n", 413, TooLongResponseText);
}

}  // extern "C"
