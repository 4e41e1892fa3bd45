// Simulator of the server-recovery driver "/dev/tasr", in the "[tasr]" section of the
// system-management family's state file: the watchdog's state (request 6), whether it is
// serviced (9), the information block (5, "[tasr info]"), and the switch requests 3 and 4,
// which change the state the file shows. The simulated driver services the watchdog itself
// once it is switched on.
#include <cerrno>
#include <cstring>

#include "platform/dev/csm.h"
#include "platform/dev/fields.h"
#include "platform/dev/sim.h"

namespace tvk {

namespace {

constexpr dev_field info_fields[] = {
    {.key = "major", .offset = ASR_INFO_MAJOR, .kind = field_kind::u8},
    {.key = "minor", .offset = ASR_INFO_MINOR, .kind = field_kind::u8},
    {.key = "timeout", .offset = ASR_INFO_TIMEOUT, .kind = field_kind::u8},
    {.key = "base-io", .offset = ASR_INFO_BASE_IO, .kind = field_kind::u16},
};

// A 32-bit value of the section into the argument; 0 when the state does not give it.
int answer_word(dev_call& call, int section, std::string_view key) {
  if (call.block.size() != 4) return EINVAL;
  std::memset(call.block.data(), 0, call.block.size());
  const dev_field word{.key = key, .offset = 0, .kind = field_kind::u32};
  return dev_fill_reply(call.state, section, {&word, 1}, call.block);
}

// Requests 3 and 4: a watchdog that is not usable (state -1) cannot be switched.
int switch_watchdog(dev_call& call, int section, bool on) {
  std::int64_t state = 0;
  if (section >= 0 && state_next_entry(call.state, section, "state") >= 0 &&
      state_int(state_get(call.state, section, "state"), &state) != 0)
    return EIO;
  if (state == -1) return EIO;
  if (section < 0) section = state_add_section(&call.state, "tasr", "");
  state_set(&call.state, section, "state", on ? "1" : "0");
  state_set(&call.state, section, "serviced", on ? "1" : "0");
  return 0;
}

}  // namespace

int tasr_ioctl(dev_call& call) {
  int section = state_section(call.state, "tasr", "");
  if (dev_listed(call.state, section, "fail", static_cast<std::int64_t>(call.request))) return EIO;
  switch (call.request) {
    case ASR_DISABLE:
      return switch_watchdog(call, section, false);
    case ASR_ENABLE:
      return switch_watchdog(call, section, true);
    case ASR_GET_INFO:
      if (call.block.size() != ASR_INFO_SIZE) return EINVAL;
      std::memset(call.block.data(), 0, call.block.size());
      return dev_fill_reply(call.state, state_section(call.state, "tasr", "info"), info_fields,
                            call.block);
    case ASR_GET_STATE:
      return answer_word(call, section, "state");
    case ASR_SERVICED:
      return answer_word(call, section, "serviced");
    default:
      return ENOTTY;
  }
}

}  // namespace tvk
