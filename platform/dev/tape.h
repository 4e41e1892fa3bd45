// The tape nodes "/dev/rmt/cCbBtTl0" and the SCSI commands their SDI request and the drive-array
// pass-through carry to a target. Little-endian; buffers travel beside the blocks under the
// byte offsets of their address slots.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvk::tape {

// The SDI request of a tape node's descriptor: 68 bytes.
inline constexpr unsigned long SDI_SEND = 0x81;
inline constexpr std::size_t SDI_REQUEST_SIZE = 68;
inline constexpr std::size_t SDI_TYPE = 0;         // u32, SDI_COMMAND
inline constexpr std::uint32_t SDI_CDB = 16;       // u32 CDB slot, and its key
inline constexpr std::uint32_t SDI_DATA = 20;      // u32 data slot, and its key
inline constexpr std::size_t SDI_DIRECTION = 44;   // u16, 1: data from the device
inline constexpr std::size_t SDI_CDB_LENGTH = 52;  // u32
inline constexpr std::size_t SDI_DATA_LENGTH = 56; // u32
inline constexpr std::uint32_t SDI_COMMAND = 2;
inline constexpr std::uint16_t SDI_FROM_DEVICE = 1;

// The SCSI form of the VXIS and SAS pass-through request: the LUN address (byte 6 the bus,
// byte 7 target + 1 in 6 bits) at 0 and the CDB at 8, no command block, and the CDB's length
// where the array form has its command block's.
inline constexpr std::size_t REQ_LUN_ADDRESS = 0;
inline constexpr std::size_t REQ_CDB = 8;
inline constexpr std::size_t REQ_CDB_SIZE = 16;
inline constexpr std::size_t MAX_CDB = 12;

}  // namespace tvk::tape
