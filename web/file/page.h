// Page generation: the file of a page located for a request and, when the code asks for it,
// produced from its template into the user's cache, where the request sends it from. The
// unit installs the page engine for the answers of the layer below.
#pragma once

#include <cstdint>

#include "web/file/extfile.h"
#include "web/isapi.h"

// Templates processed one inside the other (includes, tag outputs) before the innermost is
// refused like a recursion.
constexpr int32_t FORM_DEPTH_LIMIT = 16;

extern "C" {

// Locates the page of the path (searched when search is set; otherwise a file of the user's
// cache) and processes it: with code 2013 always, with 2001 when an ".htm" page was asked
// for and a ".frm" template was found, with any other code never (the file is sent as
// found). Without an output (the top level) the page is written to a new file of the
// user's cache, which becomes the request's file to send; with one the page is appended to
// it. The change word gets bit 0 when the page changed after the reference time. 0, or 1
// when the template is being processed already, is missing or lies too deep (an output
// then gets "<!-- Error; recursion or other error parsing PATH -->").
int TvkKrnoProcessHtmlForm(EXTENSION_CONTROL_BLOCK* ecb, uint32_t code, int search, const char* path,
                           const KRNOHtmlTags* tags, ExtendedFile* output, uint32_t* change, uint32_t reference);

}
