// The lexer of the SMUX daemon's configuration languages (config, mailcfg, registry.mib)
// and the keyword hash it looks words up in. One file is scanned at a time; the state is
// the process's own. The scanner reports why it stopped and leaves the messages to the
// parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "agentlib/list.h"

// Token kinds. Keywords share the code space: a word found in the active keyword table
// takes the keyword's code instead of TOKEN_WORD.
inline constexpr int TOKEN_FAULT = -2;  // the scanner stopped: scan_fault() says why
inline constexpr int TOKEN_EOF = -1;    // text "EOF"; every later call returns it again
inline constexpr int TOKEN_COMMA = 1;
inline constexpr int TOKEN_COLON = 3;
inline constexpr int TOKEN_EQUAL = 4;
inline constexpr int TOKEN_SEMICOLON = 5;
inline constexpr int TOKEN_HASH = 6;     // no line comment: just the token
inline constexpr int TOKEN_WORD = 7;     // an identifier that is no keyword
inline constexpr int TOKEN_NUMBER = 8;   // the digits as written; value in token_value()
inline constexpr int TOKEN_STRING = 9;   // quoted, or beginning with '/', "./" or ".."
inline constexpr int TOKEN_CHAR = 11;    // the literal as written, quotes included
inline constexpr int TOKEN_DOT = 13;     // '.' standing alone
inline constexpr int TOKEN_DASH = 16;    // '-' followed by a bare string

// Keyword codes of the languages' tables.
inline constexpr int KW_ENABLED = 14;
inline constexpr int KW_DISABLED = 15;
inline constexpr int KW_DEBUG = 30;
inline constexpr int KW_AGENT = 34;
inline constexpr int KW_REGISTRY = 40;
inline constexpr int KW_ITEM = 41;
inline constexpr int KW_SCALAR = 42;
inline constexpr int KW_TABLE = 43;
inline constexpr int KW_TABLE_INDEX = 44;
inline constexpr int KW_MAIL = 58;

inline constexpr std::size_t TOKEN_SIZE = 256;        // token text, NUL included
inline constexpr std::size_t SCAN_BUFFER_SIZE = 1024;  // file buffer
// A chunk leaves room for the look-ahead character moved in front of it and the end mark.
inline constexpr std::size_t SCAN_CHUNK = SCAN_BUFFER_SIZE - 2;
inline constexpr unsigned char SCAN_END_MARK = 0xFE;
inline constexpr std::size_t SCAN_DETAIL_SIZE = 80;

// scan_open results.
inline constexpr int SCAN_OK = 0;
inline constexpr int SCAN_NO_FILE = -1;    // the file cannot be opened
inline constexpr int SCAN_NO_MEMORY = -2;  // the file buffer cannot be allocated

// Why get_token returned TOKEN_FAULT.
inline constexpr int SCAN_FAULT_NONE = 0;
inline constexpr int SCAN_FAULT_TOO_LONG = 1;  // a 256th character in one token
inline constexpr int SCAN_FAULT_SYNTAX = 2;    // lexical error; scan_fault_detail() names it

// Opens a file (a system path, resolved through the platform root) for scanning and reads
// its first chunk; line 1. Closes a file still open first.
int scan_open(const char* path);
// Closes the file and frees the buffer; harmless when nothing is open.
void scan_close();

// Reads the next token into text (TOKEN_SIZE bytes, NUL-terminated) and returns its kind.
// After TOKEN_FAULT the scanner is stuck: every later call returns TOKEN_FAULT.
int get_token(char* text);

// Value of the last number or character literal; 0 after every string.
std::int32_t token_value();
// The current line: one more for every newline passed so far.
int scan_line();
// The line on which the last token began.
int token_line();
int scan_fault();
const char* scan_fault_detail();

// A row of a language's keyword table, and the node the hash holds for it.
struct keyword_row {
  const char* text;
  std::int16_t code;
};
struct keyword_node {
  const char* text;
  int code;
};

inline constexpr unsigned KEYWORD_BUCKETS = 231;

// keywords_load results.
inline constexpr int KEYWORDS_OK = 0;
inline constexpr int KEYWORDS_NO_MEMORY = -1;  // a node could not be made
inline constexpr int KEYWORDS_DUPLICATE = -2;  // a node could not be inserted; all freed

// Empties the keyword hash and loads the table into it.
int keywords_load(std::span<const keyword_row> table);
// Frees every keyword node.
void keywords_free();

// The bucket of a text: the ELF string hash modulo count.
unsigned hash_string(const char* text, unsigned count);
// The element whose key compares equal, or nullptr.
void* hash_find(list_node** buckets, const void* key, list_compare compare, unsigned count);
// Appends the element at the tail of its bucket; nullptr (nothing inserted) when an equal
// key is present or no memory is left, else the element.
void* hash_insert(list_node** buckets, void* element, const void* key, list_compare compare,
                  unsigned count);
// Sets every head to empty (the elements are not freed).
void hash_clear(list_node** buckets, unsigned count);
// Removes every element, passes it to free_element, and empties every head.
void hash_free(list_node** buckets, void (*free_element)(void*), unsigned count);
// Byte comparison of a text with a keyword node's text; 0 when equal.
int compare_keyword(const void* text, const void* node);
