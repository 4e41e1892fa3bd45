// What the fibre-channel host controller simulators share: the request log kept in the host
// controller's state, the driver name request, and reading numbered sections.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/dev/fcdrv.h"
#include "platform/dev/fcsim.h"
#include "platform/dev/le.h"

namespace tvk {

// Answers the driver name request and logs requests in the host controller's state, on top of
// helpers that read numbers, numbered sections and paths. The log lives in call.state alone: a
// counter section tells how many requests came before, and its remainder picks the ring slot to
// overwrite. fc_number reads that counter, so a missing or unreadable count starts again at 0.
std::int64_t fc_number(const dev_state& state, int section, std::string_view key,
                       std::int64_t fallback) {
  std::int64_t v = fallback;
  if (section < 0 || state_int(state_get(state, section, key), &v) != 0) return fallback;
  return v;
}

int fc_numbered_section(const dev_state& state, std::string_view kind, std::int64_t n) {
  // Ids are compared as numbers, so "0x80" matches 128; an id that does not read as a number is
  // passed over.
  for (int s = state_next_section(state, kind); s >= 0; s = state_next_section(state, kind, s)) {
    std::int64_t id = 0;
    if (state_int(state_section_id(state, s), &id) == 0 && id == n) return s;
  }
  return -1;
}

bool fc_valid_system_path(std::string_view path) {
  if (!path.starts_with('/') || path.size() < 2) return false;
  std::size_t i = 1;
  // Running on to i == size makes a trailing slash fail: "/a/" ends with an empty part at 3, while
  // "/a" leaves the loop with i = 3 past its size of 2.
  while (i <= path.size()) {
    std::size_t end = std::min(path.find('/', i), path.size());
    std::string_view part = path.substr(i, end - i);
    if (part.empty() || part == "." || part == "..") return false;
    i = end + 1;
  }
  return true;
}

void fc_record_request(dev_call& call, std::span<const std::uint8_t> record,
                       std::span<const std::uint8_t> data) {
  dev_state& st = call.state;
  int counter = state_section(st, "requests", "");
  if (counter < 0) counter = state_add_section(&st, "requests", "");
  std::int64_t count = fc_number(st, counter, "count", 0);
  state_set(&st, counter, "count", std::to_string(count + 1));
  // The slot comes from the count before this request: the first goes to id 0 as number 1, the
  // 33rd to id 0 again as number 33.
  std::string id = std::to_string(count % FC_REQUESTS_KEPT);
  int section = state_section(st, "request", id);
  if (section < 0) section = state_add_section(&st, "request", id);
  char code[16];
  std::snprintf(code, sizeof code, "0x%lX", call.request);
  state_set(&st, section, "number", std::to_string(count + 1));
  state_set(&st, section, "code", code);
  state_set(&st, section, "block", state_format_bytes(call.block));
  state_set(&st, section, "record", state_format_bytes(record));
  state_set(&st, section, "data", state_format_bytes(data));
}

int fc_driver_name(dev_call& call, std::string_view name) {
  if (call.block.size() != FC_ARG_SIZE) return EINVAL;
  std::size_t length = le_get32(call.block.data() + FC_ARG_LENGTH);
  std::span<std::uint8_t> buffer = dev_mapped(call, FC_ARG_KEY, length);
  if (length == 0 || buffer.empty()) return EFAULT;
  std::fill(buffer.begin(), buffer.end(), 0);
  std::memcpy(buffer.data(), name.data(), std::min(name.size(), buffer.size()));
  return 0;
}

}  // namespace tvk
