// Tag files: the file of the request's user cache that a tag's output is written to, read
// again as a template once the tag is done, and removed when the request ends.
#pragma once

#include <string>

#include "web/records/request.h"

extern "C" {

// 1, doing nothing, while the request has a tag file open; otherwise makes one under a
// fresh cache name, opens it as the request's tag writer and returns 0. A file that cannot
// be made leaves the request without a writer: the tag's output is lost.
int CreateTagFile(HTTPRequestPacket* request);
// Closes the request's tag writer; the file's name stays in the request. Takes section 7.
void CloseTagFile(HTTPRequestPacket* request);

// The writer every tag function gets (its context is the request's control block): formats
// printf-style into the request's tag file. The count written, or -1 when the request has no
// usable tag file. Takes section 7.
int TagWrite(void* ecb, const char* format, ...) __attribute__((format(printf, 2, 3)));

}

// Creates a new empty file beside the others of the directory (which ends with '/'): the
// directory, a fresh cache name, then the suffix (".frm"). Its path, or "" when none could
// be made.
std::string file_create_unique(const char* directory, const char* suffix);
