// Dispatch of a parsed request to the extension that owns its URL, through its extension
// control block; a request no extension answers gets a plain file or a status page.
#pragma once

#include "web/server/request.h"

extern "C" {

// The result of the last step: the entry point's, or the sending's.
int ProcessHttpRequest(HTTPRequestPacket* request);

}
