// State-file parser and editor. Each line is parsed by a small state machine over the
// line's bytes; the text is kept so that an edit touches only the value it changes.
#include "platform/dev/state.h"

#include <charconv>
#include <limits>

namespace tvk {

namespace {

bool is_word_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '-' || c == '.';
}

bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }

// Printable text of an id: anything but blanks, controls and ']'.
bool is_id_char(unsigned char c) { return c > ' ' && c != ']' && c != 0x7F; }

enum class sw {
  line_start,
  comment,
  section_kind,
  section_gap,
  section_id,
  section_end,
  key,
  key_end,
  value_start,
  value,
  value_blank,
  value_quote,
  value_escape,
  value_comment,
};

// Parses one line into its kind and offsets; nullptr, or the reason it is refused.
const char* parse_line(state_line* line) {
  const std::string& t = line->text;
  sw state = sw::line_start;
  std::size_t value_end = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c < ' ' && c != '\t' && state != sw::comment && state != sw::value_comment)
      return "control character";
    switch (state) {
      case sw::line_start:
        if (is_blank(c)) break;
        if (c == '#') {
          line->kind = state_line_kind::comment;
          state = sw::comment;
        } else if (c == '[') {
          line->kind = state_line_kind::section;
          line->a_off = static_cast<std::uint32_t>(i + 1);
          state = sw::section_kind;
        } else if (is_word_char(c)) {
          line->kind = state_line_kind::entry;
          line->a_off = static_cast<std::uint32_t>(i);
          state = sw::key;
        } else {
          return "unexpected character";
        }
        break;
      case sw::comment:
      case sw::value_comment:
        break;
      case sw::section_kind:
        if (is_word_char(c)) break;
        line->a_len = static_cast<std::uint32_t>(i - line->a_off);
        if (line->a_len == 0) return "section without kind";
        if (c == ']') {
          line->b_off = static_cast<std::uint32_t>(i);
          state = sw::section_end;
        } else if (is_blank(c)) {
          state = sw::section_gap;
        } else {
          return "bad section kind";
        }
        break;
      case sw::section_gap:
        if (is_blank(c)) break;
        if (c == ']') {
          line->b_off = static_cast<std::uint32_t>(i);
          state = sw::section_end;
        } else if (is_id_char(c)) {
          line->b_off = static_cast<std::uint32_t>(i);
          state = sw::section_id;
        } else {
          return "bad section id";
        }
        break;
      case sw::section_id:
        if (is_id_char(c)) break;
        line->b_len = static_cast<std::uint32_t>(i - line->b_off);
        if (c != ']') {
          // Blanks may stand before the closing bracket only.
          while (i < t.size() && is_blank(static_cast<unsigned char>(t[i]))) ++i;
          if (i >= t.size() || t[i] != ']') return "bad section id";
        }
        state = sw::section_end;
        break;
      case sw::section_end:
        if (!is_blank(c)) return "text after section header";
        break;
      case sw::key:
        if (is_word_char(c)) break;
        line->a_len = static_cast<std::uint32_t>(i - line->a_off);
        if (c == '=') {
          state = sw::value_start;
        } else if (is_blank(c)) {
          state = sw::key_end;
        } else {
          return "bad key";
        }
        break;
      case sw::key_end:
        if (is_blank(c)) break;
        if (c != '=') return "expected '='";
        state = sw::value_start;
        break;
      case sw::value_start:
        if (is_blank(c)) break;
        line->b_off = static_cast<std::uint32_t>(i);
        value_end = i;
        if (c == '#') {
          state = sw::value_comment;
          break;
        }
        [[fallthrough]];
      case sw::value:
        if (c == '"') {
          state = sw::value_quote;
        } else if (is_blank(c)) {
          state = sw::value_blank;
          break;
        } else {
          state = sw::value;
        }
        value_end = i + 1;
        break;
      case sw::value_blank:
        if (is_blank(c)) break;
        if (c == '#') {
          state = sw::value_comment;
          break;
        }
        state = c == '"' ? sw::value_quote : sw::value;
        value_end = i + 1;
        break;
      case sw::value_quote:
        if (c == '\\') {
          state = sw::value_escape;
        } else if (c == '"') {
          state = sw::value;
        }
        value_end = i + 1;
        break;
      case sw::value_escape:
        state = sw::value_quote;
        value_end = i + 1;
        break;
    }
    if ((state == sw::key && i + 1 - line->a_off > STATE_MAX_WORD) ||
        (state == sw::section_kind && i + 1 - line->a_off > STATE_MAX_WORD) ||
        (state == sw::section_id && i + 1 - line->b_off > STATE_MAX_WORD))
      return "name too long";
  }
  switch (state) {
    case sw::line_start:
    case sw::comment:
      return nullptr;
    case sw::section_kind:
    case sw::section_gap:
    case sw::section_id:
      return "unterminated section header";
    case sw::section_end:
      return nullptr;
    case sw::key:
    case sw::key_end:
      return "expected '='";
    case sw::value_quote:
    case sw::value_escape:
      return "unterminated quote";
    case sw::value_start:
      line->b_off = static_cast<std::uint32_t>(t.size());
      line->b_len = 0;
      return nullptr;
    case sw::value:
    case sw::value_blank:
    case sw::value_comment:
      line->b_len = static_cast<std::uint32_t>(value_end - line->b_off);
      return nullptr;
  }
  return nullptr;
}

std::string_view part(const state_line& line, std::uint32_t off, std::uint32_t len) {
  return std::string_view(line.text).substr(off, len);
}

bool valid_index(const dev_state& state, int index) {
  return index >= 0 && static_cast<std::size_t>(index) < state.lines.size();
}

// The first (kind, key) or second (id, value) part of a line of the kind; empty otherwise.
std::string_view line_part(const dev_state& state, int index, state_line_kind kind, bool second) {
  if (!valid_index(state, index) || state.lines[index].kind != kind) return {};
  const state_line& line = state.lines[index];
  return second ? part(line, line.b_off, line.b_len) : part(line, line.a_off, line.a_len);
}

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int state_parse(std::string_view text, dev_state* state, state_error* error) {
  state->lines.clear();
  state->changed = false;
  auto refuse = [&](std::size_t line, const char* reason) {
    state->lines.clear();
    if (error) *error = {.line = line, .reason = reason};
    return -1;
  };
  if (text.size() > STATE_MAX_FILE) return refuse(0, "file too large");
  std::size_t pos = 0;
  std::size_t number = 0;
  bool in_section = false;
  while (pos < text.size()) {
    ++number;
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(pos, end - pos);
    pos = end + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (raw.size() > STATE_MAX_LINE) return refuse(number, "line too long");
    state_line line;
    line.text.assign(raw);
    if (const char* reason = parse_line(&line)) return refuse(number, reason);
    if (line.kind == state_line_kind::section) in_section = true;
    if (line.kind == state_line_kind::entry && !in_section)
      return refuse(number, "entry outside a section");
    state->lines.push_back(std::move(line));
  }
  return 0;
}

std::string state_text(const dev_state& state) {
  std::string out;
  for (const auto& line : state.lines) {
    out += line.text;
    out += '\n';
  }
  return out;
}

int state_next_section(const dev_state& state, std::string_view kind, int after) {
  for (std::size_t i = after < 0 ? 0 : static_cast<std::size_t>(after) + 1; i < state.lines.size();
       ++i) {
    const state_line& line = state.lines[i];
    if (line.kind == state_line_kind::section && part(line, line.a_off, line.a_len) == kind)
      return static_cast<int>(i);
  }
  return -1;
}

int state_section(const dev_state& state, std::string_view kind, std::string_view id) {
  for (int s = state_next_section(state, kind); s >= 0; s = state_next_section(state, kind, s))
    if (state_section_id(state, s) == id) return s;
  return -1;
}

std::string_view state_section_kind(const dev_state& state, int section) {
  return line_part(state, section, state_line_kind::section, false);
}

std::string_view state_section_id(const dev_state& state, int section) {
  return line_part(state, section, state_line_kind::section, true);
}

int state_next_entry(const dev_state& state, int section, std::string_view key, int after) {
  if (!valid_index(state, section) || state.lines[section].kind != state_line_kind::section)
    return -1;
  std::size_t i = after < section ? static_cast<std::size_t>(section) + 1
                                  : static_cast<std::size_t>(after) + 1;
  for (; i < state.lines.size(); ++i) {
    const state_line& line = state.lines[i];
    if (line.kind == state_line_kind::section) break;
    if (line.kind == state_line_kind::entry &&
        (key.empty() || part(line, line.a_off, line.a_len) == key))
      return static_cast<int>(i);
  }
  return -1;
}

std::string_view state_entry_key(const dev_state& state, int entry) {
  return line_part(state, entry, state_line_kind::entry, false);
}

std::string_view state_entry_value(const dev_state& state, int entry) {
  return line_part(state, entry, state_line_kind::entry, true);
}

std::string_view state_get(const dev_state& state, int section, std::string_view key,
                           std::string_view fallback) {
  int entry = state_next_entry(state, section, key);
  return entry < 0 ? fallback : state_entry_value(state, entry);
}

bool state_is_flag(std::string_view v) { return v == "1" || v == "yes" || v == "on" || v == "true"; }

bool state_flag(const dev_state& state, int section, std::string_view key) {
  return state_is_flag(state_get(state, section, key));
}

void state_set(dev_state* state, int section, std::string_view key, std::string_view value) {
  if (!valid_index(*state, section)) return;
  int entry = state_next_entry(*state, section, key);
  if (entry >= 0) {
    state_line& line = state->lines[entry];
    if (part(line, line.b_off, line.b_len) == value) return;
    std::string text = line.text.substr(0, line.b_off);
    if (line.b_len == 0 && !text.empty() && text.back() == '=') text += ' ';
    std::uint32_t off = static_cast<std::uint32_t>(text.size());
    text.append(value);
    // An empty value stood right before its comment: keep the blank that makes it one.
    std::string_view rest = std::string_view(line.text).substr(line.b_off + line.b_len);
    if (!rest.empty() && !is_blank(static_cast<unsigned char>(rest.front()))) text += ' ';
    text.append(rest);
    line.text = std::move(text);
    line.b_off = off;
    line.b_len = static_cast<std::uint32_t>(value.size());
  } else {
    std::size_t at = static_cast<std::size_t>(section) + 1;
    for (int e = state_next_entry(*state, section, {}); e >= 0;
         e = state_next_entry(*state, section, {}, e))
      at = static_cast<std::size_t>(e) + 1;
    state_line line;
    line.kind = state_line_kind::entry;
    line.text.assign(key);
    line.a_off = 0;
    line.a_len = static_cast<std::uint32_t>(key.size());
    line.text += " = ";
    line.b_off = static_cast<std::uint32_t>(line.text.size());
    line.b_len = static_cast<std::uint32_t>(value.size());
    line.text.append(value);
    state->lines.insert(state->lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
  }
  state->changed = true;
}

int state_add_section(dev_state* state, std::string_view kind, std::string_view id) {
  state_line line;
  line.kind = state_line_kind::section;
  line.text = "[";
  line.a_off = 1;
  line.a_len = static_cast<std::uint32_t>(kind.size());
  line.text.append(kind);
  if (!id.empty()) {
    line.text += ' ';
    line.b_off = static_cast<std::uint32_t>(line.text.size());
    line.b_len = static_cast<std::uint32_t>(id.size());
    line.text.append(id);
  } else {
    line.b_off = static_cast<std::uint32_t>(line.text.size());
  }
  line.text += ']';
  state->lines.push_back(std::move(line));
  state->changed = true;
  return static_cast<int>(state->lines.size() - 1);
}

int state_int(std::string_view value, std::int64_t* out) {
  bool negative = !value.empty() && value.front() == '-';
  if (negative) value.remove_prefix(1);
  int base = 10;
  if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    base = 16;
    value.remove_prefix(2);
  }
  if (value.empty()) return -1;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), magnitude, base);
  if (ec != std::errc() || end != value.data() + value.size()) return -1;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (magnitude > max + (negative ? 1 : 0)) return -1;
  *out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return 0;
}

int state_bytes(std::string_view value, std::vector<std::uint8_t>* out, const char** reason) {
  out->clear();
  const char* why = nullptr;
  std::size_t i = 0;
  auto put = [&](std::uint8_t b, std::uint64_t count) {
    if (count > STATE_MAX_VALUE - out->size()) {
      why = "value too long";
      return false;
    }
    out->insert(out->end(), count, b);
    return true;
  };
  while (why == nullptr && i < value.size()) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    if (is_blank(c) || c == ',') {
      ++i;
      continue;
    }
    std::size_t end = i;
    if (c == '"') {
      ++i;
      bool closed = false;
      while (why == nullptr && i < value.size()) {
        unsigned char q = static_cast<unsigned char>(value[i++]);
        if (q == '"') {
          closed = true;
          break;
        }
        if (q != '\\') {
          put(q, 1);
          continue;
        }
        if (i >= value.size()) break;
        unsigned char e = static_cast<unsigned char>(value[i++]);
        switch (e) {
          case '\\': put('\\', 1); break;
          case '"': put('"', 1); break;
          case 'n': put('\n', 1); break;
          case 'r': put('\r', 1); break;
          case 't': put('\t', 1); break;
          case '0': put(0, 1); break;
          case 'x': {
            int hi = i < value.size() ? hex_digit(static_cast<unsigned char>(value[i])) : -1;
            int lo = i + 1 < value.size() ? hex_digit(static_cast<unsigned char>(value[i + 1])) : -1;
            if (hi < 0 || lo < 0) {
              why = "bad \\x escape";
              break;
            }
            put(static_cast<std::uint8_t>(hi * 16 + lo), 1);
            i += 2;
            break;
          }
          default:
            why = "unknown escape";
        }
      }
      if (why == nullptr && !closed) why = "unterminated quote";
      continue;
    }
    while (end < value.size() && !is_blank(static_cast<unsigned char>(value[end])) &&
           value[end] != ',')
      ++end;
    std::string_view token = value.substr(i, end - i);
    i = end;
    if (token.size() > 3 && token[0] == 'u' && token.find(':') != std::string_view::npos) {
      std::string_view width = token.substr(1, token.find(':') - 1);
      std::int64_t n = 0;
      if (state_int(token.substr(token.find(':') + 1), &n) != 0) {
        why = "bad number";
        break;
      }
      int bytes = width == "8" ? 1 : width == "16" ? 2 : width == "32" ? 4 : 0;
      if (bytes == 0) {
        why = "bad width";
        break;
      }
      std::int64_t lo = -(std::int64_t{1} << (bytes * 8 - 1));
      std::int64_t hi = (std::int64_t{1} << (bytes * 8)) - 1;
      if (n < lo || n > hi) {
        why = "number out of range";
        break;
      }
      auto u = static_cast<std::uint32_t>(n);
      for (int k = 0; k < bytes && why == nullptr; ++k)
        put(static_cast<std::uint8_t>(u >> (8 * k)), 1);
      continue;
    }
    int hi = token.size() >= 2 ? hex_digit(static_cast<unsigned char>(token[0])) : -1;
    int lo = token.size() >= 2 ? hex_digit(static_cast<unsigned char>(token[1])) : -1;
    if (hi < 0 || lo < 0 || (token.size() > 2 && token[2] != '*')) {
      why = "bad byte";
      break;
    }
    std::uint64_t count = 1;
    if (token.size() > 2) {
      std::string_view digits = token.substr(3);
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
      if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size()) {
        why = "bad repeat count";
        break;
      }
    }
    put(static_cast<std::uint8_t>(hi * 16 + lo), count);
  }
  if (why != nullptr) {
    out->clear();
    if (reason) *reason = why;
    return -1;
  }
  return 0;
}

std::string state_format_bytes(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t run = 1;
    while (i + run < bytes.size() && bytes[i + run] == bytes[i]) ++run;
    if (!out.empty()) out += ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
    if (run >= 4) {
      out += '*';
      out += std::to_string(run);
      i += run;
    } else {
      ++i;
    }
  }
  return out;
}

}  // namespace tvk
