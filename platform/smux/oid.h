// Object identifiers: a fixed-size value type, heap copies for the calls that hand one
// out (freed with free_oid), ordering, and the dotted-decimal text form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr int OID_MAX_ARCS = 128;  // the SNMP limit on subidentifiers
// Room for the dotted text of any OID and its NUL: at most ten digits and a dot an arc.
inline constexpr std::size_t OID_TEXT_SIZE = 11 * OID_MAX_ARCS;

struct oid_value {
  int count;                    // arcs in use
  uint32_t arcs[OID_MAX_ARCS];
};

// The calls that allocate return heap copies, which the caller frees with free_oid. (The
// runtime's attribute type OID takes the short name.)

// A heap copy, or nullptr when no memory is left.
oid_value* oid_copy(const oid_value* oid);
// A heap copy of oid with n more arcs, each 0; a negative n drops that many trailing arcs.
// nullptr when the result would have fewer than 0 or more than OID_MAX_ARCS arcs.
oid_value* oid_extend(const oid_value* oid, int n);
void free_oid(oid_value* oid);

// Lexicographic order by arcs, a prefix before what extends it: below, equal or above 0.
int oid_cmp(const oid_value* a, const oid_value* b);
// True when every arc of prefix begins oid (an OID is a prefix of itself).
bool oid_is_prefix(const oid_value* prefix, const oid_value* oid);
// The same two on arcs held elsewhere (an object tree keeps its OIDs at their length).
int oid_cmp(std::span<const uint32_t> a, std::span<const uint32_t> b);
bool oid_is_prefix(std::span<const uint32_t> prefix, std::span<const uint32_t> oid);
// The arcs in use.
inline std::span<const uint32_t> oid_arcs(const oid_value& oid) {
  return {oid.arcs, static_cast<std::size_t>(oid.count)};
}
// Appends one arc; -1 when the OID is full.
int oid_append(oid_value* oid, uint32_t arc);

// "1.3.6.1" or ".1.3.6.1" (arcs below 2^32, at most OID_MAX_ARCS) into out: 0 or -1.
int dot_to_oid(const char* text, oid_value* out);
// Dotted text of at most size - 1 characters: 0, or -1 (out empty) when it does not fit.
int oid_to_dot(const oid_value* oid, char* out, std::size_t size);
