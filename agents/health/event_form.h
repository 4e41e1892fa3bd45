// The event texts as data: a row names a class, a code, the conditions on the free-form
// bytes that choose it, the text, and the fields that fill the text's places in order.
// event_text.cpp renders the fields; the rows live in event_forms.cpp (most classes) and
// event_forms_power.cpp (power and enclosure infrastructure).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace event_form {

// A name table: index and text per row, and the text of every other index.
struct name {
  std::uint8_t index;
  const char* text;
};
struct name_table {
  std::span<const name> rows;
  const char* other;
};

extern const name_table location_names, enclosure_part_names, power_line_names,
    power_denial_names, misconfiguration_names, side_names, switch_state_names,
    power_feed_names, infra_location_names, infra_component_names, infra_error_names,
    power_supply_failure_names, sas_side_names, power_module_names, bus_a_when_1,
    bus_a_when_0, fuse_names;

enum class fk : std::uint8_t {
  none,
  N,          // the byte (masked) in decimal, "Unknown" for 255
  U,          // the byte in decimal
  S,          // the string at o
  X,          // the string right after S(o)
  CH,         // S(o) when non-empty, else N(b)
  P,          // "Chassis S(o), " when S(o) is non-empty
  E,          // the enclosure's serial number from S(o), else its address (bytes 1 and 2)
  T,          // "%uC", "Unknown" for 255
  B,          // bank letter, "Unknown" for 255
  W,          // 32-bit decimal, "Unknown" when all bits are set
  H,          // 32-bit "0x%08X", "Unknown" when all bits are set
  D,          // two digits: low nibble, then high nibble
  V16,        // 16-bit decimal
  Q,          // S(o) with its white space squeezed
  named,      // the (masked) byte through a name table
  port,       // two characters from bytes b and b + 1
  sas_place,  // P(o), then the label after S(o), or "Slot " and N(1)
  board,      // "Board %u, " when the byte is not 0
  serials,    // ", Serial Number " S(o) and ", Spare Number " X(o), each when non-empty
  candidates, // the candidate modules of an uncorrectable error (below)
};

struct field {
  fk kind = fk::none;
  std::uint8_t b = 0;
  std::uint8_t o = 0;
  std::uint8_t mask = 0xFF;
  const name_table* names = nullptr;
};

enum class ck : std::uint8_t { any, eq, ne, within, bit_set, bit_clear, text, no_text };
struct cond {
  ck kind = ck::any;
  std::uint8_t b = 0;
  std::uint8_t value = 0;
  std::uint8_t high = 0;  // within: the last value of the range
};

struct form {
  std::uint16_t event_class;
  std::uint16_t code;
  // A second code with the same text and fields, which appends ", " and the tail when the
  // tail renders non-empty; 0 when none.
  std::uint16_t tailed_code;
  cond when[3];
  const char* text;
  field args[6];
  field tail = {};
};

constexpr field N(std::uint8_t b, std::uint8_t mask = 0xFF) { return {fk::N, b, 0, mask}; }
constexpr field U(std::uint8_t b) { return {fk::U, b, 0}; }
constexpr field S(std::uint8_t o) { return {fk::S, 0, o}; }
constexpr field X(std::uint8_t o) { return {fk::X, 0, o}; }
constexpr field CH(std::uint8_t b, std::uint8_t o) { return {fk::CH, b, o}; }
constexpr field P(std::uint8_t o) { return {fk::P, 0, o}; }
constexpr field E(std::uint8_t o) { return {fk::E, 0, o}; }
constexpr field T(std::uint8_t b) { return {fk::T, b, 0}; }
constexpr field B(std::uint8_t b) { return {fk::B, b, 0}; }
constexpr field W(std::uint8_t b) { return {fk::W, b, 0}; }
constexpr field H(std::uint8_t b) { return {fk::H, b, 0}; }
constexpr field D(std::uint8_t b) { return {fk::D, b, 0}; }
constexpr field V16(std::uint8_t b) { return {fk::V16, b, 0}; }
constexpr field Q(std::uint8_t o) { return {fk::Q, 0, o}; }
constexpr field named(const name_table& t, std::uint8_t b, std::uint8_t mask = 0xFF) {
  return {fk::named, b, 0, mask, &t};
}
constexpr field L(std::uint8_t b) { return named(location_names, b); }
constexpr field side() { return named(sas_side_names, 0); }
constexpr field port(std::uint8_t b) { return {fk::port, b, 0}; }
constexpr field sas_place(std::uint8_t o) { return {fk::sas_place, 1, o}; }
constexpr field board(std::uint8_t b) { return {fk::board, b, 0}; }
constexpr field serials(std::uint8_t o) { return {fk::serials, 0, o}; }
constexpr field candidates() { return {fk::candidates, 0, 0}; }

constexpr cond eq(std::uint8_t b, std::uint8_t v) { return {ck::eq, b, v}; }
constexpr cond ne(std::uint8_t b, std::uint8_t v) { return {ck::ne, b, v}; }
constexpr cond within(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) {
  return {ck::within, b, lo, hi};
}
constexpr cond bit_set(std::uint8_t b, std::uint8_t m) { return {ck::bit_set, b, m}; }
constexpr cond bit_clear(std::uint8_t b, std::uint8_t m) { return {ck::bit_clear, b, m}; }
constexpr cond serial(std::uint8_t o) { return {ck::text, o, 0}; }
constexpr cond no_serial(std::uint8_t o) { return {ck::no_text, o, 0}; }
// Enclosure kinds (byte 0): the system itself, an external chassis, and kinds 2 to 5.
// Kind 1 is the system itself when byte 1 is 0, an external chassis otherwise.
constexpr cond kind(std::uint8_t k) { return eq(0, k); }

// The class texts, in the order they are tried (the first row whose conditions hold).
extern const std::span<const form> general_forms;
extern const std::span<const form> power_forms;
// Class 3 code 3: a candidate module beyond the first, in the layout of class 3 code 2
// (byte 0 slot, byte 1 module, from byte 2 its serial number).
extern const std::span<const form> candidate_forms;

}  // namespace event_form
