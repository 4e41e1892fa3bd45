// Reader of the SNMP daemon's peer file. The password is handed to the caller only; no
// message of this unit ever holds it.
#include "platform/smux/peers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fs.h"

namespace {

constexpr const char* peers_file = "/etc/netmgt/snmpd.peers";
constexpr int max_tokens = 4;

struct token {
  const char* start;  // offsets into the caller's line, not copies
  std::size_t length;
  bool quoted;
};

// Splits a line into at most max_tokens words and quoted strings; '#' outside quotes ends
// the line. The count, or -1 for an open quote or too many tokens.
int split(const char* line, token* tokens) {
  enum { sw_space, sw_word, sw_quoted, sw_after_quote } state = sw_space;
  int count = 0;
  for (const char* p = line;; ++p) {
    char c = *p;
    bool end = c == '\0' || c == '\n' || c == '\r';
    switch (state) {
      case sw_space:
        if (end || c == '#') return count;
        if (c == ' ' || c == '\t') break;
        if (count == max_tokens) return -1;
        if (c == '"') {
          tokens[count] = {p + 1, 0, true};
          state = sw_quoted;
        } else {
          tokens[count] = {p, 1, false};
          state = sw_word;
        }
        break;
      case sw_word:
        if (end || c == '#' || c == ' ' || c == '\t' || c == '"') {
          ++count;
          if (end || c == '#') return count;
          if (c == '"') return -1;  // a quote glued to a word
          state = sw_space;
        } else {
          ++tokens[count].length;
        }
        break;
      case sw_quoted:
        if (end) return -1;
        if (c == '"') {
          ++count;
          state = sw_after_quote;
        } else {
          ++tokens[count].length;
        }
        break;
      case sw_after_quote:
        if (end || c == '#') return count;
        if (c != ' ' && c != '\t') return -1;  // a word glued to a quote
        state = sw_space;
        break;
    }
  }
}

bool copy_token(const token& t, char* out, std::size_t size) {
  if (t.length >= size) return false;
  std::memcpy(out, t.start, t.length);
  out[t.length] = '\0';
  return true;
}

}  // namespace

int smux_parse_peer_line(const char* line, smux_peer_entry* entry) {
  token tokens[max_tokens];
  int n = split(line, tokens);
  if (n == 0) return 0;
  if (n < 3) return -1;
  smux_peer_entry e{};
  char oid_text[SMUX_PEER_LINE_SIZE];
  if (!copy_token(tokens[0], e.name, sizeof e.name) || e.name[0] == '\0') return -1;
  if (tokens[1].quoted || !copy_token(tokens[1], oid_text, sizeof oid_text)) return -1;
  if (dot_to_oid(oid_text, &e.identity) != 0) return -1;
  if (!copy_token(tokens[2], e.password, sizeof e.password)) return -1;
  e.priority = -1;
  if (n == 4) {
    char number[16];
    if (tokens[3].quoted || !copy_token(tokens[3], number, sizeof number)) return -1;
    char* end = nullptr;
    long v = std::strtol(number, &end, 10);
    if (end == number || *end != '\0' || v < -1 || v > 2147483647L) return -1;
    e.priority = static_cast<int>(v);
  }
  *entry = e;
  return 1;
}

smux_peer_entry* getsmuxEntrybyname(const char* name) {
  static smux_peer_entry found;
  if (name == nullptr) return nullptr;
  std::FILE* f = tvk::fs_fopen(peers_file, "r");
  if (f == nullptr) return nullptr;
  char line[SMUX_PEER_LINE_SIZE];
  bool hit = false;
  bool skipping = false;  // inside a line longer than the buffer
  while (!hit && std::fgets(line, sizeof line, f) != nullptr) {
    bool whole = std::strchr(line, '\n') != nullptr || std::feof(f);
    if (skipping || !whole) {
      skipping = !whole;
      continue;
    }
    smux_peer_entry e{};
    if (smux_parse_peer_line(line, &e) == 1 && std::strcmp(e.name, name) == 0) {
      found = e;
      hit = true;
    }
    std::memset(&e, 0, sizeof e);
  }
  std::fclose(f);
  std::memset(line, 0, sizeof line);
  return hit ? &found : nullptr;
}
