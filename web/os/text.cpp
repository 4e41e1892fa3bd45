// Letter-case comparison, path splitting and joining, and the small text edits used across
// the library.
#include "web/os/text.h"

#include <array>
#include <cctype>
#include <cstring>
#include <initializer_list>

namespace {

// The library runs in the "C" locale (it never sets one), where only 'A'..'Z' have a lower
// case; a table keeps that answer for every byte without a libc call per letter.
constexpr std::array<unsigned char, 256> lower_table = [] {
  std::array<unsigned char, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + ('a' - 'A') : i);
  return table;
}();

inline int lower(char c) { return lower_table[static_cast<unsigned char>(c)]; }

bool separator(char c) { return c == '/' || c == '\\'; }

// Copies one part of a split path: when it fits (or no capacity is asked for, then the
// usual path buffer), else leaves the output empty. The size becomes the length plus one.
bool copy_part(const char* start, size_t length, char* out, uint32_t* size) {
  if (out == nullptr) {
    if (size) *size = static_cast<uint32_t>(length + 1);
    return true;
  }
  uint32_t capacity = size ? *size : OS_PATH_PART;
  if (size) *size = static_cast<uint32_t>(length + 1);
  if (length < capacity) {
    std::memcpy(out, start, length);
    out[length] = '\0';
    return true;
  }
  if (capacity > 0) out[0] = '\0';
  return false;
}

}  // namespace

extern "C" {

int stricmp(const char* a, const char* b) {
  size_t i = 0;
  for (; a[i] != '\0' && b[i] != '\0'; ++i)
    if (lower(a[i]) != lower(b[i])) return lower(a[i]) - lower(b[i]);
  // One of them ends here: the difference of the lengths is that of what is left.
  return static_cast<int>(std::strlen(a + i) - std::strlen(b + i));
}

int strnicmp(const char* a, const char* b, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (a[i] == '\0' || b[i] == '\0') {
      if (a[i] == b[i]) return 0;
      return static_cast<int>(std::strlen(a + i) - std::strlen(b + i));
    }
    if (lower(a[i]) != lower(b[i])) return lower(a[i]) - lower(b[i]);
  }
  return 0;
}

char* strlwr(char* text) {
  for (char* p = text; p && *p; ++p) *p = static_cast<char>(lower(*p));
  return text;
}

char* strupr(char* text) {
  for (char* p = text; p && *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return text;
}

int OSSplitPath(const char* path, char* drive, uint32_t* drive_size, char* directory,
                uint32_t* directory_size, char* name, uint32_t* name_size, char* extension,
                uint32_t* extension_size) {
  if (path == nullptr) path = "";
  size_t length = std::strlen(path);

  // Drive: up to the first ':', or the "//server/share" beginning of a network path.
  size_t drive_end = 0;
  if (const char* colon = std::strchr(path, ':')) {
    drive_end = static_cast<size_t>(colon - path) + 1;
  } else if (length >= 2 && separator(path[0]) && separator(path[1])) {
    size_t i = 2;
    while (i < length && !separator(path[i])) ++i;  // server
    if (i < length) ++i;
    while (i < length && !separator(path[i])) ++i;  // share
    drive_end = i;
  }

  // Directory: up to the last separator of either kind, so that "a\b/../x" cannot hide
  // parent steps in what is taken for the name.
  size_t directory_end = drive_end;
  for (size_t i = drive_end; i < length; ++i)
    if (separator(path[i])) directory_end = i + 1;

  size_t extension_start = length;
  for (size_t i = length; i > directory_end; --i)
    if (path[i - 1] == '.') {
      extension_start = i - 1;
      break;
    }

  bool all = true;
  all &= copy_part(path, drive_end, drive, drive_size);
  all &= copy_part(path + drive_end, directory_end - drive_end, directory, directory_size);
  all &= copy_part(path + directory_end, extension_start - directory_end, name, name_size);
  all &= copy_part(path + extension_start, length - extension_start, extension, extension_size);
  return all ? 1 : 0;
}

int OSMakePath(char* result, uint32_t* size, const char* drive, const char* directory,
               const char* name, const char* extension) {
  if (result == nullptr) return 0;
  uint32_t capacity = size ? *size : OS_PATH_PART;
  if (capacity > 0) result[0] = '\0';
  size_t total = 0;
  size_t written = 0;
  bool all = size != nullptr;
  bool stopped = false;  // the parts after one that did not fit are left out too
  for (const char* part : {drive, directory, name, extension}) {
    if (part == nullptr) continue;
    size_t length = std::strlen(part);
    total += length;
    if (stopped || written + length >= capacity) {
      stopped = true;
      all = false;
      continue;
    }
    std::memcpy(result + written, part, length + 1);
    written += length;
  }
  if (size) *size = static_cast<uint32_t>(total + 1);
  return all ? 1 : 0;
}

int TvkKrnoRemoveTrailingSlash(char* path) {
  if (path == nullptr) return 0;
  size_t length = std::strlen(path);
  int removed = 0;
  while (length > 0 && separator(path[length - 1])) {
    path[--length] = '\0';
    removed = 1;
  }
  return removed;
}

char* TvkKrnoSkipWhiteSpace(char* text) {
  while (text && *text && std::isspace(static_cast<unsigned char>(*text))) ++text;
  return text;
}

char* TvkKrnoRemoveEntry(char* text) {
  if (text == nullptr) return text;
  char* semicolon = std::strchr(text, ';');
  if (semicolon == nullptr)
    text[0] = '\0';
  else
    std::memmove(text, semicolon + 1, std::strlen(semicolon + 1) + 1);
  return text;
}

int TvkKrnoStringTruncate(char* text, const char* suffix) {
  if (text == nullptr || suffix == nullptr) return 0;
  size_t length = std::strlen(text);
  size_t cut = std::strlen(suffix);
  if (cut > length || stricmp(text + length - cut, suffix) != 0) return 0;
  text[length - cut] = '\0';
  return 1;
}

}  // extern "C"

void os_copy_text(char* field, size_t size, const char* text) {
  if (field == nullptr || size == 0) return;
  size_t n = text ? strnlen(text, size - 1) : 0;
  if (n) std::memmove(field, text, n);
  field[n] = '\0';
}

char* os_put_decimal(char* out, int value, int width, char pad) {
  char digits[16];
  int count = 0;
  auto magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int length = count + (value < 0 ? 1 : 0);
  if (value < 0 && pad == '0') *out++ = '-';
  for (int i = length; i < width; ++i) *out++ = pad;
  if (value < 0 && pad != '0') *out++ = '-';
  while (count > 0) *out++ = digits[--count];
  return out;
}

std::string os_escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\\': out += "&#92;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string os_escape_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '!') {
      out += "&lt;";
      continue;
    }
    out += text[i];
  }
  return out;
}
