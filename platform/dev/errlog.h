// The ROM's two error logs, kept in the ROM's state file: "[error-log correctable]" and
// "[error-log critical]", each with its entries (bytes), the size of one entry, the index of
// the newest entry and switches that make its calls fail. The ROM answers the log call
// (function 0xD8A2); the ECC driver "/dev/tecc" edits single entries of the same logs.
#pragma once

#include <cstdint>

#include "platform/dev/sim.h"

namespace tvk {

// The log call of the ROM driver (ioctl 0x4507, EAX 0xD8A2).
int vrom_error_log(dev_call& call);

// What the ECC driver does to an entry of a log in the ROM's state file.
enum class log_edit : std::uint8_t {
  clear_count,   // correctable log: the entry's error count (byte 0) becomes 0
  mark_cleared,  // critical log: bit 7 of byte 0 is set
};

// Edits entry `index` of the ROM's log ("/dev/vrom", else "/dev/vrom0"). 0, or an errno
// value: ENOENT without the ROM's file or the log, EINVAL for an index beyond the log, EIO
// for a state that does not read.
int edit_rom_log(log_edit edit, std::uint32_t index);

}  // namespace tvk
