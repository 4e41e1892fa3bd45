// Parameters of a SCSI log page reply, shared by the CD library and tape steps.
#pragma once

#include <cstdint>
#include <span>

// A parameter of the page: its value bytes, within the page and the reply.
struct log_parameter {
  const std::uint8_t* value = nullptr;  // NULL: not found
  int length = 0;
};

// The first parameter whose code's low byte is code. The walk stays within the page's
// stated length and the reply; a parameter whose value runs past either ends it.
log_parameter find_log_parameter(std::span<const std::uint8_t> reply, std::uint8_t code);

// The parameter's value as a number: 1 to 3 bytes big-endian, the first 4 of 4 or 8 bytes,
// 0 for other lengths, -1 when not found.
std::int64_t log_parameter_value(std::span<const std::uint8_t> reply, std::uint8_t code);
