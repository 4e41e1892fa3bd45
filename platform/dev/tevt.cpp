// Simulator of the event driver "/dev/tevt", in the "[tevt]" section of the
// system-management family's state file: whether the management event log exists.
// INCOMPLETE (the log itself, requests 81 and 83): it comes with the event log's agent side.
#include <cerrno>

#include "platform/dev/csm.h"
#include "platform/dev/fields.h"
#include "platform/dev/sim.h"

namespace tvk {

namespace {

constexpr dev_field present_field = {.key = "present", .offset = 0, .kind = field_kind::u32};

}  // namespace

int tevt_ioctl(dev_call& call) {
  if (call.request != EVT_PRESENT) return ENOTTY;
  if (call.block.size() != 4) return EINVAL;
  int section = state_section(call.state, "tevt", "");
  if (dev_listed(call.state, section, "fail", static_cast<std::int64_t>(call.request))) return EIO;
  call.block[0] = call.block[1] = call.block[2] = call.block[3] = 0;
  return dev_fill_reply(call.state, section, {&present_field, 1}, call.block);
}

}  // namespace tvk
