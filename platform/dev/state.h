// State files of simulated devices: lines of "[kind id]" section headers, "key = value"
// entries and "#" comments. The parser keeps every line as written, so a simulator that
// changes one value rewrites that value and leaves comments and layout alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvk {

inline constexpr std::size_t STATE_MAX_FILE = 1u << 20;   // bytes of a state file
inline constexpr std::size_t STATE_MAX_LINE = 65536;      // bytes of one line
inline constexpr std::size_t STATE_MAX_WORD = 64;         // a key, section kind or id
inline constexpr std::size_t STATE_MAX_VALUE = 1u << 20;  // bytes a byte value expands to

enum class state_line_kind : std::uint8_t { blank, comment, section, entry };

// One line as written (without its newline). Sections: a is the kind, b the id (may be
// empty); entries: a is the key, b the value without a trailing comment.
struct state_line {
  state_line_kind kind = state_line_kind::blank;
  std::string text;
  std::uint32_t a_off = 0, a_len = 0, b_off = 0, b_len = 0;
};

struct dev_state {
  std::vector<state_line> lines;
  bool changed = false;  // set by the editing calls below
};

// Where and why a state file was refused (line counted from 1).
struct state_error {
  std::size_t line = 0;
  const char* reason = "";
};

// Parses a whole state file. 0, or -1 with the error filled (the state is then empty).
int state_parse(std::string_view text, dev_state* state, state_error* error);

// The file text of a state: its lines joined, each ended by "\n".
std::string state_text(const dev_state& state);

// Sections are named by the index of their header line; -1 is "none".
// The next section of the kind after the section `after` (-1: from the start).
int state_next_section(const dev_state& state, std::string_view kind, int after = -1);
// The first section of the kind with exactly this id.
int state_section(const dev_state& state, std::string_view kind, std::string_view id);
std::string_view state_section_kind(const dev_state& state, int section);
std::string_view state_section_id(const dev_state& state, int section);

// Entries are named by their line index. The next entry of the section with the key after
// the line `after` (-1: from the section's start); an empty key matches every entry.
int state_next_entry(const dev_state& state, int section, std::string_view key, int after = -1);
std::string_view state_entry_key(const dev_state& state, int entry);
std::string_view state_entry_value(const dev_state& state, int entry);

// The value of the section's first entry with the key; `fallback` when there is none.
std::string_view state_get(const dev_state& state, int section, std::string_view key,
                           std::string_view fallback = {});
// True when the key's value is "1", "yes", "on" or "true".
bool state_flag(const dev_state& state, int section, std::string_view key);
// True when the value is one of those.
bool state_is_flag(std::string_view value);

// Replaces the value of the section's first entry with the key (its comment kept), or adds
// the entry after the section's last entry. The value must be one line without a comment.
void state_set(dev_state* state, int section, std::string_view key, std::string_view value);
// Appends a section "[kind id]" at the end; its header index.
int state_add_section(dev_state* state, std::string_view kind, std::string_view id);

// Values. An integer: decimal or 0x hex, optionally negative. 0 or -1.
int state_int(std::string_view value, std::int64_t* out);

// A byte value: tokens separated by blanks or commas, each one of
//   HH        two hex digits, one byte; HH*N repeats it N times
//   "text"    the text's bytes (escapes \\ \" \n \r \t \0 \xHH), no terminator added
//   u8:N u16:N u32:N   an integer, little-endian
// 0, or -1 with a reason. At most STATE_MAX_VALUE bytes.
int state_bytes(std::string_view value, std::vector<std::uint8_t>* out, const char** reason);

// Hex text of bytes that state_bytes reads back; runs of a byte become HH*N.
std::string state_format_bytes(std::span<const std::uint8_t> bytes);

}  // namespace tvk
