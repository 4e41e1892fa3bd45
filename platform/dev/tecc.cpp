// Simulator of the ECC driver "/dev/tecc", in the "[tecc]" section of the system-management
// family's state file: whether the ROM's correctable memory log is supported (request 20)
// and whether correction is on (21). Requests 37 and 38 act on the logs in the ROM's own
// state file (platform/dev/errlog.h), so what they change shows in the ROM.
#include <cerrno>
#include <cstring>

#include "platform/dev/csm.h"
#include "platform/dev/errlog.h"
#include "platform/dev/fields.h"
#include "platform/dev/le.h"
#include "platform/dev/sim.h"

namespace tvk {

int tecc_ioctl(dev_call& call) {
  int section = state_section(call.state, "tecc", "");
  if (dev_listed(call.state, section, "fail", static_cast<std::int64_t>(call.request))) return EIO;
  if (call.block.size() != 4) return EINVAL;
  switch (call.request) {
    case ECC_LOG_SUPPORT:
    case ECC_CORRECTION: {
      const dev_field word{.key = call.request == ECC_LOG_SUPPORT ? "supported" : "enabled",
                           .offset = 0, .kind = field_kind::u32};
      std::memset(call.block.data(), 0, call.block.size());
      return dev_fill_reply(call.state, section, {&word, 1}, call.block);
    }
    case ECC_MARK_CLEARED:
      return edit_rom_log(log_edit::mark_cleared, le_get32(call.block.data()));
    case ECC_RESET_COUNT:
      return edit_rom_log(log_edit::clear_count, le_get32(call.block.data()));
    default:
      return ENOTTY;
  }
}

}  // namespace tvk
