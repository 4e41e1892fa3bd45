// Tag tables: matching a tag's name against a table, the tables extensions export through
// the host, and the look-up of an extension named in a tag.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "web/isapi.h"
#include "web/krno.h"
#include "web/records/request.h"
#include "web/records/workingset.h"

// Results of KRNOExportHtmlTags.
enum : int {
  EXPORT_DONE = 0,
  EXPORT_NO_MEMORY = 1,
  EXPORT_ROW_WITHOUT_FUNCTION = 10,  // such rows are left out; the others are registered
};

extern "C" {

// Registers the table's rows that have a function as the tags of the extension name,
// replacing what that name exported before; a table without rows changes nothing. Rows and
// names are copied. Takes section 2.
KRNO_EXPORT int KRNOExportHtmlTags(KRNOWorkingSet* ws, const char* name, const KRNOHtmlTags* table);

// The extension of the name when it is registered with this server's port, else null; known
// becomes 1 when the name is registered at all, and port its port.
KRNOIsapiReference* TvkKrnoIsLocalExtension(HTTPRequestPacket* request, const char* name, uint32_t* port, int* known);

}

// A row's name matches when it begins with the tag's name (any letter case); an empty name
// matches none.
bool tag_matches(const char* row, std::string_view name);
// The first row of the table (ended by a null name) that matches, or null.
const KRNOHtmlTags* tag_find(const KRNOHtmlTags* table, std::string_view name);
// The function of the first matching row the extension exported, or null; exported becomes
// true when the extension exported a table at all. Read under section 2; the function is
// called after it is left, since tag functions take section 2 themselves.
KRNOTagFunction tag_exported(KRNOWorkingSet* ws, const std::string& extension, std::string_view name,
                             bool* exported);

// The tag look-up or translation ("LookupTag", "TranslateTag") of an extension that another
// server process of this host serves: 1 when it answered with the tag's output (then the
// request's tag file holds it), else 0.
int tag_remote_lookup(HTTPRequestPacket* request, const char* command, const std::string& extension,
                      const std::string& text, uint32_t port);
