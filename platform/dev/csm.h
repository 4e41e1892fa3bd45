// The system-management driver family that the health agent talks to: "/dev/tcsm" and the
// devices that answer from its state file ("/dev/tecc", "/dev/tasr", "/dev/tevt", "/dev/vdt",
// "/dev/vmqn0"). Request numbers and the blocks they carry, little-endian and packed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvk {

// "/dev/tcsm", the system-management driver.
inline constexpr unsigned long CSM_GET_FAN_FAILURES = 34;  // u32: bit n set, fan n failed
inline constexpr unsigned long CSM_GET_TEMP_STATE = 35;    // u32: 0 normal, bit 7 critical
inline constexpr unsigned long CSM_GET_FAN_CONFIG = 49;  // 16-byte fan configuration block
inline constexpr unsigned long CSM_GET_CSM_STATUS = 51;  // u32: bit 0 health monitoring
inline constexpr unsigned long CSM_GET_EXTENDED = 54;    // u32, only tested for zero
inline constexpr std::size_t CSM_FAN_CONFIG_SIZE = 16;   // 3 required, 4 present, 5 processor fans

// "/dev/tecc", the ECC driver. Every request takes a 4-byte argument: the value filled in,
// or the entry's index (the driver takes it by value; the seam carries it as the block).
inline constexpr unsigned long ECC_LOG_SUPPORT = 20;   // i32: 1 the correctable log is supported
inline constexpr unsigned long ECC_CORRECTION = 21;    // i32: non-zero while correction is on
inline constexpr unsigned long ECC_MARK_CLEARED = 37;  // index: a critical log entry is repaired
inline constexpr unsigned long ECC_RESET_COUNT = 38;   // index: a correctable entry's count to 0

// "/dev/tasr", the server-recovery watchdog.
inline constexpr unsigned long ASR_DISABLE = 3;     // no argument
inline constexpr unsigned long ASR_ENABLE = 4;      // no argument
inline constexpr unsigned long ASR_GET_INFO = 5;    // 12-byte information block
inline constexpr unsigned long ASR_GET_STATE = 6;   // i32: -1 not usable, 0 disabled, else armed
inline constexpr unsigned long ASR_SERVICED = 9;    // i32: 1 while the watchdog is serviced
inline constexpr std::size_t ASR_INFO_SIZE = 12;    // 1 major, 2 minor, 3 timeout, 5-6 base I/O
inline constexpr std::size_t ASR_INFO_MAJOR = 1;
inline constexpr std::size_t ASR_INFO_MINOR = 2;
inline constexpr std::size_t ASR_INFO_TIMEOUT = 3;
inline constexpr std::size_t ASR_INFO_BASE_IO = 5;  // u16

// "/dev/tevt", the event driver.
inline constexpr unsigned long EVT_PRESENT = 80;  // u32: non-zero when the event log exists
// One entry read, changed or the log cleared, in place in a pass-through block: a 16-byte
// header, then the entry. The ioctl returns 0 (one entry), 1 (none, or no further one) or
// 3 (the room is too small: the entry's size field holds the size needed).
inline constexpr unsigned long EVT_PASSTHROUGH = 81;
inline constexpr unsigned long EVT_JALOG = 83;  // the 11-byte log-state block
inline constexpr std::size_t EVT_HEADER_SIZE = 16;
inline constexpr std::size_t EVT_TOTAL = 0;      // u32: the block's size
inline constexpr std::size_t EVT_FUNCTION = 4;   // u32: EVT_READ, EVT_MODIFY, EVT_CLEAR
inline constexpr std::size_t EVT_WORD8 = 8;      // u32: always 0
inline constexpr std::size_t EVT_SELECTOR = 12;  // u32: position or entry number
inline constexpr std::uint32_t EVT_READ = 2;
inline constexpr std::uint32_t EVT_MODIFY = 3;
inline constexpr std::uint32_t EVT_CLEAR = 5;
inline constexpr int EVT_ENTRY = 0, EVT_NONE = 1, EVT_TOO_SMALL = 3;  // the ioctl's answers
// The entry (offsets within it): 0 u16 size, 2 u32 number, 7 severity, 8 u16 class,
// 10 u16 code, 12 and 18 the two 6-byte times, 24 u32 count, 28 the free-form data.
inline constexpr std::size_t EVT_ENTRY_MIN = 28;
inline constexpr std::size_t EVT_E_NUMBER = 2, EVT_E_SEVERITY = 7, EVT_E_CLASS = 8,
                             EVT_E_CODE = 10, EVT_E_INITIAL = 12, EVT_E_UPDATE = 18,
                             EVT_E_COUNT = 24;
// The bulk block's room: read by position; any smaller block reads the lowest-numbered
// entry not below the selector.
inline constexpr std::size_t EVT_BULK_ROOM = 0x8000 + 28;
inline constexpr std::size_t EVT_STATE_SIZE = 11;  // 0 u32 newest number, 5 u32 change counter

// "/dev/vdt": one management-processor command, request 69 with this 16-byte block. The
// reply buffer travels beside the block under the key VDT_REPLY; the parameters go minus 1.
inline constexpr unsigned long VDT_COMMAND = 69;
inline constexpr std::size_t VDT_BLOCK_SIZE = 16;
inline constexpr std::size_t VDT_LENGTH = 0;    // u32: the reply buffer's length
inline constexpr std::size_t VDT_CMD = 4;       // u16
inline constexpr std::size_t VDT_PARAM1 = 6;    // u8: first parameter - 1
inline constexpr std::size_t VDT_PARAM2 = 7;    // u8: second parameter - 1
inline constexpr std::uint32_t VDT_REPLY = 12;  // u32 address slot of the reply buffer

// "/dev/vmqn0": one management-processor command, request 0x721E0 with this 1043-byte
// block; the parameters go unchanged and the reply comes back inside the block.
inline constexpr unsigned long VMQN_COMMAND = 0x721E0;
inline constexpr std::size_t VMQN_BLOCK_SIZE = 1043;
inline constexpr std::size_t VMQN_CMD = 0;            // u16
inline constexpr std::size_t VMQN_WANTED = 2;         // u16: the reply length the caller wants
inline constexpr std::size_t VMQN_PARAM1 = 8;         // u8
inline constexpr std::size_t VMQN_PARAM2 = 9;         // u8
inline constexpr std::size_t VMQN_REPLY_LENGTH = 16;  // u16, on return
inline constexpr std::size_t VMQN_REPLY = 18;         // on return: the reply
inline constexpr std::size_t VMQN_REPLY_MAX = VMQN_BLOCK_SIZE - VMQN_REPLY;
static_assert(VMQN_REPLY_MAX == 1025);

}  // namespace tvk
