// Status pages without the page engine: the translatable texts keep their default wording
// and the few system tags a status page holds are filled from the request.
// INCOMPLETE: stands in for the template engine's form processing; the page engine
// replaces it.
#pragma once

#include <string>

#include "web/records/request.h"

std::string http_render_page(HTTPRequestPacket* request, const char* page);

// A status page with a message, as the response pages of the library send it: 0 or the
// sending error.
// INCOMPLETE: stands in for the response pages (simple, forbidden, too long).
int http_send_page(HTTPRequestPacket* request, int status, const char* message);
