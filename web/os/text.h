// Text and path functions the library expects under their desktop names: letter-case
// comparison, path splitting and joining, and small in-place edits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "web/krno.h"

// The capacity assumed for a part whose caller gives no size.
constexpr uint32_t OS_PATH_PART = 260;

extern "C" {

// Compare after lowering both; the first difference, or the difference of the lengths when
// one text begins with the other.
KRNO_EXPORT int stricmp(const char* a, const char* b);
KRNO_EXPORT int strnicmp(const char* a, const char* b, uint32_t n);
KRNO_EXPORT char* strlwr(char* text);
KRNO_EXPORT char* strupr(char* text);

// Splits a path into drive, directory, name and extension. Every output is optional; each
// size is the capacity in, the part's length plus one out. A part that does not fit is left
// empty. Returns 1 when every requested part was copied.
KRNO_EXPORT int OSSplitPath(const char* path, char* drive, uint32_t* drive_size, char* directory,
                            uint32_t* directory_size, char* name, uint32_t* name_size,
                            char* extension, uint32_t* extension_size);
// Joins the given parts without separators while they fit; the size becomes the total length
// plus one. Returns 1 when every part was appended.
KRNO_EXPORT int OSMakePath(char* result, uint32_t* size, const char* drive, const char* directory,
                           const char* name, const char* extension);

// Removes trailing '/' and '\' in place; 1 when any was removed.
KRNO_EXPORT int TvkKrnoRemoveTrailingSlash(char* path);
KRNO_EXPORT char* TvkKrnoSkipWhiteSpace(char* text);
// Removes everything up to and including the first ';' (everything when there is none).
KRNO_EXPORT char* TvkKrnoRemoveEntry(char* text);

// Cuts the suffix off when the text ends with it (any letter case): 1, else 0.
int TvkKrnoStringTruncate(char* text, const char* suffix);

}

// Calls each(field) with every '&'-separated field of a query text.
template <typename Each>
void os_each_field(const char* query, Each&& each) {
  if (query == nullptr) return;
  std::string_view rest(query);
  for (;;) {
    size_t end = rest.find('&');
    each(rest.substr(0, end));
    if (end == std::string_view::npos) return;
    rest.remove_prefix(end + 1);
  }
}

// Text for a page: '<', '>', '&', '"', '\'' and '\\' as character references, so that it is
// shown and never read as markup, a tag, or the end of an attribute value or script string.
std::string os_escape_html(std::string_view text);
// Text for a template: every "<!" written as "&lt;!", so that it is never run as a tag.
std::string os_escape_tags(std::string_view text);

// Copies text into a fixed field of size bytes, cut to fit and always ended (the text may lie
// inside the field); a null text leaves the field empty.
void os_copy_text(char* field, size_t size, const char* text);

// The low `digits` hex digits of the value, upper case, as "%0*X" writes them (no NUL);
// the end of what was written.
inline char* os_put_hex(char* out, uint32_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[i] = "0123456789ABCDEF"[value & 0xF];
  return out + digits;
}

// Writes value as printf's "%*d" (pad ' ') or "%0*d" (pad '0') writes it, without the end,
// and returns where it stops; out has room for the larger of width and 11 bytes.
char* os_put_decimal(char* out, int value, int width, char pad);
