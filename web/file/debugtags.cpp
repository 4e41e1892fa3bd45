// The debug tags act only for a request with read and write access to the property
// "Debug"; what they show of the server (its debug file, memory, requests) never reaches
// anyone else. Text of the request they write back is escaped for its context.
#include "web/file/debugtags.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "web/debug/debug.h"
#include "web/debug/redact.h"
#include "web/config/inifile.h"
#include "web/extension/agents.h"
#include "web/extension/registry.h"
#include "web/file/archive.h"
#include "web/file/search.h"
#include "web/file/tagkit.h"
#include "web/file/tags.h"
#include "web/file/systags.h"
#include "web/records/active.h"
#include "web/http/arguments.h"
#include "web/http/mapurl.h"
#include "web/os/system.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/pool/pool.h"
#include "web/records/stacks.h"

namespace {

// Help rows end up inside a "<pre>" cell, and this text stays within it, whereas the real help
// texts close that "<pre>" and open it again at their end.
constexpr const char* RESERVED_TAG =
    "<!=ReservedTag>This is a reserved tag for internal use only.<!/ReservedTag>\r\n";
constexpr size_t DUMP_LIMIT = 64 * 1024;  // bytes one memory dump shows at most

// State changes (debug categories, the hold list) come only from a page's own POST form; a
// link followed or a page merely shown changes nothing.
bool posted(const EXTENSION_CONTROL_BLOCK* ecb) { return ecb->lpszMethod && std::strcmp(ecb->lpszMethod, "POST") == 0; }

bool debug_pages() { return TvkKrnoIsDebugFormAvailable(nullptr, 0) != 0; }

// The first five of the family: with the debug pages absent the help is the reserved-tag
// text and the tag writes nothing; otherwise the help, or the output for a request allowed.
bool reserved_gate(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference, const char* help) {
  // This test comes before the help test, so that with the debug pages absent even the help does
  // not describe what the tag would do.
  if (!debug_pages()) {
    if (reference == KRNO_TAG_HELP) writer(ecb, "%s", RESERVED_TAG);
    return false;
  }
  // Help needs no access right. The result is false because the gate has already written
  // everything due, so a caller simply stops on false, whatever the cause.
  if (reference == KRNO_TAG_HELP) {
    writer(ecb, "%s", help);
    return false;
  }
  return tag_debug_allowed(ecb);
}

// The debug file as text: it is circular, its first line the offset of the next output.
void write_debug_file(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, const char* name) {
  // A file that cannot be opened leaves the text empty, and the length test below then ends the
  // function without output.
  std::string text;
  if (std::FILE* file = tvk::fs_fopen(name, "rb")) {
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
    std::fclose(file);
  }
  // The first nine characters hold the offset line, so a shorter text has no complete header.
  if (text.size() < 9) return;
  // The offset is hexadecimal and counts from the start of the file, header included. Text without
  // digits gives 0, which is refused together with an offset past the end.
  size_t start = std::strtoul(text.c_str(), nullptr, 16);
  if (start == 0 || start > text.size()) return;
  // Output from the offset on is the oldest, and its first line may be partly overwritten, so it
  // is dropped up to its line end. With an offset of 20 hexadecimal (32), the text after the first
  // newline at or beyond position 32 comes first, then the 23 characters from 9 to 31, which are
  // the newest. Without such a newline only the newer part is shown.
  size_t from = text.find('\n', start);
  std::string ordered = (from == std::string::npos ? "" : text.substr(from + 1)) + text.substr(9, start - 9);
  writer(ecb, "%s", os_escape_html(ordered).c_str());
}

// Finds an argument by comparing the name, in any letter case, at the start of the text and after
// each '&'; the first match wins. In "Size=64&Address=1F0" the name "Address=" fails at the start,
// then matches after the '&', and the result points at "1F0". The name must include its '='. The
// value is not cut off at the next '&', so the caller's parser has to stop there itself. Null
// arguments or no match give null.
const char* argument_value(const char* arguments, const char* name) {
  for (const char* p = arguments; p && *p;) {
    if (strnicmp(p, name, static_cast<uint32_t>(std::strlen(name))) == 0) return p + std::strlen(name);
    p = std::strchr(p, '&');
    if (p) ++p;
  }
  return nullptr;
}

// The result is built as a string of its own while the local buffer still exists, so it stays
// valid after the return.
std::string request_time(uint32_t time) {
  char text[64];
  return os_local_date(time, text, sizeof text);
}

// One row of TableDisplayTags.
void tag_row(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, const KRNOHtmlTags& row) {
  writer(ecb, "<tr> <td>&lt;!.%s&gt; </td> <td> <pre>", row.Name);
  // The tag's own function supplies the description when called with KRNO_TAG_HELP. It runs
  // between "<pre>" and "</pre>", which is why the help texts in "</pre>...<pre>" form leave the
  // preformatted block and restore it.
  row.Function(ecb, writer, KRNO_TAG_HELP);
  writer(ecb, " </pre> </td></tr>\r\n");
}

// The text is a format string, so the literal percent sign of the width is doubled. The name is
// used twice, for the opening and the closing mark around the heading text.
void heading(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, const char* name, const char* text) {
  writer(ecb,
         "<tr> <td colspan=2 width=100%% bgcolor=#006699>  <font color=#FFFFFF size=4 face=Arial>   <b>    "
         "<!=%s>%s<!/%s>\r\n   </b>  </font> </td></tr>",
         name, text, name);
}

}  // namespace

extern "C" {

// The result is 0 on every path, so it does not tell a caller whether the URL was added, was there
// already or was empty.
int AddHoldRequest(HTTPRequestPacket* request, const char* url) {
  if (request == nullptr || url == nullptr || url[0] == '\0') return 0;
  KRNOWorkingSet* ws = request->rq_ws;
  // The section is held over both the search and the linking; otherwise two threads could each
  // find the URL absent and both add it.
  os_section_guard hold(KRNO_CS_WORKING_SET);
  for (krno_hold* h = ws->ws_holds; h; h = h->ho_next)
    if (stricmp(h->ho_url, url) == 0) return 0;
  auto* entry = static_cast<krno_hold*>(ws_alloc(ws, sizeof(krno_hold)));
  // The entry needs its own URL: DebugHoldRequests passes the buffer of a local string, and
  // RemoveHoldRequest frees the URL along with the entry. Both fields are set before the entry
  // becomes the head of the list.
  entry->ho_url = ws_strdup(ws, url);
  entry->ho_next = ws->ws_holds;
  ws->ws_holds = entry;
  return 0;
}

void RemoveHoldRequest(HTTPRequestPacket* request, const char* url) {
  if (request == nullptr || url == nullptr) return;
  KRNOWorkingSet* ws = request->rq_ws;
  os_section_guard hold(KRNO_CS_WORKING_SET);
  // The walk keeps the address of the link rather than of the entry, so removing the head and
  // removing a later entry are the same assignment.
  for (krno_hold** link = &ws->ws_holds; *link; link = &(*link)->ho_next)
    if (stricmp((*link)->ho_url, url) == 0) {
      krno_hold* entry = *link;
      *link = entry->ho_next;
      // The entry is already unlinked here, and its URL has to be freed first because the pointer
      // to it lives in the entry. One removal is enough, since AddHoldRequest refuses duplicates.
      TvkKrnoFreeMemory(entry->ho_url);
      TvkKrnoFreeMemory(entry);
      return;
    }
}

// The count belongs to the working set, not to the one request, so a block covers all its requests
// and overlapping walkers each add their own. Every call needs a matching HTTPReleaseRequestFree
// with the same request; both apply the same tests, so a request ignored here is ignored there
// too.
void HTTPBlockRequestFree(HTTPRequestPacket* request) {
  if (request == nullptr || !TvkKrnoCheckMemory(request)) return;
  os_section_guard hold(KRNO_CS_WORKING_SET);
  ++request->rq_ws->ws_blocking;
}

void HTTPReleaseRequestFree(HTTPRequestPacket* request) {
  if (request == nullptr || !TvkKrnoCheckMemory(request)) return;
  os_section_guard hold(KRNO_CS_WORKING_SET);
  if (request->rq_ws->ws_blocking > 0) --request->rq_ws->ws_blocking;
}

char* GetRequestSource(HTTPRequestPacket* request, char* buffer) {
  const uint8_t* a = request->rq_peer_address;
  // Sixteen bytes are just enough for the longest address: four numbers of three digits, three
  // dots and the terminating NUL.
  std::snprintf(buffer, 16, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
  return buffer;
}

void MemoryHexDump(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, const char* arguments) {
  const char* address_text = argument_value(arguments, "Address=");
  const char* size_text = argument_value(arguments, "Size=");
  // The address is read as hexadecimal and the size as decimal: "Address=1F0&Size=20" asks for 20
  // bytes from 1F0 hexadecimal. Both conversions stop at the '&', and a missing argument counts as
  // 0.
  uintptr_t address = address_text ? std::strtoull(address_text, nullptr, 16) : 0;
  long size = size_text ? std::strtol(size_text, nullptr, 10) : 0;
  // Negative sizes must become 0 before the cast below: -1 as a size_t would be huge and be cut to
  // the full 64 KB instead of to nothing.
  if (size < 0) size = 0;
  if (static_cast<size_t>(size) > DUMP_LIMIT) size = DUMP_LIMIT;
  writer(ecb, "Display <b>%d</b> bytes starting at <b>%016lX</b>\r\n", static_cast<int>(size),
         static_cast<unsigned long>(address));
  // The buffer starts out zeroed, so bytes that pool_copy_used does not fill show as 00. Masking
  // is done on this copy, which leaves the server's own memory unchanged.
  std::vector<unsigned char> bytes(static_cast<size_t>(size));
  pool_copy_used(reinterpret_cast<const void*>(address), bytes.size(), bytes.data());
  // Secrets held in memory (passwords, digests, tokens, cookies) stay masked.
  debug_redact(reinterpret_cast<char*>(bytes.data()), bytes.size());
  // The address serves only to label the rows; the bytes shown come from the masked copy.
  tag_dump_rows(ecb, writer, bytes.data(), bytes.size(), address, true);
}

}  // extern "C"

void tag_dump_rows(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, const unsigned char* data, size_t size,
                   uintptr_t address, bool memory) {
  // The last row may be short: a size of 20 gives one row of 16 bytes and one of 4. A size of 0
  // writes no row.
  for (size_t row = 0; row < size; row += 16) {
    std::string hex;
    std::string chars;
    for (size_t i = row; i < row + 16 && i < size; ++i) {
      char byte[4];
      std::snprintf(byte, sizeof byte, "%02X ", data ? data[i] : 0xFF);
      hex += byte;
      // The value must be an unsigned char, because the character tests are undefined for negative
      // values other than EOF. Null data is shown as FF bytes.
      unsigned char c = data ? data[i] : 0xFF;
      chars += std::isalnum(c) || std::ispunct(c) || c == ' ' ? static_cast<char>(c) : '.';
    }
    std::string shown = os_escape_html(chars);
    // The padding is counted from the characters before escaping, since an escaped '<' takes
    // several characters in the output but one on the screen. A row of 4 bytes gets 12 spaces
    // after its characters, and its 12 characters of hexadecimal are filled up to 48.
    if (memory)
      writer(ecb, "%016" PRIXPTR ": %-48s- %s%*s\r\n", address + row, hex.c_str(), shown.c_str(),
             static_cast<int>(16 - chars.size()), "");
    else
      writer(ecb, "%08X: %-48s- %s%*s\r\n", static_cast<unsigned>(row), hex.c_str(), shown.c_str(),
             static_cast<int>(16 - chars.size()), "");
  }
}

uint32_t DebugFormAvailable(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  bool available = debug_pages();
  if (reference == KRNO_TAG_HELP) {
    writer(ecb, "%s", available ? "</pre>Provide link to debug forms.<pre>" : RESERVED_TAG);
  } else if (available) {
    // The archive is registered before the link is written, so that the page the link names can be
    // found in it. Registration happens once, so showing the tag again adds no second entry.
    KRNORegisterArchive(tag_ws(ecb), "/", "debug.zip");
    writer(ecb, "<br><a href=/debug.htm><b>Debug</b></a>");
  }
  return TAG_CHANGED;
}

uint32_t DebugFileInformation(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  // Starting with an empty name keeps the help text well formed if the server call fills nothing
  // in.
  char name[KRNO_PATH_SIZE] = "";
  uint32_t size = sizeof name;
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_ISAPI_DEBUG, nullptr, &size, name);
  std::string help = std::string("</pre>Retrieve the contents of the current debug file <b>") + tag_text(name) +
                     "</b> for viewing.<pre>";
  if (!reserved_gate(ecb, writer, reference, help.c_str())) return TAG_CHANGED;
  // Posted categories are applied before the file is read and shown.
  if (posted(ecb)) DebugSetCategoryForm(TvkKrnoParseMethod(ecb));
  // The call receives the size by address and may change it, so it is set back to the whole
  // buffer. The name is asked for again because the form has been applied since the first call.
  size = sizeof name;
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_ISAPI_DEBUG, nullptr, &size, name);
  writer(ecb, "<PRE>");
  write_debug_file(ecb, writer, name);
  writer(ecb, "</PRE>");
  return TAG_CHANGED;
}

uint32_t DebugPoolInformation(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  if (!reserved_gate(ecb, writer, reference, "</pre>Display the memory pools of the server.<pre>")) return TAG_CHANGED;
  writer(ecb, "<PRE>");
  TvkKrnoDumpMemoryObject(ecb, ecb->lpszQueryString, writer);
  writer(ecb, "</PRE>");
  return TAG_CHANGED;
}

uint32_t DebugMemoryHexDump(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  if (!reserved_gate(ecb, writer, reference,
                     "</pre>&lt;!.DebugMemoryHexDump&gt; dumps the memory the query's Address= and Size= name.<pre>"))
    return TAG_CHANGED;
  writer(ecb, "<PRE>");
  // The gate above has to come first, as MemoryHexDump does not test access itself.
  MemoryHexDump(ecb, writer, ecb->lpszQueryString);
  writer(ecb, "</PRE>");
  return TAG_CHANGED;
}

uint32_t DebugCategoriesForm(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  if (!reserved_gate(ecb, writer, reference, "</pre>Display the debug category form.<pre>")) return TAG_CHANGED;
  // Applying the form before drawing it makes the page show the new settings.
  if (posted(ecb)) DebugSetCategoryForm(TvkKrnoParseMethod(ecb));
  DebugCategoryForm(ecb, writer);
  return TAG_CHANGED;
}

uint32_t DebugAppletConsole(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  // The gate stands first in the condition: for help or a refused request it returns false, and
  // the category is not looked at. The return value below is the same call on all paths.
  if (reserved_gate(ecb, writer, reference, "</pre>Turn on the login applet's console.<pre>") &&
      DebugCategory(DEBUG_APPLET)) {
    writer(ecb, "<PARAM NAME=DebugAppletConsole VALUE=true>");
    DebugOutput("DebugAppletConsole: true\n");
  }
  return tag_lists_changed(ecb, reference);
}

uint32_t DebugActiveRequests(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  const char* tag = "DebugActiveRequests";
  // The declarations are written before any access test, so a refused request still gets them,
  // only without elements. The seven names here and the seven values given to script_element below
  // must keep the same order.
  script_prologue(ecb, writer, tag, "ActiveHTTPRequest", "ActiveRequestCount",
                  {"Socket", "MemoryGroup", "FullUri", "BytesReceived", "File", "Line", "Time"});
  if (reference == KRNO_TAG_HELP || !debug_pages() || !tag_debug_allowed(ecb)) return TAG_CHANGED;
  HTTPRequestPacket* self = tag_request(ecb);
  // The block keeps the requests that the list points to from being freed during the walk. This
  // call and the release take the working set section themselves, so both stand outside the
  // guarded block.
  HTTPBlockRequestFree(self);
  int index = 0;
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    for (const krno_active* a = tag_ws(ecb)->ws_active; a; a = a->ac_next) {
      HTTPRequestPacket* r = a->ac_request;
      // Entries without a request are skipped before the index moves on, so the script's elements
      // are numbered without gaps and the final index is their count.
      if (r == nullptr) continue;
      char source[16];
      char group[24];
      // The group goes out as text because a script number cannot hold every 64-bit value exactly.
      std::snprintf(group, sizeof group, "%016lX", static_cast<unsigned long>(r->rq_group));
      // A request with no URL is shown by its peer address instead. That text lies in the loop's
      // own buffer, so it has to be used within the same pass.
      const char* uri = r->rq_url && r->rq_url[0] ? r->rq_url : GetRequestSource(r, source);
      active_stamp_data stamp = active_stamp(a);
      script_element(ecb, writer, tag, "ActiveHTTPRequest", index++,
                     {script_number(r->rq_socket), script_string(group), script_string(tag_text(uri)),
                      script_number(r->rq_received), script_string(tag_text(stamp.unit)), script_number(stamp.line),
                      script_string(request_time(stamp.time))});
    }
  }
  HTTPReleaseRequestFree(self);
  writer(ecb, "ActiveRequestCount = %d;\r\n", index);
  return TAG_CHANGED;
}

uint32_t DebugMemoryObject(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  // Both sets of declarations come before the access test, so a page script finds them even when
  // no pool data follows.
  script_prologue(ecb, writer, "ObjectMemoryRoot", "MemoryRoot", "MemoryRootCount", {"TotalMemory", "FreeMemory"});
  script_prologue(ecb, writer, "ObjectMemoryPool", "MemoryPool", "MemoryPoolCount",
                  {"Root", "Pool", "MemoryGroup", "PoolSize", "LargestSize", "Name"});
  if (reference != KRNO_TAG_HELP && debug_pages() && tag_debug_allowed(ecb)) TvkKrnoDumpMemoryPoolObject(ecb, writer);
  return TAG_CHANGED;
}

// A Url argument with ".." is not searched: the report would tell which files exist outside
// the page directories.
uint32_t DebugSearchPaths(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  if (reference == KRNO_TAG_HELP) {
    writer(ecb, "</pre>Display the directory search paths for the target of a URL.<pre>");
    return TAG_CHANGED;
  }
  if (!tag_debug_allowed(ecb)) return TAG_CHANGED;
  HTTPRequestPacket* request = tag_request(ecb);
  const KRNOIsapiReference* extension = request->rq_extension;
  page_search search;
  const char* url = LookupParameter(ecb, "Url=");
  // The value is cut at the first '&' or line end: "/a.htm&x=1" gives "/a.htm".
  std::string wanted = url ? std::string(url, std::strcspn(url, "&\r\n")) : "";
  if (!wanted.empty() && wanted.find("..") == std::string::npos) {
    // An unmapped URL gives a null extension and leaves the path empty; the test before the search
    // then skips it.
    extension = TvkKrnoMapUrlToExtension(tag_ws(ecb), wanted.c_str());
    char path[MAPPED_PATH_LIMIT] = "";
    if (extension) TvkKrnoMapUrlToPath(request, extension, wanted.c_str(), path);
    search.path = path;
  } else {
    // Without a Url argument, or with one refused for its "..", the request's own current file is
    // searched with the request's own extension.
    search.path = request->rq_current_file ? request->rq_current_file : "";
  }
  if (extension != nullptr && !search.path.empty()) TvkKrnoSearchHtmlForm(ecb, extension, &search, writer, reference);
  return TAG_CHANGED;
}

uint32_t DebugHoldRequests(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  if (reference == KRNO_TAG_HELP) {
    writer(ecb, "</pre>Display the currently defined requests placed on hold for memory examination.<pre>");
    return TAG_CHANGED;
  }
  if (!tag_debug_allowed(ecb)) return TAG_CHANGED;
  HTTPRequestPacket* request = tag_request(ecb);
  if (posted(ecb)) {
    int32_t count = 0;
    const char* const* arguments = form_arguments(ecb, &count);
    // The URL is carried from one argument to the next, so HoldUrl has to come before the button,
    // as it does in the forms below: "HoldUrl=/a.htm" then "Hold=Hold Url" adds "/a.htm". A button
    // with no URL before it does nothing, as empty URLs are neither added nor found.
    std::string url;
    for (int32_t i = 0; i < count; ++i) {
      if (strnicmp(arguments[i], "HoldUrl=", 8) == 0) url = arguments[i] + 8;
      if (stricmp(arguments[i], "Hold=Hold Url") == 0) AddHoldRequest(request, url.c_str());
      if (stricmp(arguments[i], "Hold=Release Url") == 0) RemoveHoldRequest(request, url.c_str());
    }
  }
  std::string block =
      "<p>\r\n<SCRIPT LANGUAGE=\"JavaScript\">\r\n<!--\r\nif(\"<!.StringCheckSecurity=Debug>\" == \"ReadWrite\")\r\n"
      "{\r\n document.writeln(\"<table border=0 width=100%>\");\r\n"
      " document.writeln(\"<tr><td width=100% bgcolor=#006699>\");\r\n"
      " document.writeln(\" <font color=#FFFFFF size=4 face=Arial>\");\r\n"
      " document.writeln(\" <b><!=HoldRequests>Hold Requests<!/HoldRequests></b>\");\r\n"
      " document.writeln(\" </font>\");\r\n document.writeln(\"</td></tr>\");\r\n";
  {
    // The rows are gathered in a string under the section and written only after it is released,
    // so a slow client does not hold up other users of the list.
    os_section_guard hold(KRNO_CS_WORKING_SET);
    for (const krno_hold* h = tag_ws(ecb)->ws_holds; h; h = h->ho_next) {
      // The escaped URL serves both as the hidden field's value and as the visible text. The
      // button's value must stay "Release Url", which is what the posted arguments are compared
      // with.
      std::string shown = tag_text(h->ho_url);
      block += " document.writeln(\"<tr><td>\");\r\n document.writeln(\" <form method=post>"
               "<input type=hidden name=HoldUrl value='" + shown +
               "'><input type=submit name=Hold value='Release Url'> " + shown +
               "</form>\");\r\n document.writeln(\"</td></tr>\");\r\n";
    }
  }
  block +=
      " document.writeln(\"</table>\");\r\n document.writeln(\"<form method=post>\");\r\n"
      " document.writeln(\"<input type=text\");\r\n document.writeln(\" name=HoldUrl\");\r\n"
      " document.writeln(\" value='<!^HoldUrl>'>\");\r\n document.writeln(\"<input type=submit\");\r\n"
      " document.writeln(\" name=Hold\");\r\n document.writeln(\" value='<!=HoldUrl>Hold Url<!/HoldUrl>'\");\r\n"
      " document.writeln(\"<input type=submit\");\r\n document.writeln(\" name=Hold\");\r\n"
      " document.writeln(\" value='<!=ReleaseUrl>Release Url<!/ReleaseUrl>'\");\r\n"
      " document.writeln(\"</form>\");\r\n}\r\n// -->\r\n</SCRIPT>\r\n";
  // The block contains percent signs such as "100%", so it must be passed as an argument and not
  // as the format.
  writer(ecb, "%s", block.c_str());
  return TAG_CHANGED;
}

uint32_t TableDisplayTags(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  // Returning here for help also keeps the listing from starting over inside itself when a table
  // it lists contains this tag.
  if (reference == KRNO_TAG_HELP) {
    writer(ecb, "</pre>Display the currently defined forms processing tags as an HTML table.<pre>");
    return TAG_CHANGED;
  }
  HTTPRequestPacket* request = tag_request(ecb);
  for (const TagStack* t = request->rq_tag_stack; t; t = t->ts_next) {
    // The heading is written on the first pass only, so an empty stack produces none.
    if (t == request->rq_tag_stack) heading(ecb, writer, "ProcessTags", "Process Tags");
    writer(ecb, "<tr> <td>&lt;!.%s&gt; </td>", tag_text(t->ts_name).c_str());
    writer(ecb, " <td>%s </td></tr>\r\n", tag_text(t->ts_value).c_str());
  }
  heading(ecb, writer, "UserTags", "User Defined Tags");
  // A row with a null name ends the table. Rows without a function are left out because tag_row
  // calls it for the help text.
  for (const KRNOHtmlTags* row = request->rq_tag_table; row && row->Name; ++row)
    if (row->Function) tag_row(ecb, writer, *row);
  heading(ecb, writer, "SystemTags", "System Tags");
  for (const KRNOHtmlTags* row = SystemFormTags; row->Name; ++row) tag_row(ecb, writer, *row);
  // Both names are copied while the section is held, so the rows can be written after its release
  // without touching the list again.
  std::vector<std::pair<std::string, std::string>> exported;
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    for (const krno_exported* e = tag_ws(ecb)->ws_exported_tags; e; e = e->ex_next)
      for (const KRNOHtmlTags* row = e->ex_table; row && row->Name; ++row) exported.emplace_back(e->ex_name, row->Name);
  }
  if (!exported.empty()) heading(ecb, writer, "ExportedTags", "Exported Tags");
  for (const auto& [extension, name] : exported)
    writer(ecb, "<tr> <td colspan=2>&lt;!.%s/%s&gt; </td></tr>\r\n", tag_text(extension.c_str()).c_str(),
           tag_text(name.c_str()).c_str());
  return TAG_CHANGED;
}

// The agents' INI entries as a script comment, each navigation file's text with them.
uint32_t ObjectNavigationTag(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t) {
  KRNOWorkingSet* ws = tag_ws(ecb);
  writer(ecb, "<SCRIPT LANGUAGE=JavaScript>   \r\n<!-- hide the script           \r\n// START <ObjectNavigationTag> \r\n");
  // The section stays held until the return, because the agents and their files are walked in
  // place while they are written.
  os_section_guard hold(KRNO_CS_WORKING_SET);
  for (auto* agent = static_cast<const AgentEntry*>(ws->ws_agents); agent; agent = agent->next) {
    writer(ecb, "// \r\n// KRNOName=%s  UrlBase=%s\r\n// ------------------------------------------\r\n", agent->name,
           agent->directory);
    for (const KRNOIniFiles* file = agent->files; file; file = file->next) {
      writer(ecb, "//   \r\n//   IniFileName=%s\r\n", file->file_name);
      const std::pair<const char*, const char*> values[] = {
          {"Name", file->Name},           {"Description", file->Description},   {"Version", file->Version},
          {"NavigationFile", file->NavigationFile}, {"HelpContents", file->HelpContents},
          {"HelpIndex", file->HelpIndex}, {"HelpMap", file->HelpMap}};
      for (const auto& [name, value] : values)
        if (value != nullptr) writer(ecb, "//   %s=%s\r\n", name, value);
      // An entry without a navigation file is finished once its values are listed; the others have
      // the file read relative to the agent's directory.
      if (file->NavigationFile == nullptr) continue;
      std::string path = std::string(agent->directory) + "/" + file->NavigationFile;
      if (char* text = TvkKrnoReadOnlyIniFile(ws, path.c_str())) {
        writer(ecb, "//   Contents of NavigationFile=%s\r\n%s\r\n\r\n", file->NavigationFile, text);
        // The text read belongs to this function and is freed on each pass.
        TvkKrnoFreeMemory(text);
      } else {
        writer(ecb, "//   NavigationFile=%s Not Found\r\n", file->NavigationFile);
      }
    }
  }
  writer(ecb, " \r\n// END <ObjectNavigationTag>\r\n// stop hiding script -->\r\n</SCRIPT>\r\n");
  return 0;
}
