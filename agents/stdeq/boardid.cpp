// Lookups in the board identification database, one pass over the file for each.
#include "agents/stdeq/boardid.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agentlib/log.h"
#include "platform/fs.h"

namespace {

constexpr std::size_t line_size = 256;  // lines of at most 254 characters and the newline
constexpr std::size_t text_size = 256;
constexpr std::size_t special_key_size = 24;

char database[256] = "";

bool word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '?' || c == '\\';
}
// Where a word may begin: a backslash only continues one.
bool word_start(char c) { return word_char(c) && c != '\\'; }

// Past the word at p, at least one character more, and whatever cannot begin a word; never
// past the end of the line.
const char* step_past(const char* p) {
  while (word_char(*p)) ++p;
  if (*p != '\0') ++p;
  while (*p != '\0' && !word_start(*p)) ++p;
  return p;
}
char* step_past(char* p) { return const_cast<char*>(step_past(static_cast<const char*>(p))); }

bool begins(const char* text, const char* key) {
  return std::strncmp(text, key, std::strlen(key)) == 0;
}

char upper_char(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
void upper(char* text) {
  for (; *text != '\0'; ++text) *text = upper_char(*text);
}
// The word at p, upper-cased in place.
char* upper_word(char* p) {
  for (char* q = p; word_char(*q); ++q) *q = upper_char(*q);
  return p;
}

void copy_cut(char* out, std::size_t size, const char* text) {
  if (size == 0) return;
  std::size_t n = std::strlen(text);
  if (n >= size) n = size - 1;
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// The database, open for reading, closed when it goes; logs when it cannot be opened.
class database_file {
 public:
  database_file() : file_(tvk::fs_fopen(database, "r")) {
    if (file_ == nullptr)
      write_log(stderr, "%s: Can't open eisa boardid file: \"%s\"\n", prog_name, database);
  }
  ~database_file() {
    if (file_ != nullptr) std::fclose(file_);
  }
  database_file(const database_file&) = delete;
  database_file& operator=(const database_file&) = delete;

  bool open() const { return file_ != nullptr; }
  // The next line without its last character (taken to be the newline); false at the end.
  bool next(char (&line)[line_size]) {
    if (std::fgets(line, sizeof line, file_) == nullptr) return false;
    std::size_t n = std::strlen(line);
    if (n > 0) line[n - 1] = '\0';
    return true;
  }

 private:
  std::FILE* file_;
};

// What the line answers for the keys, or NULL.
const char* match_line(const char* line, const char* section, const char* key1,
                       const char* key2, const char* key3) {
  if (!begins(line, section)) return nullptr;
  const char* p = step_past(line);
  if (!begins(p, key1)) return nullptr;
  p = step_past(p);
  if (key2 == nullptr) return p;
  if (!begins(p, key2)) return nullptr;
  p = step_past(p);
  if (key3 == nullptr) return p;
  if (!begins(p, key3) && !begins(p, "TVK????")) return nullptr;
  return step_past(p);
}

// "<id> - <company>" when the id's first three letters have a "COMPANY" entry, else the id.
void company_fallback(const char* id, char* out, std::size_t size) {
  char code[4] = {};
  std::strncpy(code, id, 3);
  if (const char* company = boardid_lookup("COMPANY", code, nullptr, nullptr))
    std::snprintf(out, size, "%s - %s", id, company);
  else
    std::snprintf(out, size, "%s", id);
}

}  // namespace

int set_boardid_file(const char* path) {
  copy_cut(database, sizeof database, path);
  return 0;
}

const char* boardid_lookup(const char* section, const char* key1, const char* key2,
                           const char* key3) {
  static char result[text_size];
  database_file file;
  if (!file.open()) return nullptr;
  char line[line_size];
  while (file.next(line)) {
    if (const char* text = match_line(line, section, key1, key2, key3)) {
      copy_cut(result, sizeof result, text);
      return result;
    }
  }
  return nullptr;
}

const char* board_name(const char* section, char* id, int* found) {
  static char name[text_size + 16];
  upper(id);
  *found = 1;
  if (const char* entry = boardid_lookup(section, id, nullptr, nullptr)) {
    copy_cut(name, sizeof name, entry);
    return name;
  }
  *found = 0;
  company_fallback(id, name, sizeof name);
  return name;
}

const char* machine_name(const char* system_id, const char* processor_id) {
  static char name[text_size + 16];
  if (const char* entry = boardid_lookup("MACHINE", "EISA", system_id, processor_id))
    copy_cut(name, sizeof name, entry);
  else
    company_fallback(system_id, name, sizeof name);
  return name;
}

int pci_class_text(char* out, int size, char* class_code, char* subclass, char* interface) {
  database_file file;
  if (!file.open()) return -1;
  std::size_t room = size > 0 ? static_cast<std::size_t>(size) : 0;
  upper(class_code);
  upper(subclass);
  upper(interface);
  char line[line_size];
  while (file.next(line)) {
    if (!begins(upper_word(line), "PCICLASS")) continue;
    char* p = upper_word(step_past(line));
    const char* text = nullptr;
    if (begins(p, class_code)) {
      p = upper_word(step_past(p));
      if (begins(p, subclass)) {
        p = upper_word(step_past(p));
        if (begins(p, interface)) text = step_past(p);
      } else if (begins(p, "??")) {
        text = step_past(p);
      }
    } else if (begins(p, "FF")) {
      text = step_past(step_past(step_past(p)));
    }
    if (text != nullptr) {
      copy_cut(out, room, text);
      return 0;
    }
  }
  return -1;
}

int pci_special_text(const char* key, char* out, int size) {
  database_file file;
  if (!file.open()) return -1;
  std::size_t room = size > 0 ? static_cast<std::size_t>(size) : 0;
  char upper_key[special_key_size];
  copy_cut(upper_key, sizeof upper_key, key);
  upper(upper_key);
  char line[line_size];
  while (file.next(line)) {
    if (!begins(upper_word(line), "PCISPECIAL")) continue;
    char* p = upper_word(step_past(line));
    if (!begins(p, upper_key)) continue;
    copy_cut(out, room, step_past(p));
    return 0;
  }
  return -1;
}
