// What the two fibre-channel host adapter simulators (vasa.cpp, vxis.cpp) share: the storage
// systems behind them, each a state file of its own that several nodes, LUNs and host
// controllers reach (fcarray.cpp), and the request log and driver name of a host
// controller's state (fchost.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/dev/sim.h"

namespace tvk {

// One array command as the drivers' descriptors carry it (platform/dev/fcdrv.h).
struct fc_command {
  std::uint8_t opcode = 0;
  std::uint8_t unit = 0;
  std::uint8_t param[4] = {};  // the command block's bytes 3 to 6
  bool to_controller = false;
};

// The array controller in slot (0 or 1) of the storage system whose state file is at the
// system path `system` answers the command: data holds what goes to the controller, or
// receives the reply (zero-filled first). 0, or an errno value: EIO when the controller
// fails the command, the state file's error when it cannot be read.
int fc_array_command(std::string_view system, int slot, const fc_command& command,
                     std::span<std::uint8_t> data);

// An environment page of the storage system, as a SCSI read of the controller in slot
// with the target. 0 or an errno value, as above.
int fc_array_page(std::string_view system, int slot, int target, int page,
                  std::span<std::uint8_t> data);

// Keeps the request in the host controller's state, "[request N]" in a ring of
// FC_REQUESTS_KEPT (the argument, the record beside it, data sent to the controller), and
// counts it in "[requests]".
inline constexpr int FC_REQUESTS_KEPT = 32;
void fc_record_request(dev_call& call, std::span<const std::uint8_t> record,
                       std::span<const std::uint8_t> data);

// FC_DRIVER_NAME: the name, NUL-padded, into the buffer the argument names. 0 or an errno.
int fc_driver_name(dev_call& call, std::string_view name);

// The section's integer value of the key, or fallback when it has none or it is no number.
std::int64_t fc_number(const dev_state& state, int section, std::string_view key,
                       std::int64_t fallback);

// The first section of the kind whose id reads as the number n ("[node 3]", "[drive 0x80]").
int fc_numbered_section(const dev_state& state, std::string_view kind, std::int64_t n);

// A system path of a state file named by a state value: absolute, without "." or ".."
// components. False for anything else.
bool fc_valid_system_path(std::string_view path);

}  // namespace tvk
