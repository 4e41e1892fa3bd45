// The mapping of a request's URL to a file of the extension's page directory.
#pragma once

#include "web/isapi.h"
#include "web/records/request.h"

// Paths of this length or more are refused with the too-long page.
constexpr size_t MAPPED_PATH_LIMIT = 260;

extern "C" {

// Maps the URL (null: the request's) below the extension's page directory; a directory
// gets its default document. Without an explicit URL the result goes to PATH_TRANSLATED;
// out (at least MAPPED_PATH_LIMIT bytes, may be null) gets a copy. A path too long marks
// the request with KRNO_URL_TOO_LONG and maps to "toolong.htm". 1 when an extension was
// given, else 0.
int TvkKrnoMapUrlToPath(HTTPRequestPacket* request, const KRNOIsapiReference* extension,
                        const char* url, char* out);

}
