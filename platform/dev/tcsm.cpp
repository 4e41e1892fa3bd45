// Simulator of the system-management driver "/dev/tcsm": the values it reports, one key of
// the "[tcsm]" section each, and the requests that fail ("fail = 51 54"). Its state file
// also serves the family's other devices (tecc, tasr, tevt, vdt, vmqn0).
#include <cerrno>
#include <cstring>

#include "platform/dev/csm.h"
#include "platform/dev/fields.h"
#include "platform/dev/sim.h"

namespace tvk {

namespace {

// One request: the key that holds its answer and the argument it fills (its whole size).
struct csm_request {
  unsigned long request;
  dev_field answer;
};

constexpr csm_request csm_requests[] = {
    {.request = CSM_GET_FAN_FAILURES, .answer = {.key = "fan-failures", .offset = 0, .kind = field_kind::u32, .size = 4}},
    {.request = CSM_GET_TEMP_STATE, .answer = {.key = "temperature", .offset = 0, .kind = field_kind::u32, .size = 4}},
    {.request = CSM_GET_FAN_CONFIG,
     .answer = {.key = "fan-config", .offset = 0, .kind = field_kind::text,
                .size = CSM_FAN_CONFIG_SIZE}},
    {.request = CSM_GET_CSM_STATUS,
     .answer = {.key = "status", .offset = 0, .kind = field_kind::u32, .size = 4}},
    {.request = CSM_GET_EXTENDED,
     .answer = {.key = "extended", .offset = 0, .kind = field_kind::u32, .size = 4}},
};

}  // namespace

int tcsm_ioctl(dev_call& call) {
  for (const auto& r : csm_requests) {
    if (r.request != call.request) continue;
    if (call.block.size() != r.answer.size) return EINVAL;
    int section = state_section(call.state, "tcsm", "");
    if (dev_listed(call.state, section, "fail", static_cast<std::int64_t>(r.request))) return EIO;
    // A value the state does not give reads as zeros.
    std::memset(call.block.data(), 0, call.block.size());
    return dev_fill_reply(call.state, section, {&r.answer, 1}, call.block);
  }
  return ENOTTY;
}

}  // namespace tvk
