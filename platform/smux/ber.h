// BER encoding and decoding (definite form only) of the universal types SNMP and SMUX
// use: INTEGER, OCTET STRING, NULL, OBJECT IDENTIFIER and constructed elements, each
// under a tag the caller names. It knows nothing of SNMP: application types are tags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Universal tags.
inline constexpr uint8_t BER_INTEGER = 0x02;
inline constexpr uint8_t BER_OCTET_STRING = 0x04;
inline constexpr uint8_t BER_NULL = 0x05;
inline constexpr uint8_t BER_OBJECT_ID = 0x06;
inline constexpr uint8_t BER_SEQUENCE = 0x30;
inline constexpr uint8_t BER_CONSTRUCTED = 0x20;  // the constructed bit of a tag

// Limits of what the decoder accepts.
inline constexpr int BER_MAX_LENGTH_OCTETS = 4;   // long-form length octets
inline constexpr int BER_MAX_INTEGER_OCTETS = 9;  // 64-bit two's complement, plus one 0x00

// Results of the decoder.
inline constexpr int BER_OK = 0;
inline constexpr int BER_NEED_MORE = 1;  // ber_frame: the element is not complete yet
inline constexpr int BER_INVALID = -1;   // reason in the reader

// Encoding appends to out; lengths are computed from the finished content, so an
// element is always written whole.
void ber_add_header(std::string& out, uint8_t tag, std::size_t length);
void ber_add_integer(std::string& out, uint8_t tag, int64_t value);
// Unsigned 32-bit values (Counter, Gauge, TimeTicks) as non-negative integers.
void ber_add_unsigned(std::string& out, uint8_t tag, uint32_t value);
void ber_add_octets(std::string& out, uint8_t tag, const void* data, std::size_t n);
void ber_add_null(std::string& out, uint8_t tag);
// 0, or -1 (nothing written) for fewer than two arcs, a first arc above 2, or a second
// arc above 39 under a first arc of 0 or 1.
int ber_add_oid(std::string& out, uint8_t tag, const uint32_t* arcs, int count);
void ber_add_constructed(std::string& out, uint8_t tag, const std::string& content);

// A reader over a bounded buffer: every length is checked against the bytes that remain
// before anything is read. Values are offsets into the buffer, never copies.
struct ber_reader {
  const uint8_t* data;
  std::size_t size;
  std::size_t pos;
  const char* reason;  // why the last call returned BER_INVALID
};

ber_reader ber_open(const void* data, std::size_t size);
inline bool ber_at_end(const ber_reader* r) { return r->pos >= r->size; }

// The tag of the next element without consuming it; BER_INVALID at the end.
int ber_peek_tag(const ber_reader* r, uint8_t* tag);
// Reads the next element's tag and length, checked against what remains.
int ber_get_header(ber_reader* r, uint8_t* tag, std::size_t* length);
// Each get expects the tag given; another tag is BER_INVALID.
int ber_get_integer(ber_reader* r, uint8_t tag, int64_t* value);
int ber_get_octets(ber_reader* r, uint8_t tag, const uint8_t** data, std::size_t* n);
int ber_get_null(ber_reader* r, uint8_t tag);
// At most max arcs, each below 2^32; the first subidentifier is split into two arcs.
int ber_get_oid(ber_reader* r, uint8_t tag, uint32_t* arcs, int max, int* count);
// The content of a constructed element as a reader of its own.
int ber_enter(ber_reader* r, uint8_t tag, ber_reader* inner);
// Skips one element of any tag.
int ber_skip(ber_reader* r);

// The size of the complete element at the start of data: BER_OK with *total, BER_NEED_MORE
// when more bytes must arrive, BER_INVALID (reason set) for a malformed header or an element
// longer than limit.
int ber_frame(const void* data, std::size_t n, std::size_t limit, std::size_t* total,
              const char** reason);
