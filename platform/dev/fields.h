// Replies of simulated drivers made from a section of the state file: the section's
// "bytes" laid down first, then each named field the section gives, at its offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/dev/state.h"

namespace tvk {

enum class field_kind : std::uint8_t { u8, u16, u32, u64, text };

// A reply field: an integer little-endian at offset (negative values in two's complement),
// or a text of at most size bytes (a byte value, "TEXT" in quotes).
struct dev_field {
  std::string_view key;
  std::size_t offset;
  field_kind kind;
  std::size_t size = 0;  // text fields only
};

// Fills the reply from the section (the caller zeroed it); a section of -1 leaves it alone.
// Bytes and fields beyond the reply are cut. 0, or EIO when a value does not read.
int dev_fill_reply(const dev_state& state, int section, std::span<const dev_field> fields,
                   std::span<std::uint8_t> reply);

// The errno value that the section's "fail" key asks for: EIO for a flag, the number
// itself for 1 to 4095; 0 when the key is absent or names neither.
int dev_section_failure(const dev_state& state, int section);

// The integer value of the key, fallback when absent or not a number.
std::int64_t dev_number(const dev_state& state, int section, std::string_view key,
                        std::int64_t fallback);

// Integers separated by blanks or commas ("51 0x36"): 0, or -1 when one does not read.
int dev_numbers(std::string_view value, std::vector<std::int64_t>* out);

// True when the key's value lists n (the requests or commands a section fails, "fail =
// 51 54"); false when the key is absent, lists other numbers or is no list of numbers.
bool dev_listed(const dev_state& state, int section, std::string_view key, std::int64_t n);

}  // namespace tvk
