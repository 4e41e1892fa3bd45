// The per-user cache directory of a request, "<WBEM>/cache/USER<user>/PORT<port>": every
// page, form, tag file and archive entry made for a request lives below it. Until users
// exist every request has the anonymous user's number, 0.
#pragma once

#include <cstddef>

#include "web/records/request.h"

extern "C" {

// The directory, without a trailing '/', nothing created. 0, or -1 when it does not fit the
// buffer (left empty).
int TvkKrnoGetUserXXXXPath(HTTPRequestPacket* request, char* buffer, size_t size);
// The directory with a trailing '/', created when missing.
int TvkKrnoBuildShortUserXXXXPath(HTTPRequestPacket* request, char* buffer, size_t size);
// The directory, then the name of the request's extension and a trailing '/', created when
// missing.
int TvkKrnoBuildUserXXXXPath(HTTPRequestPacket* request, char* buffer, size_t size);

}
