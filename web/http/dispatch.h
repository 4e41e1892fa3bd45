// Dispatch of a parsed request to the extension that owns its URL, through its extension
// control block; a request no extension answers gets a plain file or a status page.
#pragma once

#include <cstdint>

#include "web/records/request.h"

// How long a request waits at most for older requests of its block.
constexpr uint32_t REQUEST_BLOCK_SECONDS = 600;
// A bit of the request's answer state: the answer came from another process and went out
// as it came, so the dispatcher sends none of its own.
constexpr uint32_t ANSWER_RELAYED = 0x4;

extern "C" {

// The result of the last step: the entry point's, the redirect's or the sending's.
int ProcessHttpRequest(HTTPRequestPacket* request);

// The block name of the request (its extension's URL name or its URL) in the request's
// memory, or null when it runs beside any other.
const char* UrlProcessControl(HTTPRequestPacket* request);
// 1 while an older active request holds the block: its URL begins with the block name, or
// it has no URL yet; never once the deadline (seconds since 1970) has passed. Takes
// section 2.
int CheckForRequestBlock(HTTPRequestPacket* request, const char* block, uint32_t deadline, int first);

}
