// Simulator of the event driver "/dev/tevt", in the "[tevt]" section of the
// system-management family's state file: whether the management event log exists (80),
// the log's state (83), and the pass-through (81) that reads entries, marks one's severity
// and clears the log. Entries are the "[event N]" sections; changes go into the file,
// and each moves the change counter on.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dev/csm.h"
#include "platform/dev/fields.h"
#include "platform/dev/le.h"
#include "platform/dev/sim.h"

namespace tvk {

namespace {

constexpr dev_field present_field = {.key = "present", .offset = 0, .kind = field_kind::u32};

struct log_entry {
  std::uint32_t number;
  int section;
};

// The entries, ascending by number; sections whose id is no number are not entries.
std::vector<log_entry> entries_of(const dev_state& state) {
  std::vector<log_entry> out;
  for (int s = state_next_section(state, "event"); s >= 0; s = state_next_section(state, "event", s)) {
    std::int64_t n = 0;
    if (state_int(state_section_id(state, s), &n) != 0 || n < 0 || n > 0xFFFFFFFF) continue;
    out.push_back({static_cast<std::uint32_t>(n), s});
  }
  std::sort(out.begin(), out.end(),
            [](const log_entry& a, const log_entry& b) { return a.number < b.number; });
  return out;
}

// The entry in the driver's format; its size field as the section's "size" gives it
// (a damaged entry), else 28 + the data. EIO when a value does not read.
int entry_bytes(const dev_state& state, const log_entry& e, std::vector<std::uint8_t>* out) {
  static constexpr dev_field fields[] = {
      {.key = "severity", .offset = EVT_E_SEVERITY, .kind = field_kind::u8},
      {.key = "class", .offset = EVT_E_CLASS, .kind = field_kind::u16},
      {.key = "code", .offset = EVT_E_CODE, .kind = field_kind::u16},
      {.key = "initial", .offset = EVT_E_INITIAL, .kind = field_kind::text, .size = 6},
      {.key = "update", .offset = EVT_E_UPDATE, .kind = field_kind::text, .size = 6},
      {.key = "count", .offset = EVT_E_COUNT, .kind = field_kind::u32},
  };
  std::vector<std::uint8_t> data;
  const char* reason = nullptr;
  if (state_bytes(state_get(state, e.section, "data"), &data, &reason) != 0) return EIO;
  out->assign(EVT_ENTRY_MIN, 0);
  if (dev_fill_reply(state, e.section, fields, *out) != 0) return EIO;
  out->insert(out->end(), data.begin(), data.end());
  std::int64_t size = static_cast<std::int64_t>(out->size());
  if (state_int(state_get(state, e.section, "size", "-1"), &size) != 0) return EIO;
  if (size < 0) size = static_cast<std::int64_t>(out->size());
  le_put16(out->data(), static_cast<std::uint16_t>(size));
  le_put32(out->data() + EVT_E_NUMBER, e.number);
  return 0;
}

std::uint32_t counter_of(const dev_state& state, int section) {
  return static_cast<std::uint32_t>(dev_number(state, section, "counter", 0));
}

void advance_counter(dev_call& call, int section) {
  if (section < 0) section = state_add_section(&call.state, "tevt", "");
  state_set(&call.state, section, "counter", std::to_string(counter_of(call.state, section) + 1u));
}

int log_state(dev_call& call, int section) {
  if (call.block.size() != EVT_STATE_SIZE) return EINVAL;
  std::memset(call.block.data(), 0, call.block.size());
  std::vector<log_entry> all = entries_of(call.state);
  std::uint32_t newest = all.empty() ? 0 : all.back().number;
  newest = static_cast<std::uint32_t>(dev_number(call.state, section, "newest", newest));
  le_put32(call.block.data(), newest);
  le_put32(call.block.data() + 5, counter_of(call.state, section));
  return 0;
}

// Read: the bulk block by position, any other by the lowest number not below the
// selector. The entry goes after the header when it fits the room its size field gives.
int read_entry(dev_call& call, std::uint32_t selector) {
  std::uint8_t* entry = call.block.data() + EVT_HEADER_SIZE;
  std::size_t room = le_get16(entry);
  std::vector<log_entry> all = entries_of(call.state);
  const log_entry* found = nullptr;
  if (room == EVT_BULK_ROOM) {
    if (selector < all.size()) found = &all[selector];
  } else {
    for (const auto& e : all)
      if (e.number >= selector) {
        found = &e;
        break;
      }
  }
  if (found == nullptr) {
    call.result = EVT_NONE;
    return 0;
  }
  std::vector<std::uint8_t> bytes;
  if (int err = entry_bytes(call.state, *found, &bytes); err != 0) return err;
  std::size_t size = le_get16(bytes.data());
  room = std::min(room, call.block.size() - EVT_HEADER_SIZE);
  if (std::max(size, bytes.size()) > room) {
    le_put16(entry, static_cast<std::uint16_t>(std::max(size, bytes.size())));
    call.result = EVT_TOO_SMALL;
    return 0;
  }
  std::memcpy(entry, bytes.data(), bytes.size());
  call.result = EVT_ENTRY;
  return 0;
}

int modify_entry(dev_call& call, int section, std::uint32_t number) {
  for (const auto& e : entries_of(call.state)) {
    if (e.number != number) continue;
    std::uint8_t severity = call.block[EVT_HEADER_SIZE + EVT_E_SEVERITY];
    state_set(&call.state, e.section, "severity", std::to_string(severity));
    advance_counter(call, section);
    return 0;
  }
  call.result = EVT_NONE;
  return 0;
}

// Removes every entry section, header to the next section.
int clear_log(dev_call& call) {
  std::vector<log_entry> all = entries_of(call.state);
  std::sort(all.begin(), all.end(),
            [](const log_entry& a, const log_entry& b) { return a.section > b.section; });
  for (const auto& e : all) {
    auto first = call.state.lines.begin() + e.section;
    auto last = first + 1;
    while (last != call.state.lines.end() && last->kind != state_line_kind::section) ++last;
    call.state.lines.erase(first, last);
  }
  call.state.changed = true;
  advance_counter(call, state_section(call.state, "tevt", ""));
  return 0;
}

int pass_through(dev_call& call, int section) {
  if (call.block.size() < EVT_HEADER_SIZE + EVT_ENTRY_MIN) return EINVAL;
  std::int64_t answer = 0;
  if (state_int(state_get(call.state, section, "answer", "0"), &answer) != 0) return EIO;
  if (answer != 0) {
    call.result = static_cast<int>(answer);
    return 0;
  }
  std::uint32_t selector = le_get32(call.block.data() + EVT_SELECTOR);
  switch (le_get32(call.block.data() + EVT_FUNCTION)) {
    case EVT_READ:
      return read_entry(call, selector);
    case EVT_MODIFY:
      return modify_entry(call, section, selector);
    case EVT_CLEAR:
      return clear_log(call);
    default:
      return EINVAL;
  }
}

}  // namespace

int tevt_ioctl(dev_call& call) {
  int section = state_section(call.state, "tevt", "");
  if (dev_listed(call.state, section, "fail", static_cast<std::int64_t>(call.request))) {
    std::int64_t error = dev_number(call.state, section, "error", EIO);
    return error > 0 && error < 4096 ? static_cast<int>(error) : EIO;
  }
  switch (call.request) {
    case EVT_PRESENT:
      if (call.block.size() != 4) return EINVAL;
      std::memset(call.block.data(), 0, 4);
      return dev_fill_reply(call.state, section, {&present_field, 1}, call.block);
    case EVT_JALOG:
      return log_state(call, section);
    case EVT_PASSTHROUGH:
      return pass_through(call, section);
    default:
      return ENOTTY;
  }
}

}  // namespace tvk
