// Secret masking for the debug output. A value is masked when it follows a name that marks
// a secret ("Authorization:" and "Cookie:" headers to the end of their line; fields such as
// "password=", "Account=", "Torvek-KRND=" up to their delimiter), and every run of 32 or
// more hexadecimal digits (password digests, tokens) is masked wherever it stands.
#include "web/debug/redact.h"

#include <cctype>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace {

constexpr size_t DIGEST_DIGITS = 32;

enum secret_kind { NOT_SECRET, HEADER, FIELD };

bool wordish(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

bool ends_with(std::string_view word, std::string_view tail) {
  return word.size() >= tail.size() && same_letters(word.substr(word.size() - tail.size()), tail);
}

bool contains(std::string_view word, std::string_view part) {
  for (size_t i = 0; i + part.size() <= word.size(); ++i)
    if (same_letters(word.substr(i, part.size()), part)) return true;
  return false;
}

// What the name before a ':' or '=' says of the value after it. Before '=' (form fields,
// INI keys, cookies) any name that speaks of a secret counts; before ':' only a name whose
// last part is one, so that a function name such as "GetPasswordHash:" leading a trace
// line keeps the line readable.
secret_kind classify(std::string_view word, char separator) {
  if (ends_with(word, "authorization") || ends_with(word, "cookie")) return HEADER;
  if (separator == '=') {
    for (std::string_view part : {"password", "passwd", "token", "digest", "krnd", "secret"})
      if (contains(word, part)) return FIELD;
  }
  size_t cut = word.find_last_of("-_");
  std::string_view last = cut == std::string_view::npos ? word : word.substr(cut + 1);
  for (std::string_view name : {"password", "passwd", "pwd", "pass", "token", "digest", "secret",
                                "account", "krnd"})
    if (same_letters(last, name)) return FIELD;
  return NOT_SECRET;
}

bool ends_value(char c, bool to_line_end) {
  if (c == '\r' || c == '\n' || c == '\0') return true;
  if (to_line_end) return false;
  return std::strchr("&; \t\"',<>", c) != nullptr;
}

void mask_digests(char* data, size_t size) {
  size_t run = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i < size && std::isxdigit(static_cast<unsigned char>(data[i]))) {
      ++run;
      continue;
    }
    if (run >= DIGEST_DIGITS) std::memset(data + i - run, '*', run);
    run = 0;
  }
}

size_t skip_blanks(const char* data, size_t size, size_t i) {
  while (i < size && (data[i] == ' ' || data[i] == '\t')) ++i;
  return i;
}

}  // namespace

void debug_redact(char* data, size_t size) {
  if (data == nullptr) return;
  mask_digests(data, size);
  size_t i = 0;
  while (i < size) {
    if (!wordish(data[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < size && wordish(data[i])) ++i;
    size_t j = skip_blanks(data, size, i);
    if (j >= size || (data[j] != ':' && data[j] != '=')) continue;
    secret_kind kind = classify(std::string_view(data + start, i - start), data[j]);
    if (kind == NOT_SECRET) continue;
    bool to_line_end = kind == HEADER && data[j] == ':';
    j = skip_blanks(data, size, j + 1);
    char quote = 0;
    if (!to_line_end && j < size && (data[j] == '"' || data[j] == '\'')) quote = data[j++];
    size_t end = j;
    if (quote != 0) {
      // A quoted value runs to its closing quote, blanks and all.
      while (end < size && data[end] != quote && !ends_value(data[end], true)) ++end;
    } else {
      while (end < size && !ends_value(data[end], to_line_end)) ++end;
    }
    std::memset(data + j, '*', end - j);
    i = end;
  }
}
