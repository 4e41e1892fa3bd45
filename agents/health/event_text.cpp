// The readable text of an event log entry: the dispatcher and the renderings of the fields
// that fill the class texts of event_form.h.
#include "agents/health/event_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "agents/health/event_form.h"

namespace {

using namespace event_form;

constexpr std::size_t serial_items = 4;  // the candidates of an uncorrectable error
constexpr std::size_t serial_list = 9;   // where their serial numbers start
constexpr std::size_t serial_cut = 16;   // characters of an enclosure serial number

// The data as the decoder sees it: bytes past its length, and the first bytes named in
// holes, are absent.
struct data_view {
  const std::uint8_t* p;
  std::size_t n;
  unsigned holes = 0;
  bool has(std::size_t b) const { return b < n && !(b < 8 && (holes >> b & 1u)); }
  // The NUL-terminated string at o, ended by the data's end when no NUL comes first.
  std::string_view text(std::size_t o) const {
    if (o >= n) return {};
    const void* nul = std::memchr(p + o, 0, n - o);
    std::size_t len = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - (p + o)) : n - o;
    return {reinterpret_cast<const char*>(p + o), len};
  }
  // The string right after S(o)'s NUL; empty without that NUL.
  std::string_view after(std::size_t o) const {
    std::string_view s = text(o);
    std::size_t next = o + s.size() + 1;
    if (o >= n || next > n) return {};
    return text(next);
  }
  bool word(std::size_t b, std::uint32_t* w) const {
    if (!has(b) || !has(b + 3)) return false;
    *w = static_cast<std::uint32_t>(p[b] | p[b + 1] << 8 | p[b + 2] << 16) |
         static_cast<std::uint32_t>(p[b + 3]) << 24;
    return true;
  }
};

std::string decimal(unsigned v) { return std::to_string(v); }

std::string number_or_unknown(const data_view& d, std::size_t b, std::uint8_t mask = 0xFF) {
  if (!d.has(b)) return {};
  unsigned v = d.p[b] & mask;
  return v == 255 ? "Unknown" : decimal(v);
}

std::string squeezed(std::string_view s) {
  std::string out;
  bool blank = false;
  for (char c : s) {
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

const char* lookup(const name_table& t, unsigned v) {
  for (const auto& row : t.rows)
    if (row.index == v) return row.text;
  return t.other;
}

bool letter_or_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The enclosure's serial number when its string starts with a letter or a digit, else
// the enclosure address of bytes 1 and 2.
std::string enclosure(const data_view& d, std::size_t o) {
  std::string_view s = d.text(o);
  if (!s.empty() && letter_or_digit(s[0]))
    return "Enclosure Serial Number " + std::string(s.substr(0, serial_cut));
  if (!d.has(1) || !d.has(2)) return {};
  char text[32];
  std::snprintf(text, sizeof text, "Enclosure Address %04X", d.p[1] * 256u + d.p[2]);
  return text;
}

std::string chassis_prefix(const data_view& d, std::size_t o) {
  std::string_view s = d.text(o);
  return s.empty() ? std::string{} : "Chassis " + std::string(s) + ", ";
}

std::string fill(const data_view& d, const form& f, int code);
const form* find_form(std::span<const form> forms, int event_class, int code, const data_view& d);

// Class 3 code 3: the first candidate module as the text of class 3 code 2, each further
// one (up to four, and not beyond the count in byte 0) appended as " or (...)". Candidate j
// has its module at byte 1 + 2j, its slot at 2 + 2j and the j-th item of the serial list.
std::string candidate_modules(const data_view& d) {
  std::string serials[serial_items];
  std::string_view list = d.text(serial_list);
  for (std::size_t k = 0; k < serial_items; ++k) {
    std::size_t comma = list.find(',');
    serials[k] = squeezed(list.substr(0, comma));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  std::size_t count = d.has(0) ? std::min<std::size_t>(d.p[0], serial_items) : 0;
  std::string out;
  for (std::size_t j = 0; j == 0 || j < count; ++j) {
    // The candidate in the layout of code 2: slot, module, serial number.
    std::string one(2, '\0');
    unsigned holes = 0;
    if (d.has(2 + 2 * j)) one[0] = static_cast<char>(d.p[2 + 2 * j]); else holes |= 1;
    if (d.has(1 + 2 * j)) one[1] = static_cast<char>(d.p[1 + 2 * j]); else holes |= 2;
    one += serials[j];
    one += '\0';
    data_view c{reinterpret_cast<const std::uint8_t*>(one.data()), one.size(), holes};
    const form* f = j == 0 ? find_form(general_forms, 3, 2, c) : find_form(candidate_forms, 3, 3, c);
    if (f != nullptr) out += fill(c, *f, 0);
  }
  return out;
}

std::string render(const data_view& d, const field& f) {
  switch (f.kind) {
    case fk::none: return {};
    case fk::N: return number_or_unknown(d, f.b, f.mask);
    case fk::U: return d.has(f.b) ? decimal(d.p[f.b]) : std::string{};
    case fk::S: return std::string(d.text(f.o));
    case fk::X: return std::string(d.after(f.o));
    case fk::CH: {
      std::string_view s = d.text(f.o);
      return s.empty() ? number_or_unknown(d, f.b) : std::string(s);
    }
    case fk::P: return chassis_prefix(d, f.o);
    case fk::E: return enclosure(d, f.o);
    case fk::T:
      if (!d.has(f.b)) return {};
      return d.p[f.b] == 255 ? "Unknown" : decimal(d.p[f.b]) + "C";
    case fk::B:
      if (!d.has(f.b)) return {};
      return d.p[f.b] == 255 ? "Unknown" : std::string(1, static_cast<char>(d.p[f.b]));
    case fk::W:
    case fk::H: {
      std::uint32_t w = 0;
      if (!d.word(f.b, &w)) return {};
      if (w == 0xFFFFFFFFu) return "Unknown";
      if (f.kind == fk::W) return decimal(w);
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", w);
      return hex;
    }
    case fk::D:
      if (!d.has(f.b)) return {};
      return {static_cast<char>('0' + (d.p[f.b] & 0x0F)), static_cast<char>('0' + (d.p[f.b] >> 4))};
    case fk::V16:
      if (!d.has(f.b) || !d.has(f.b + 1)) return {};
      return decimal(d.p[f.b] | d.p[f.b + 1] << 8);
    case fk::Q: return squeezed(d.text(f.o));
    case fk::named:
      if (!d.has(f.b) || f.names == nullptr) return {};
      return lookup(*f.names, d.p[f.b] & f.mask);
    case fk::port:
      if (!d.has(f.b) || !d.has(f.b + 1)) return {};
      return {static_cast<char>(d.p[f.b]), static_cast<char>(d.p[f.b + 1])};
    case fk::sas_place: {
      std::string_view label = d.after(f.o);
      if (!label.empty()) return chassis_prefix(d, f.o) + std::string(label);
      return chassis_prefix(d, f.o) + "Slot " + number_or_unknown(d, f.b);
    }
    case fk::board:
      if (!d.has(f.b) || d.p[f.b] == 0) return {};
      return "Board " + decimal(d.p[f.b]) + ", ";
    case fk::serials: {
      std::string out;
      std::string_view serial = d.text(f.o), spare = d.after(f.o);
      if (!serial.empty()) out += ", Serial Number " + std::string(serial);
      if (!spare.empty()) out += ", Spare Number " + std::string(spare);
      return out;
    }
    case fk::candidates: return candidate_modules(d);
  }
  return {};
}

bool holds(const data_view& d, const cond& c) {
  switch (c.kind) {
    case ck::any: return true;
    case ck::eq: return d.has(c.b) && d.p[c.b] == c.value;
    case ck::ne: return d.has(c.b) && d.p[c.b] != c.value;
    case ck::within: return d.has(c.b) && d.p[c.b] >= c.value && d.p[c.b] <= c.high;
    case ck::bit_set: return d.has(c.b) && (d.p[c.b] & c.value) != 0;
    case ck::bit_clear: return d.has(c.b) && (d.p[c.b] & c.value) == 0;
    case ck::text: return !d.text(c.b).empty();
    case ck::no_text: return d.text(c.b).empty();
  }
  return false;
}

// The text with each conversion replaced by the next field's rendering, and the tail for
// the row's second code.
std::string fill(const data_view& d, const form& f, int code) {
  std::string out;
  std::size_t arg = 0;
  for (const char* t = f.text; *t != '\0'; ++t) {
    if (*t != '%') {
      out += *t;
      continue;
    }
    while (t[1] != '\0' && std::strchr("sudcX", t[1]) == nullptr) ++t;
    if (t[1] != '\0') ++t;
    if (arg < std::size(f.args)) out += render(d, f.args[arg++]);
  }
  if (f.tailed_code != 0 && code == f.tailed_code) {
    std::string tail = render(d, f.tail);
    if (!tail.empty()) out += ", " + tail;
  }
  return out;
}

const form* find_form(std::span<const form> forms, int event_class, int code, const data_view& d) {
  for (const auto& f : forms) {
    if (f.event_class != event_class) continue;
    if (code != f.code && (f.tailed_code == 0 || code != f.tailed_code)) continue;
    bool all = true;
    for (const auto& c : f.when) all = all && holds(d, c);
    if (all) return &f;
  }
  return nullptr;
}

void put(std::string_view text, char* out, std::size_t size) {
  std::size_t n = std::min(text.size(), size - 1);
  if (n > 0) std::memcpy(out, text.data(), n);
}

}  // namespace

int event_text(int event_class, int code, const std::uint8_t* data, std::size_t length,
               char* out, std::size_t size) {
  if (out == nullptr || size == 0) return 0;
  std::memset(out, 0, size);
  data_view d{data, data == nullptr ? 0 : length};
  std::string text;
  if (event_class == 0) {
    text = "Empty";
  } else if (event_class == 1) {
    text = "Reserved";
  } else if (const form* f = find_form(general_forms, event_class, code, d)) {
    text = fill(d, *f, code);
  } else if (const form* p = find_form(power_forms, event_class, code, d)) {
    text = fill(d, *p, code);
  }
  if (!text.empty()) {
    put(text, out, size);
    return 1;
  }
  char fallback[64];
  std::snprintf(fallback, sizeof fallback, "Unknown Event (Class %d, Code %d)", event_class, code);
  put(fallback, out, size);
  return 0;
}

int event_entry_text(const std::uint8_t* entry, char* out, std::size_t size) {
  std::size_t entry_size = static_cast<std::size_t>(entry[0] | entry[1] << 8);
  std::size_t length = entry_size > 28 ? entry_size - 28 : 0;
  int event_class = entry[8] | entry[9] << 8;
  int code = entry[10] | entry[11] << 8;
  return event_text(event_class, code, entry + 28, length, out, size);
}
