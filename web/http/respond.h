// The library's small response pages: a text sent as a page through the page engine, a
// message wrapped in the response template, and the error pages the dispatcher answers with.
#pragma once

#include "web/isapi.h"

extern "C" {

// Sends the text as the response page, produced as a template with the tag table (may be
// null); a status code of the control block other than 0 and 200 becomes the request's
// status first. The result of support code 2015 (TRUE or FALSE).
int SendPlainResponse(EXTENSION_CONTROL_BLOCK* ecb, const KRNOHtmlTags* tags, const char* text);
// The message becomes the request's response message, shown by the response template,
// which is sent with SendPlainResponse.
int SendSimpleResponse(EXTENSION_CONTROL_BLOCK* ecb, const KRNOHtmlTags* tags, const char* message);

// The error pages: 500 for a body an older forwarder could not pass on, 403 for a URL with
// "..", 413 for a request part beyond a limit. Each returns 1.
int TvkKrnoSendBadPostResponse(EXTENSION_CONTROL_BLOCK* ecb);
int TvkKrnoSendForbiddenResponse(EXTENSION_CONTROL_BLOCK* ecb);
int TvkKrnoSendTooLongResponse(EXTENSION_CONTROL_BLOCK* ecb);

}

// The text of the too-long page, for a request refused before it is read to its end.
extern const char* const TooLongResponseText;
