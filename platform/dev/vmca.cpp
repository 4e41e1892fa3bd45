// Simulator of the machine-check driver "/dev/vmca": request 3 answers the capability word
// of "[machine-check]" ("word"); "fail = N" makes the first N requests fail, counted in
// "failed", so a test sees the driver recover or keep failing.
#include <cerrno>
#include <string>

#include "platform/dev/sim.h"
#include "platform/dev/le.h"
#include "platform/dev/vmca.h"

namespace tvk {

int vmca_ioctl(dev_call& call) {
  if (call.request != VMCA_CAPABILITIES) return ENOTTY;
  if (call.block.size() != 4) return EINVAL;
  int section = state_section(call.state, "machine-check", "");
  if (section < 0) return EIO;
  std::int64_t word = 0, fail = 0, failed = 0;
  if (state_int(state_get(call.state, section, "word", "0"), &word) != 0 ||
      state_int(state_get(call.state, section, "fail", "0"), &fail) != 0 ||
      state_int(state_get(call.state, section, "failed", "0"), &failed) != 0)
    return EIO;
  if (failed < fail) {
    state_set(&call.state, section, "failed", std::to_string(failed + 1));
    return EIO;
  }
  le_put32(call.block.data(), static_cast<std::uint32_t>(word));
  return 0;
}

}  // namespace tvk
