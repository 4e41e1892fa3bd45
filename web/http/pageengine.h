// The page engine as the answers reach it. The engine lies in the layer above; it installs
// itself once, when the library is loaded. Until then a page is sent as it is found.
#pragma once

#include <cstdint>

#include "web/isapi.h"
#include "web/records/request.h"

struct http_page_engine {
  // Locates the page of the path for the request and, for the codes that ask for it,
  // produces it from its template; the request's current file is then the file to send.
  // 0, or 1 when the template could not be processed.
  int (*process)(EXTENSION_CONTROL_BLOCK* ecb, uint32_t code, int search, const char* path,
                 const KRNOHtmlTags* tags);
  // Closes every template file the request still holds.
  void (*close_files)(HTTPRequestPacket* request);
};

void http_set_page_engine(const http_page_engine* engine);
bool http_page_engine_ready();

// The engine's calls; without an engine the first leaves the current file as the path and
// the second does nothing.
int http_process_page(EXTENSION_CONTROL_BLOCK* ecb, uint32_t code, int search, const char* path,
                      const KRNOHtmlTags* tags);
void http_close_page_files(HTTPRequestPacket* request);

// The end of what the page engine made for a request: its template files closed, the files
// on its temporary-file stack removed, and the form section released when the request holds
// it (a form page holds it from the engine's start of the page to here).
void http_release_pages(HTTPRequestPacket* request);

// A control block for a request that has none (one refused before dispatch): the page engine
// works on control blocks.
EXTENSION_CONTROL_BLOCK* http_control_block(HTTPRequestPacket* request);
