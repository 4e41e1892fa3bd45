// The per-user cache directory of a request, "<WBEM>/cache/USER<user>/PORT<port>": every
// page, form, tag file and archive entry made for a request lives below it. Until users
// exist every request has the anonymous user's number, 0.
#pragma once

#include <cstddef>
#include <cstdint>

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

// What a session take-over knows of a user's cache directory, so that it need not look at
// the file system each time: only the two functions above make such a directory.
// The directory of the user number is known to be gone: none was made since the take-over
// that found it gone.
bool user_cache_known_absent(KRNOWorkingSet* ws, uint32_t user);
// A take-over is about to find the directory gone (or remove it): called before it looks,
// so that a directory made meanwhile (noted after it is made) leaves the number unknown.
void user_cache_note_absent(KRNOWorkingSet* ws, uint32_t user);
// A directory of the user number may exist now.
void user_cache_note_made(KRNOWorkingSet* ws, uint32_t user);
// "<wbem>/cache/USER<user>" (the number's low 16 bits, four hexadecimal digits) into the
// buffer: the end of the text, or null (the buffer left empty) when it and tail more bytes
// do not fit.
char* user_cache_directory(const char* wbem, uint32_t user, char* buffer, size_t size, size_t tail = 0);
