// The search for the file of a page: in the home-page tree and in the extension's own
// directory, in the request's language, then in English, then in neither; a ".frm" template
// for an ".htm" page; the user's cache; and the registered archives.
#pragma once

#include <cstdint>
#include <string>

#include "web/isapi.h"
#include "web/records/request.h"

struct page_search {
  std::string path;       // in: the page asked for; out: the file chosen
  std::string relative;   // out: the page's path below the root it was found under
  std::string extension;  // out: the name of the extension it belongs to ("/" below the cache)
  bool is_htm = false;    // out: the page asked for is an ".htm" page
  bool user_directory = false;  // out: the page lay in the user's cache
};

// Chooses the file for the page (the extension given, or the request's). A path below none
// of the roots (the extension's directory, "<WBEM>/homepage", the user's cache) stays as it
// is. With a writer (and a reference time other than KRNO_TAG_HELP) every candidate is
// reported as a row of an HTML table. Returns 0.
int TvkKrnoSearchHtmlForm(EXTENSION_CONTROL_BLOCK* ecb, const KRNOIsapiReference* extension, page_search* search,
                          KRNOWriter writer, uint32_t reference);

// Fills the slot, when it is empty and the candidate exists, with the candidate or, with an
// entry named, the entry extracted from the candidate archive; reports the row.
void CheckFile(HTTPRequestPacket* request, const std::string& candidate, std::string* slot, const char* entry,
               const char* alias, KRNOWriter writer, uint32_t reference);

// The text holds the part in any letter case (the kinds of page, ".htm" and ".frm", are told
// apart that way).
bool contains(const std::string& text, const char* part);

// The part of the path below the root (any letter case, at a '/' or the end), or false.
bool below_root(const std::string& path, const std::string& root, std::string* relative);
