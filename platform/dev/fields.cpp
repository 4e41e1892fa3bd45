// Replies of simulated drivers from the fields of a state section.
#include "platform/dev/fields.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tvk {

namespace {

// Turns a state section into the bytes of a simulated driver's reply, and reads the numbers,
// number lists and failure codes that such sections carry. dev_fill_reply lays the raw bytes first
// and the fields over them, both through lay, which cuts at the reply's end; width gives the byte
// count of an integer field. The functions that take a section treat a negative one as a section
// without keys.
std::size_t width(field_kind kind) {
  switch (kind) {
    case field_kind::u8: return 1;
    case field_kind::u16: return 2;
    case field_kind::u32: return 4;
    case field_kind::u64: return 8;
    case field_kind::text: return 0;
  }
  return 0;
}

// Copies what fits of the bytes at offset.
void lay(std::span<std::uint8_t> reply, std::size_t offset, const std::uint8_t* bytes,
         std::size_t n) {
  // Without this test the subtraction below would wrap for an offset past the end. A u32 at offset
  // 14 of a 16-byte reply keeps its two low bytes.
  if (offset >= reply.size()) return;
  std::memcpy(reply.data() + offset, bytes, std::min(n, reply.size() - offset));
}

}  // namespace

int dev_fill_reply(const dev_state& state, int section, std::span<const dev_field> fields,
                   std::span<std::uint8_t> reply) {
  if (section < 0) return 0;
  std::vector<std::uint8_t> bytes;
  if (state_next_entry(state, section, "bytes") >= 0) {
    if (state_bytes(state_get(state, section, "bytes"), &bytes, nullptr) != 0) return EIO;
    lay(reply, 0, bytes.data(), bytes.size());
  }
  for (const auto& f : fields) {
    if (state_next_entry(state, section, f.key) < 0) continue;
    std::string_view value = state_get(state, section, f.key);
    if (f.kind == field_kind::text) {
      if (state_bytes(value, &bytes, nullptr) != 0) return EIO;
      std::size_t n = std::min(bytes.size(), f.size);
      // The text is padded to the field's full size, so a short one also clears what "bytes" laid
      // there: 3 bytes in a field of 8 write 5 zeros.
      std::vector<std::uint8_t> text(f.size, 0);
      std::copy_n(bytes.begin(), n, text.begin());
      lay(reply, f.offset, text.data(), text.size());
      continue;
    }
    std::int64_t number = 0;
    if (state_int(value, &number) != 0) return EIO;
    std::uint8_t le[8];
    auto u = static_cast<std::uint64_t>(number);
    // The low bytes come first and lay takes as many as the field is wide, with no range check: -2
    // as u16 gives FE FF.
    for (std::size_t i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(u >> (8 * i));
    lay(reply, f.offset, le, width(f.kind));
  }
  return 0;
}

int dev_section_failure(const dev_state& state, int section) {
  if (section < 0) return 0;
  if (state_flag(state, section, "fail")) return EIO;
  std::int64_t code = 0;
  if (state_int(state_get(state, section, "fail"), &code) != 0 || code < 1 || code > 4095)
    return 0;
  return static_cast<int>(code);
}

std::int64_t dev_number(const dev_state& state, int section, std::string_view key,
                        std::int64_t fallback) {
  std::int64_t v = fallback;
  if (section < 0 || state_int(state_get(state, section, key), &v) != 0) return fallback;
  return v;
}

int dev_numbers(std::string_view value, std::vector<std::int64_t>* out) {
  out->clear();
  constexpr std::string_view separators = " \t,";
  std::size_t at = value.find_first_not_of(separators);
  while (at != std::string_view::npos) {
    std::size_t end = std::min(value.find_first_of(separators, at), value.size());
    std::int64_t n = 0;
    if (state_int(value.substr(at, end - at), &n) != 0) return -1;
    out->push_back(n);
    at = value.find_first_not_of(separators, end);
  }
  return 0;
}

bool dev_listed(const dev_state& state, int section, std::string_view key, std::int64_t n) {
  std::vector<std::int64_t> numbers;
  // One unreadable word makes the whole list count as absent, even when n stands before it.
  if (section < 0 || dev_numbers(state_get(state, section, key), &numbers) != 0) return false;
  return std::find(numbers.begin(), numbers.end(), n) != numbers.end();
}

}  // namespace tvk
