// INI files and the section table of "tvkkrnd.ini".
#include "web/config/inifile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "web/config/options.h"
#include "web/debug/debug.h"
#include "web/os/file.h"
#include "web/os/sharedfile.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/pool/pool.h"

namespace {

// Reads INI text from two files, caches it in the working set and applies it section by section.
// next_line is the one scanner: parse_ini_buffer runs it over a whole text and hands the lines to
// the load handlers of the section table, while TvkKrnoGetSectionRecord steps through a single
// section for a caller. Options loaded here collect in ws_option_text, from which the save handler
// writes the generated home-page file. Section 3 guards the files and both caches, section 2 the
// loaded values; the loader parses copies, so its handlers take section 2 with section 3 released.
constexpr uint32_t SHARED_WAIT = 3;
constexpr uint32_t KRND_VALUE_SIZE = 261;
constexpr uint32_t LOGIN_URL_SIZE = 260;
constexpr const char* GENERATED_COMMENT =
    "; This is a generated file.  It will be modified each time an\r\n"
    "; KRNO is started.  Editing changes made to this file will not\r\n"
    "; be reflected until the affected KRNO's are restarted.  The\r\n"
    "; proper way to make configuration changes is to use the OPTIONS\r\n"
    "; link on the home page.\r\n\r\n";

bool blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool line_end(char c) { return c == '\r' || c == '\n'; }

// The next line from the cursor (comment and empty lines skipped): its start, its length
// and the cursor moved past it; null at the end of the text. In section mode a header ends
// the section: its line is returned with length 0 and the cursor stays on it.
const char* next_line(const char* text, const char** cursor, uint32_t* length, bool section_mode) {
  // A null cursor means the start of the text. The cursor must belong to this same text, as
  // scanning resumes from it without a check.
  const char* p = *cursor ? *cursor : text;
  for (;;) {
    while (*p && (blank(*p) || line_end(*p))) ++p;
    if (*p == '\0') {
      *cursor = p;
      *length = 0;
      return nullptr;
    }
    const char* end = p;
    while (*end && !line_end(*end)) ++end;
    // Only a ';' that is the first non-blank character makes a comment. One further on stays in
    // the line, where a File entry uses it to introduce its flags.
    if (*p == ';') {
      p = end;
      continue;
    }
    // Since the cursor stays on the '[', a further call reports the end of the section again
    // instead of running into the next one.
    if (section_mode && *p == '[') {
      *cursor = p;
      *length = 0;
      return p;
    }
    *cursor = end;
    *length = static_cast<uint32_t>(end - p);
    return p;
  }
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Copies the part when it fits (with its NUL), else leaves the buffer empty.
void copy_part(std::string_view part, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return;
  // The NUL needs a place too: with a size of 81, 80 characters fit and 81 give an empty text. A
  // name or value is thus whole or absent, not cut.
  if (part.size() >= size) part = {};
  // An emptied part has a null data pointer, which memcpy must not be given even for a length of
  // 0.
  if (!part.empty()) std::memcpy(buffer, part.data(), part.size());
  buffer[part.size()] = '\0';
}

// Name before the first '=' of the line, value after it; without '=' an empty name and the
// whole line as value.
void split_entry(const char* line, uint32_t length, char* name, uint32_t name_size, char* value,
                 uint32_t value_size) {
  std::string_view text(line, length);
  // Only the first '=' divides, so a value may contain more of them: "Url=a?b=c" gives the name
  // "Url" and the value "a?b=c".
  size_t equal = text.find('=');
  if (equal == std::string_view::npos) {
    copy_part({}, name, name_size);
    copy_part(trimmed(text), value, value_size);
  } else {
    copy_part(trimmed(text.substr(0, equal)), name, name_size);
    copy_part(trimmed(text.substr(equal + 1)), value, value_size);
  }
}

// The cursor on the line after the section's header, or at the end of the text.
const char* find_section(const char* text, const char* section) {
  // The section is named without its brackets, as the comparison starts behind the '['. The result
  // is the end of the header line, whose line break next_line then skips.
  size_t n = std::strlen(section);
  for (const char* p = text; *p;) {
    while (*p && (blank(*p) || line_end(*p))) ++p;
    if (*p == '[' && strnicmp(p + 1, section, static_cast<uint32_t>(n)) == 0) {
      while (*p && !line_end(*p)) ++p;
      if (DebugCategory(DEBUG_CONFIGURATION)) DebugOutput("FindIniSection: found '%s'\n", section);
      return p;
    }
    while (*p && !line_end(*p)) ++p;
  }
  if (DebugCategory(DEBUG_CONFIGURATION)) DebugOutput("FindIniSection: warning '%s' not found\n", section);
  // The terminating NUL is a usable cursor: next_line reports the end there, and because it is not
  // null the next call does not search again.
  return text + std::strlen(text);
}

// The whole file from an open descriptor, closed after.
char* read_whole(KRNOWorkingSet* ws, int fd) {
  long size = filelength(fd);
  if (size < 0) size = 0;
  // One byte beyond the file's size holds the NUL; a size that cannot be determined counts as 0
  // and gives an empty text.
  char* text = static_cast<char*>(ws_alloc(ws, static_cast<size_t>(size) + 1));
  long done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, text + done, static_cast<size_t>(size - done));
    // A read error or an early end keeps what has arrived so far; the NUL goes behind those bytes,
    // not at the expected size.
    if (n <= 0) break;
    done += n;
  }
  text[done] = '\0';
  ::close(fd);
  return text;
}

// An allocated empty text, not null: callers can free it like any other, and in a cache it marks
// the file as loaded.
char* empty_text(KRNOWorkingSet* ws) {
  char* text = static_cast<char*>(ws_alloc(ws, 1));
  text[0] = '\0';
  return text;
}

// The library's own file, through the locked open. The caller holds section 3.
char* read_file(KRNOWorkingSet* ws, const char* path, const char* name) {
  // The open takes a writable path, hence the copy.
  std::string copy(path);
  int fd = TvkKrnoOpenSharedFileWithWait(copy.data(), 0, F_WRLCK, 0664, SHARED_WAIT);
  // A missing file reads as empty and is not made.
  if (fd < 0 && errno == ENOENT) return empty_text(ws);
  if (fd < 0) {
    DebugOutput("%s: error opening '%s'\n", name, path);
    return nullptr;
  }
  return read_whole(ws, fd);
}

// A file of the host or of an agent, which may lie in a directory the library cannot write:
// opened for reading only, never through a link. The caller holds section 3.
char* read_only_file(KRNOWorkingSet* ws, const char* path, const char* name) {
  int fd = tvk::fs_open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return empty_text(ws);
  if (fd < 0) {
    DebugOutput("%s: error opening '%s'\n", name, path);
    return nullptr;
  }
  return read_whole(ws, fd);
}

std::string base_path(const KRNOWorkingSet* ws) { return std::string(ws->ws_startup->sr_extension_base) + "/tvkkrnd.ini"; }
std::string homepage_path(const KRNOWorkingSet* ws) {
  return std::string(ws->ws_startup->sr_wbem_directory) + "/homepage/tvkkrnd.ini";
}

// The cached text, loaded when not cached; the caller holds section 3.
const char* cached(KRNOWorkingSet* ws, char** cache, const std::string& path, bool read_only) {
  // Null means not loaded. A missing file caches as an empty text and is not looked for again
  // until the caches are dropped, while a failed open leaves null and is retried on the next use.
  if (*cache == nullptr)
    *cache = read_only ? read_only_file(ws, path.c_str(), "TvkKrnoReadOnlyIniFile")
                       : read_file(ws, path.c_str(), "TvkKrnoReadIniFile");
  return *cache;
}

void drop_caches(KRNOWorkingSet* ws) {
  // Readers fill the caches under the same section, so no text is freed while one of them is being
  // loaded or copied under it.
  os_section_guard hold(KRNO_CS_SHARED_FILES);
  for (char** cache : {&ws->ws_ini_base, &ws->ws_ini_homepage}) {
    if (*cache) TvkKrnoFreeMemory(*cache);
    *cache = nullptr;
  }
}

// Load handlers of the section table.
void load_krnd_configuration(KRNOWorkingSet* ws, const char* line, uint32_t length) {
  char name[INI_NAME_SIZE];
  char value[KRND_VALUE_SIZE];
  split_entry(line, length, name, sizeof name, value, sizeof value);
  TvkKrnoConfigureUserOptions(ws, name, value);
}

// Gathers the URLs of successive entries into one list separated by ';', so entries "a" and "b"
// end as "a;b". It appends to what is there, which is why TvkKrnoLoadIniFiles clears the list
// before parsing.
void load_login_urls(KRNOWorkingSet* ws, const char* line, uint32_t length) {
  char name[INI_NAME_SIZE];
  char value[LOGIN_URL_SIZE];
  split_entry(line, length, name, sizeof name, value, sizeof value);
  if (length == 0 || strnicmp(name, "Url", static_cast<uint32_t>(std::strlen(name))) != 0) return;
  os_section_guard hold(KRNO_CS_WORKING_SET);
  std::string list = ws->ws_login_urls ? ws->ws_login_urls : "";
  if (!list.empty()) list += ";";
  list += value;
  // The joined list is already held in a local string, so the old block can go before the new one
  // is made.
  if (ws->ws_login_urls) TvkKrnoFreeMemory(ws->ws_login_urls);
  ws->ws_login_urls = ws_strdup(ws, list.c_str());
}

// Turns the option text into lines: "IpSecurity=on;Scheduler=off" becomes two entries under the
// header. Without any option text not even the header is written.
void save_krnd_configuration(KRNOWorkingSet* ws, std::string& out) {
  std::string text;
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    if (ws->ws_option_text == nullptr) return;
    // Copied so that the splitting below runs without section 2, and a concurrent record_option
    // may replace the text meanwhile.
    text = ws->ws_option_text;
  }
  out += "[KRNDConfiguration]\r\n";
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t end = rest.find(';');
    // A separator at position 0 means an empty entry, which is left out. At the last entry find
    // gives npos, and substr then takes all that remains.
    if (end != 0) out.append(rest.substr(0, end)).append("\r\n");
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

struct ini_section_row {
  const char* header;
  void (*load)(KRNOWorkingSet* ws, const char* line, uint32_t length);
  void (*save)(KRNOWorkingSet* ws, std::string& out);
};

// A row without a load handler is recognised but its lines are passed over here; "HomePageFiles"
// is read on demand by TvkKrnoGetHomePageFile. Only rows with a save handler reach the generated
// file.
constexpr ini_section_row DefaultIniSectionFunctions[] = {
    {"[HomePageFiles]", nullptr, nullptr},
    {"[LoginUrls]", load_login_urls, nullptr},
    {"[DefaultUserGroups]", nullptr, nullptr},
    {"[ManagementServers]", nullptr, nullptr},
    {"[KRNDConfiguration]", load_krnd_configuration, save_krnd_configuration},
};

void parse_ini_buffer(KRNOWorkingSet* ws, const char* text) {
  if (text == nullptr) return;
  const ini_section_row* row = nullptr;
  const char* cursor = nullptr;
  uint32_t length = 0;
  while (const char* line = next_line(text, &cursor, &length, false)) {
    if (*line == '[') {
      // Cleared first, so the lines of an unknown section are skipped rather than given to the
      // previous section's handler. The whole line must equal the header, in any letter case.
      row = nullptr;
      for (const auto& r : DefaultIniSectionFunctions)
        if (std::strlen(r.header) == length && strnicmp(line, r.header, length) == 0) row = &r;
      continue;
    }
    // Lines ahead of the first header have no row and are ignored.
    if (row && row->load) row->load(ws, line, length);
  }
}

}  // namespace

std::string ini_base_text(KRNOWorkingSet* ws) {
  os_section_guard hold(KRNO_CS_SHARED_FILES);
  const char* text = cached(ws, &ws->ws_ini_base, base_path(ws), true);
  return text ? text : "";
}

extern "C" {

char* TvkKrnoReadIniFile(KRNOWorkingSet* ws, const char* path) {
  os_section_guard hold(KRNO_CS_SHARED_FILES);
  return read_file(ws, path, "TvkKrnoReadIniFile");
}
char* TvkKrnoReadOnlyIniFile(KRNOWorkingSet* ws, const char* path) {
  os_section_guard hold(KRNO_CS_SHARED_FILES);
  return read_only_file(ws, path, "TvkKrnoReadOnlyIniFile");
}

const char* TvkKrnoGetSectionRecord(const char* text, const char* section, const char** cursor,
                                    uint32_t* length, char* name, uint32_t name_size, char* value,
                                    uint32_t value_size) {
  if (length) *length = 0;
  if (text == nullptr || cursor == nullptr || length == nullptr) return nullptr;
  // Searched only on the first call. With a null section the reading starts at the top of the text
  // and ends at the first header.
  if (section != nullptr && *cursor == nullptr) *cursor = find_section(text, section);
  const char* line = next_line(text, cursor, length, true);
  // At the end of the section the name and value buffers keep their earlier contents, so callers
  // must test *length before using them.
  if (*length != 0) split_entry(line, *length, name, name_size, value, value_size);
  return line ? line : text + std::strlen(text);
}

void TvkKrnoLoadIniFiles(KRNOWorkingSet* ws) {
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    // The load handler appends, so without this a second load would list each URL twice.
    if (ws->ws_login_urls) TvkKrnoFreeMemory(ws->ws_login_urls);
    ws->ws_login_urls = nullptr;
  }
  // The base file goes first because a later entry replaces an earlier one: "Scheduler=off" here
  // and "Scheduler=on" in the home page's file leave it on.
  std::string base = ini_base_text(ws);
  parse_ini_buffer(ws, base.c_str());
  if (ws->ws_startup->sr_flags & STARTUP_TOOL_MODE) return;
  std::string homepage;
  {
    os_section_guard hold(KRNO_CS_SHARED_FILES);
    const char* text = cached(ws, &ws->ws_ini_homepage, homepage_path(ws), false);
    homepage = text ? text : "";
  }
  parse_ini_buffer(ws, homepage.c_str());
}

void TvkKrnoSaveTvkkrndIniFile(KRNOWorkingSet* ws) {
  // The sections are written out before section 3 is taken: their handlers take section 2.
  std::string text = GENERATED_COMMENT;
  for (const auto& row : DefaultIniSectionFunctions)
    if (row.save) row.save(ws, text);
  {
    os_section_guard hold(KRNO_CS_SHARED_FILES);
    std::string path = homepage_path(ws);
    // O_TRUNC empties the old file at the open, so the complete text has to be ready before this
    // point.
    int fd = TvkKrnoOpenSharedFileWithWait(path.data(), O_CREAT | O_TRUNC, F_WRLCK, 0664, SHARED_WAIT);
    if (fd < 0) {
      DebugOutput("TvkKrnoSaveTvkkrndIniFile: error opening '%s'\n", path.c_str());
    } else {
      if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        DebugOutput("TvkKrnoSaveTvkkrndIniFile: error writing '%s'\n", path.c_str());
      ::close(fd);
    }
  }
  // Done even when the write failed, so the next reader takes what is really on disk.
  drop_caches(ws);
}

char* TvkKrnoGetHomePageFile(KRNOWorkingSet* ws, const char** cursor, uint32_t* length, char* file,
                             uint32_t size, uint32_t* flags) {
  if (flags) *flags = 0;
  const char* text;
  {
    os_section_guard hold(KRNO_CS_SHARED_FILES);
    text = cached(ws, &ws->ws_ini_base, base_path(ws), true);
  }
  char name[INI_NAME_SIZE];
  TvkKrnoGetSectionRecord(text, "HomePageFiles", cursor, length, name, sizeof name, file, size);
  // The end of the section leaves the buffer as it was; *length 0 is the sign to stop.
  if (*length == 0 || file == nullptr || size == 0) return file;
  // An entry of another name gives an empty file name but a non-zero *length, so a caller can pass
  // over it and go on.
  if (strnicmp(name, "File", static_cast<uint32_t>(std::strlen(name))) != 0 || name[0] == '\0') {
    file[0] = '\0';
    return file;
  }
  // The part behind the ';' holds flags joined by '&': "a.htm;CopyNewer&UseAlways" gives the file
  // "a.htm" and the flags 0x2 | 0x1 = 3.
  if (char* semicolon = std::strchr(file, ';')) {
    *semicolon = '\0';
    uint32_t found = 0;
    for (char* item = semicolon + 1; item;) {
      char* next = std::strchr(item, '&');
      while (blank(*item)) ++item;
      // Only the first 7 or 6 characters count, enough to tell the words apart: "CopyNew" and
      // "UseNew" already match.
      if (strnicmp(item, "CopyNewer", 7) == 0 || strnicmp(item, "UseNewer", 6) == 0) found |= HOME_PAGE_NEWER;
      if (strnicmp(item, "CopyAlways", 7) == 0 || strnicmp(item, "UseAlways", 6) == 0) found |= HOME_PAGE_ALWAYS;
      if (strnicmp(item, "CopyVersion", 7) == 0 || strnicmp(item, "UseVersion", 6) == 0) found |= HOME_PAGE_VERSION;
      item = next ? next + 1 : nullptr;
    }
    if (flags) *flags = found;
  }
  // split_entry trimmed the value as a whole; cutting at the ';' can expose new blanks, as in
  // "a.htm ;CopyNewer".
  TvkKrnoTrimWhiteSpace(file);
  return file;
}

void TvkKrnoTrimWhiteSpace(char* text) {
  if (text == nullptr) return;
  size_t n = std::strlen(text);
  while (n > 0 && blank(text[n - 1])) text[--n] = '\0';
}

}  // extern "C"
