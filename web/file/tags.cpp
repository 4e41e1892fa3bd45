// Tag tables and the exported list.
#include "web/file/tags.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "web/client/forward.h"
#include "web/debug/debug.h"
#include "web/os/file.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/pool/pool.h"
#include "web/pool/strings.h"
#include "web/proxy/forward.h"
#include "web/records/stacks.h"

namespace {

// Frees one exported table entry with its copied row names, so the row walk relies on the null
// name that ends the table. The names go first because the walk reads them through the table. The
// entry must already be unlinked from the working set's list.
void free_entry(krno_exported* entry) {
  for (KRNOHtmlTags* row = entry->ex_table; row && row->Name; ++row) TvkKrnoFreeMemory(const_cast<char*>(row->Name));
  if (entry->ex_table) TvkKrnoFreeMemory(entry->ex_table);
  TvkKrnoFreeMemory(entry->ex_name);
  TvkKrnoFreeMemory(entry);
}

// An extension's name as the registry keeps it, with '/' for every backslash.
bool same_extension(const char* registered, const char* name) {
  // Both names are copied because OSFileAffinity rewrites its buffer in place, and the registered
  // name must stay as it is.
  std::string a = registered;
  std::string b = name;
  OSFileAffinity(a.data());
  OSFileAffinity(b.data());
  return stricmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

bool tag_matches(const char* row, std::string_view name) {
  // The view need not end in a NUL, so the comparison is bounded by its size. The tag may be
  // shorter than the row's name but not longer: "user" matches the row "UserName", while
  // "UserNames" does not.
  return row != nullptr && !name.empty() && std::strlen(row) >= name.size() &&
         strnicmp(row, name.data(), static_cast<uint32_t>(name.size())) == 0;
}

// Table order decides between rows that share a beginning: with "UserName" before "User", the tag
// "User" yields the "UserName" row.
const KRNOHtmlTags* tag_find(const KRNOHtmlTags* table, std::string_view name) {
  for (const KRNOHtmlTags* row = table; row && row->Name; ++row)
    if (tag_matches(row->Name, name)) return row;
  return nullptr;
}

KRNOTagFunction tag_exported(KRNOWorkingSet* ws, const std::string& extension, std::string_view name,
                             bool* exported) {
  *exported = false;
  // The section covers the list walk and the table read, since an export under the same name frees
  // the old table while holding this section.
  os_section_guard hold(KRNO_CS_WORKING_SET);
  for (const krno_exported* e = ws->ws_exported_tags; e; e = e->ex_next) {
    if (stricmp(e->ex_name, extension.c_str()) != 0) continue;
    *exported = true;
    // A table without a matching row leaves exported true and the result null, which tells an
    // unknown tag from an extension that exported nothing.
    if (const KRNOHtmlTags* row = tag_find(e->ex_table, name)) return row->Function;
  }
  return nullptr;
}

namespace {

// The progress of a remote look-up: an answer with content becomes the request's tag file,
// kept until the request ends; 200 without content counts as 204.
int FormProgress(HTTPClientPacket* client) {
  // The user object is the request that tag_remote_lookup hands to TvkKrnoProxy.
  auto* request = static_cast<HTTPRequestPacket*>(client->user_object);
  if (client->state == CLIENT_OPENED) {
    request->rq_client_status = 0;
  } else if (client->state == CLIENT_COMPLETE) {
    request->rq_client_status = client->status;
    if (client->status == 200 && client->bytes_cached > 0 && !client->cache_file.empty()) {
      // The name is duplicated for the request, so the tag file's name does not depend on the
      // client packet's own string.
      request->rq_tag_file = rq_strdup(request, client->cache_file.c_str());
      TvkKrnoPushFileName(request, &request->rq_file_stack, client->cache_file.c_str(), 1);
    } else if (client->status == 200) {
      // Changing 200 to 204 makes tag_remote_lookup return 0 and lets the last call report the
      // cache file as not kept.
      request->rq_client_status = 204;
    }
  } else if (client->state == CLIENT_LAST_CALL) {
    bool kept = request->rq_client_status == 200;
    if (DebugCategory(DEBUG_FORM))
      DebugOutput(kept ? "%s[%d]: '%s'\n" : "%s[%d]: '%s' empty\n", "FormProgress", request->rq_connection,
                  client->cache_file.c_str());
    return kept ? 0 : 1;  // 0 keeps the cache file: it is the tag file now
  }
  return 1;
}

// The tag's text as a query: what would end the request line or change how the other
// process splits and decodes its arguments goes as '%' and two hexadecimal digits.
std::string query_text(const std::string& text) {
  std::string out;
  // Reading the bytes as unsigned puts those from 0x80 up in the escaped range and keeps their
  // hexadecimal form at two digits. The text "a b&c" becomes "a%20b%26c".
  for (unsigned char c : text) {
    if (c <= ' ' || c >= 0x7F || c == '%' || c == '&' || c == '+' || c == '#' || c == '?') {
      // Four bytes hold the percent sign, two digits and the ending NUL.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

int tag_remote_lookup(HTTPRequestPacket* request, const char* command, const std::string& extension,
                      const std::string& text, uint32_t port) {
  // Starting from 0 means that an exchange that never completes counts as no answer.
  request->rq_client_status = 0;
  std::string line = std::string("GET /Proxy/") + command + extension + "?" + query_text(text) + " HTTP/1.0";
  if (DebugCategory(DEBUG_FORM))
    DebugOutput("%s[%d]: %s to port %u\n", "ParseHtmlForm", request->rq_connection, line.c_str(), port);
  {
    // The block ends the section before the proxy call, so it is not held during the exchange with
    // the other process.
    os_section_guard hold(KRNO_CS_WORKING_SET);
    ws_set(request->rq_ws, WS_SELF_CONNECT);
  }
  TvkKrnoProxy(request, 0, port, line.c_str(), FormProgress, request, NullRedirector);
  // FormProgress has stored the outcome in the request; 200 stands here only for an answer with
  // content.
  return request->rq_client_status == 200 ? 1 : 0;
}

extern "C" {

int KRNOExportHtmlTags(KRNOWorkingSet* ws, const char* name, const KRNOHtmlTags* table) {
  if (ws == nullptr || name == nullptr || table == nullptr) return EXPORT_ROW_WITHOUT_FUNCTION;
  size_t rows = 0;
  size_t with_function = 0;
  for (const KRNOHtmlTags* row = table; row->Name; ++row, ++rows)
    if (row->Function) ++with_function;
  // A table with three rows, one of them without a function, returns 10 and still registers the
  // other two. If no row has a function, the name is registered with an empty table, replacing its
  // earlier one.
  int result = with_function < rows ? EXPORT_ROW_WITHOUT_FUNCTION : EXPORT_DONE;
  if (rows == 0) return result;
  os_section_guard hold(KRNO_CS_WORKING_SET);
  krno_exported** link = &ws->ws_exported_tags;
  // Working on the link instead of the entry lets a match be unhooked without a separate
  // predecessor. After the loop the link is the list's tail, where the new entry is attached.
  while (*link) {
    krno_exported* entry = *link;
    if (stricmp(entry->ex_name, name) == 0) {
      *link = entry->ex_next;
      free_entry(entry);
    } else {
      link = &entry->ex_next;
    }
  }
  auto* entry = static_cast<krno_exported*>(ws_alloc(ws, sizeof(krno_exported)));
  entry->ex_name = ws_strdup(ws, name);
  // The rows with a function, then an end row.
  entry->ex_table = static_cast<KRNOHtmlTags*>(ws_alloc(ws, (with_function + 1) * sizeof(KRNOHtmlTags)));
  size_t copied = 0;
  for (const KRNOHtmlTags* row = table; row->Name; ++row)
    if (row->Function) entry->ex_table[copied++] = {.Name = ws_strdup(ws, row->Name), .Function = row->Function};
  *link = entry;
  return result;
}

KRNOIsapiReference* TvkKrnoIsLocalExtension(HTTPRequestPacket* request, const char* name, uint32_t* port, int* known) {
  KRNOWorkingSet* ws = request->rq_ws;
  if (known) *known = 0;
  if (name == nullptr) return nullptr;
  uint32_t own = ws_listen_port(ws);
  os_section_guard hold(KRNO_CS_WORKING_SET);
  for (KRNOIsapiReference* r = ws->ws_extensions; r; r = r->Next) {
    // The walk goes on after a match with another port, because the same name may be registered
    // again with this server's port. With own port 80 and a sole registration at 8080, the result
    // is null, known is 1 and port is 8080.
    if (!same_extension(r->Name, name)) continue;
    uint32_t registered = static_cast<uint32_t>(std::strtoul(r->HostInetPort, nullptr, 10));
    if (known) *known = 1;
    if (port) *port = registered;
    if (registered == own) return r;
  }
  return nullptr;
}

}  // extern "C"
