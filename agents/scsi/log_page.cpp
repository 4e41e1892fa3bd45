// Log page parameters.
#include "agents/scsi/log_page.h"

#include <algorithm>

#include "agents/scsi/command.h"
#include "platform/dev/le.h"

namespace {
constexpr std::size_t page_header = 4, parameter_header = 4;
}

// The walk steps from parameter to parameter by each one's own length byte, so a value is found
// without a table of offsets.
log_parameter find_log_parameter(std::span<const std::uint8_t> reply, std::uint8_t code) {
  if (reply.size() < page_header) return {};
  // The length in bytes 2 and 3 leaves out the header, so a stated 12 ends the page at offset 16,
  // or sooner when the reply is shorter.
  std::size_t end = std::min(reply.size(), page_header + tvk::be_get16(reply.data() + 2));
  std::size_t at = page_header;
  while (at + parameter_header <= end) {
    const std::uint8_t* p = reply.data() + at;
    std::size_t length = p[3];
    if (at + parameter_header + length > end) break;
    if (p[1] == code) return {.value = p + parameter_header, .length = static_cast<int>(length)};
    // A parameter of length 0 still moves the walk on by 4, so the loop ends.
    at += parameter_header + length;
  }
  return {};
}

std::int64_t log_parameter_value(std::span<const std::uint8_t> reply, std::uint8_t code) {
  log_parameter p = find_log_parameter(reply, code);
  if (p.value == nullptr) return -1;
  switch (p.length) {
    case 1: return p.value[0];
    case 2: return tvk::be_get16(p.value);
    case 3: return static_cast<std::int64_t>(p.value[0]) << 16 | tvk::be_get16(p.value + 1);
    case 4:
    case 8: return tvk::be_get32(p.value);
    default: return 0;
  }
}
