// Memory protection: the resilient memory feature (online spare, mirrored, advanced ECC, XOR
// memory) as health/res_mem, each hot-pluggable memory cartridge as health/cartridge.N and
// each of its modules as health/module.C.M, all from management-processor commands 1700 to
// 1708. Traps 6047 and 6051-6053 when the protection engages, 6057-6059 for a cartridge
// removed, inserted or with a bus error, 6056 for a module to replace.
#pragma once

#include <cstdint>

// The step of the cycle: the status object, then, while there are cartridges, the
// cartridges and their modules. A failing mode command ends the cartridge polling for good.
// 0, or -1 when a cartridge or module row cannot be made.
int poll_memory_protection();

// The status collector: 0 when the mode command succeeded, else its failure code.
int poll_res_mem();
// Cartridges and modules; 0, or -1 when a row cannot be made or found.
int poll_cartridges();

// The code tables.
int active_mode(const std::uint8_t* status_reply);
int available_modes(const std::uint8_t* status_reply);
struct status_pair {
  int status;
  int condition;
};
status_pair mode_code(std::uint32_t code);
int rebuild_state(std::uint32_t code);
status_pair cartridge_error(std::uint32_t code);
status_pair module_state(std::uint32_t code);

void forget_res_mem();
