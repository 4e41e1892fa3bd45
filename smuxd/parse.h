// The parse layer shared by the configuration languages: opening a file with its keyword
// table, the current token, string and number taking, the error reporter and its count.
// One file is parsed at a time. Errors are logged on standard error; fatal ones and the
// third counted one end the program through fatal_exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "smuxd/scan.h"

inline constexpr std::size_t PARSE_DETAIL_SIZE = 80;  // an error's detail text
inline constexpr std::size_t PARSE_LINE_SIZE = 256;   // the composed error line
inline constexpr int PARSE_MAX_ERRORS = 3;            // the third counted error is fatal

// expect_string results.
inline constexpr int EXPECT_OK = 0;
inline constexpr int EXPECT_CUT = 1;    // longer than its field: cut and reported
inline constexpr int EXPECT_NONE = -1;  // the token is no string: reported

// expect_number size codes: 1 and 2 store the low byte, 3 and 4 the low 16 bits, 5 to 8
// all 32 bits.
inline constexpr int NUMBER_BYTE = 1;
inline constexpr int NUMBER_SHORT = 3;
inline constexpr int NUMBER_LONG = 5;

// Opens path for scanning (a file that cannot be opened ends the program), loads the
// keyword table, and starts a fresh result, error count and file name. 0, or -1 (logged)
// when the keyword table cannot be loaded. Reads no token.
int parse_init(const char* path, std::span<const keyword_row> table);

// Reads the next token; it becomes the current one. Returns its kind. Lexical errors end
// the program.
int parse_next();
int parse_kind();
const char* parse_text();
std::int32_t parse_value();

// String, word and dash word are strings; keywords are not.
bool is_string_kind(int kind);

// Takes the current token as a string into destination (size bytes): EXPECT_OK,
// EXPECT_CUT (a counted range error; the text is cut) or EXPECT_NONE (counted "Expect
// string"). With advance set the next token is read in every case.
int expect_string(char* destination, std::size_t size, int advance);

// Takes the current token as a number, stored by size code (a number token is required:
// "Expect number" is fatal). With advance set the next token is read. Returns 0.
int expect_number(void* destination, int size_code, int advance);

// Reports "<program>: <file>: line <n>: <detail>  (SMUX4026)" and makes the result -1.
// fatal ends the program; otherwise the error is logged and counted.
void parse_error(const char* detail, int line, int fatal);
// The same with the detail before + text + after, the text shortened to fit the detail.
void parse_error_quoted(const char* before, const char* text, const char* after, int line,
                        int fatal);

// Frees the keyword nodes and the scanner's buffer, closes the file. Harmless when
// nothing is open.
void parse_close();

// 0 while no error was reported since parse_init, else -1.
int parse_result();

// After a statement's keyword: the next token, and an optional '=' skipped.
void parse_after_keyword();

// A statement of a language: the token kind or keyword code that begins it, and its parser,
// called on that token with the line it began on.
struct statement_row {
  int code;
  void (*parse)(int line);
};

// parse_init, the statement loop, parse_close. The loop reads tokens up to the end of the
// file; a token that begins no statement is the counted error "keyword "x" not found" and
// is skipped. Returns the result, or -1 when the keyword table could not be loaded.
int parse_file(const char* path, std::span<const keyword_row> keywords,
               std::span<const statement_row> statements);

// The program name of the build's SMUX daemon, which opens every parse message.
const char* parse_program();
