// The configuration lexer: a chunked file buffer with one character of look-ahead, the
// token reader, and the keyword hash.
#include "smuxd/scan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/fs.h"

namespace {

constexpr int END = -1;  // no character left: the end of the file

struct scanner {
  std::FILE* file = nullptr;
  unsigned char* buffer = nullptr;  // SCAN_BUFFER_SIZE bytes: a chunk, then the end mark
  std::size_t cursor = 0;           // the current character
  std::size_t end = 0;              // where the end mark stands
  bool drained = false;             // an empty chunk was read: the file is done
  char* text = nullptr;             // the caller's token buffer
  std::size_t length = 0;           // characters in the current token
  int line = 1;
  int start_line = 1;
  std::int32_t value = 0;
  int fault = SCAN_FAULT_NONE;
  char fault_detail[SCAN_DETAIL_SIZE] = "";
};

scanner sc;
list_node* keyword_hash[KEYWORD_BUCKETS];

// Reads a chunk to position at and puts the end mark behind it. The end mark is tracked by
// position, so a 0xFE byte in the file is an ordinary (illegal) character, not the end.
void read_chunk(std::size_t at) {
  std::size_t n = sc.drained ? 0 : std::fread(sc.buffer + at, 1, SCAN_CHUNK, sc.file);
  if (n == 0) sc.drained = true;
  sc.buffer[at + n] = SCAN_END_MARK;
  sc.end = at + n;
}

int current() { return sc.cursor < sc.end ? sc.buffer[sc.cursor] : END; }

// Moves past the current character; at the end mark the next chunk fills the buffer.
void skip() {
  if (sc.cursor >= sc.end) return;
  if (++sc.cursor == sc.end) {
    sc.cursor = 0;
    read_chunk(0);
  }
}

// The character after the current one. When that is the end mark, the current character
// moves to the front and the next chunk is read behind it.
int peek() {
  if (sc.cursor >= sc.end) return END;
  if (sc.cursor + 1 == sc.end) {
    sc.buffer[0] = sc.buffer[sc.cursor];
    sc.cursor = 0;
    read_chunk(1);
  }
  return sc.cursor + 1 < sc.end ? sc.buffer[sc.cursor + 1] : END;
}

bool fail(int fault, const char* detail) {
  sc.fault = fault;
  std::snprintf(sc.fault_detail, sizeof sc.fault_detail, "%s", detail);
  return false;
}

// Appends a character to the token text.
bool take(int c) {
  if (sc.length >= TOKEN_SIZE - 1) return fail(SCAN_FAULT_TOO_LONG, "");
  sc.text[sc.length++] = static_cast<char>(c);
  sc.text[sc.length] = '\0';
  return true;
}

bool take_current() {
  if (!take(current())) return false;
  skip();
  return true;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
int hex_digit(int c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character an escape letter stands for, or -1 when the escape drops both characters.
int escaped(int c) {
  switch (c) {
    case '"':
    case '\'':
    case '\\':
      return c;
    case 'b':
      return '\b';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return -1;
  }
}

// A quoted string (opening quote already skipped) or a bare one. Both end silently at the
// end of the file; a bare one ends at a blank, tab, newline or quote (consumed) or before
// a ';'.
bool read_string(bool quoted) {
  sc.value = 0;
  for (;;) {
    int c = current();
    if (c == END) return true;
    if (c == '\\') {
      skip();
      int e = current();
      if (e == END) return true;
      if (e == '\n') ++sc.line;
      skip();
      int resolved = escaped(e);
      if (resolved >= 0 && !take(resolved)) return false;
      continue;
    }
    if (c == '"') {
      skip();
      return true;
    }
    if (c == '\n') {
      ++sc.line;
      if (!quoted) {
        skip();
        return true;
      }
    } else if (!quoted) {
      if (c == ' ' || c == '\t') {
        skip();
        return true;
      }
      if (c == ';') return true;
    }
    if (!take_current()) return false;
  }
}

// Digits of a numeric escape or a number; '-' is taken too and ends the conversion. The
// value wraps modulo 2^32, so no digit run can overflow anything.
bool read_digits(bool hex, bool dash_taken, std::uint32_t& value) {
  bool converting = true;
  for (;;) {
    int c = current();
    int digit = hex ? hex_digit(c) : (is_digit(c) ? c - '0' : -1);
    if (dash_taken && c == '-') {
      converting = false;
    } else if (digit < 0) {
      return true;
    } else if (converting) {
      value = value * (hex ? 16u : 10u) + static_cast<std::uint32_t>(digit);
    }
    if (!take_current()) return false;
  }
}

// Starting at "0x" (lower-case x) the digits are hexadecimal.
bool starts_hex() { return current() == '0' && peek() == 'x'; }

bool read_number() {
  std::uint32_t value = 0;
  bool hex = starts_hex();
  if (hex && !(take_current() && take_current())) return false;
  if (!read_digits(hex, true, value)) return false;
  sc.value = static_cast<std::int32_t>(value);
  return true;
}

// Everything from quote to quote goes into the text; the value is the last character
// given, an escape's or a numeric escape's low byte.
bool read_char_literal() {
  if (!take_current()) return false;
  for (;;) {
    int c = current();
    if (c == END) return true;
    if (c == '\'') return take_current();
    if (c == '\n') ++sc.line;
    if (!take_current()) return false;
    if (c != '\\') {
      sc.value = c;
      continue;
    }
    int e = current();
    if (e == END) return true;
    if (is_digit(e)) {
      std::uint32_t number = 0;
      bool hex = starts_hex();
      if (hex && !(take_current() && take_current())) return false;
      if (!read_digits(hex, false, number)) return false;
      if (current() != '\'') return fail(SCAN_FAULT_SYNTAX, "bad character");
      sc.value = static_cast<std::int32_t>(number & 0xFFu);
      continue;
    }
    if (e == '\n') ++sc.line;
    if (!take_current()) return false;
    if (e != '"' && escaped(e) >= 0) sc.value = escaped(e);
  }
}

// From "/*" to the first "*/"; both and everything between are skipped.
bool skip_comment() {
  skip();
  skip();
  for (;;) {
    int c = current();
    if (c == END) return fail(SCAN_FAULT_SYNTAX, "unfinished comment");
    if (c == '\n') ++sc.line;
    if (c == '*' && peek() == '/') {
      skip();
      skip();
      return true;
    }
    if (c == '/' && peek() == '*') return fail(SCAN_FAULT_SYNTAX, "nested comment");
    skip();
  }
}

bool is_word_char(int c) { return is_letter(c) || is_digit(c) || c == '_' || c == '.' || c == '/' || c == '-'; }

int read_word() {
  while (is_word_char(current()))
    if (!take_current()) return TOKEN_FAULT;
  auto* keyword = static_cast<keyword_node*>(
      hash_find(keyword_hash, sc.text, compare_keyword, KEYWORD_BUCKETS));
  return keyword ? keyword->code : TOKEN_WORD;
}

int single(int kind) { return take_current() ? kind : TOKEN_FAULT; }

int illegal(int c) {
  char detail[SCAN_DETAIL_SIZE];
  // Printed as a signed byte: 0x80 and above show as ffffff80 to ffffffff.
  std::snprintf(detail, sizeof detail, "illegal character 0x%x",
                static_cast<unsigned>(static_cast<int>(static_cast<signed char>(c))));
  fail(SCAN_FAULT_SYNTAX, detail);
  return TOKEN_FAULT;
}

void free_keyword(void* node) { delete static_cast<keyword_node*>(node); }

}  // namespace

int scan_open(const char* path) {
  scan_close();
  sc.file = tvk::fs_fopen(path, "r");
  if (sc.file == nullptr) return SCAN_NO_FILE;
  sc.buffer = static_cast<unsigned char*>(std::malloc(SCAN_BUFFER_SIZE));
  if (sc.buffer == nullptr) {
    scan_close();
    return SCAN_NO_MEMORY;
  }
  read_chunk(0);
  return SCAN_OK;
}

void scan_close() {
  if (sc.file != nullptr) std::fclose(sc.file);
  std::free(sc.buffer);
  sc = scanner{};
}

int get_token(char* text) {
  sc.text = text;
  sc.length = 0;
  text[0] = '\0';
  if (sc.fault != SCAN_FAULT_NONE || sc.buffer == nullptr) return TOKEN_FAULT;
  for (;;) {
    sc.start_line = sc.line;
    int c = current();
    switch (c) {
      case '\n':
        ++sc.line;
        skip();
        continue;
      case ' ':
      case '\t':
        skip();
        continue;
      case '"':
        skip();
        return read_string(true) ? TOKEN_STRING : TOKEN_FAULT;
      case '#':
        return single(TOKEN_HASH);
      case '\'':
        return read_char_literal() ? TOKEN_CHAR : TOKEN_FAULT;
      case ',':
        return single(TOKEN_COMMA);
      case ';':
        return single(TOKEN_SEMICOLON);
      case ':':
        return single(TOKEN_COLON);
      case '=':
        return single(TOKEN_EQUAL);
      case '-':
        return take_current() && read_string(false) ? TOKEN_DASH : TOKEN_FAULT;
      case '.': {
        int next = peek();
        if (!take_current()) return TOKEN_FAULT;
        if (next != '.' && next != '/') return TOKEN_DOT;
        return read_string(false) ? TOKEN_STRING : TOKEN_FAULT;
      }
      case '/':
        if (peek() == '*') {
          if (!skip_comment()) return TOKEN_FAULT;
          continue;
        }
        return read_string(false) ? TOKEN_STRING : TOKEN_FAULT;
      case END:
        std::strcpy(text, "EOF");
        return TOKEN_EOF;
      default:
        if (is_digit(c)) return read_number() ? TOKEN_NUMBER : TOKEN_FAULT;
        if (is_letter(c)) return read_word();
        return illegal(c);
    }
  }
}

std::int32_t token_value() { return sc.value; }
int scan_line() { return sc.line; }
int token_line() { return sc.start_line; }
int scan_fault() { return sc.fault; }
const char* scan_fault_detail() { return sc.fault_detail; }

int keywords_load(std::span<const keyword_row> table) {
  keywords_free();
  for (const keyword_row& row : table) {
    auto* node = new (std::nothrow) keyword_node{.text = row.text, .code = row.code};
    if (node == nullptr) return KEYWORDS_NO_MEMORY;
    if (hash_insert(keyword_hash, node, node->text, compare_keyword, KEYWORD_BUCKETS) == nullptr) {
      delete node;
      keywords_free();
      return KEYWORDS_DUPLICATE;
    }
  }
  return KEYWORDS_OK;
}

void keywords_free() { hash_free(keyword_hash, free_keyword, KEYWORD_BUCKETS); }

unsigned hash_string(const char* text, unsigned count) {
  std::uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    h = (h << 4) + *p;
    std::uint32_t g = h & 0xF0000000u;
    if (g != 0) {
      h ^= g >> 24;
      h ^= g;
    }
  }
  return h % count;
}

void* hash_find(list_node** buckets, const void* key, list_compare compare, unsigned count) {
  return list_find(&buckets[hash_string(static_cast<const char*>(key), count)], key, compare);
}

void* hash_insert(list_node** buckets, void* element, const void* key, list_compare compare,
                  unsigned count) {
  list_node** bucket = &buckets[hash_string(static_cast<const char*>(key), count)];
  if (list_find(bucket, key, compare) != nullptr) return nullptr;
  return list_insert(bucket, element, LIST_TAIL);
}

void hash_clear(list_node** buckets, unsigned count) {
  for (unsigned i = 0; i < count; ++i) buckets[i] = nullptr;
}

void hash_free(list_node** buckets, void (*free_element)(void*), unsigned count) {
  for (unsigned i = 0; i < count; ++i)
    while (buckets[i] != nullptr) free_element(list_remove(&buckets[i], LIST_HEAD));
}

int compare_keyword(const void* text, const void* node) {
  return std::strcmp(static_cast<const char*>(text), static_cast<const keyword_node*>(node)->text);
}
