// The platform's SCSI driver interface (SDI) as the SCSI agent and the simulators speak it:
// the equipped-device table (EDT), the pass-through request and its control block, the
// requests of the SCSI host adapter drivers and of the LED driver's enclosure devices.
// Blocks keep 32-bit slots where the driver expects a buffer's address; the buffers travel
// beside the block under the keys named here (docs/devices.md).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvk {

// sysi86 command that reports the device number of the SDI driver.
inline constexpr int SI86SDIDEV = 95;
// The SDI driver's node. The platform makes a node for the reported number; this port opens
// the device by its name.
inline constexpr const char* SDI_DEVICE = "/dev/sdi";

// Requests of the SDI driver.
inline constexpr unsigned long B_RXEDT = 0x4207;    // block: the table, count x 96 bytes
inline constexpr unsigned long B_EDT_CNT = 0x4208;  // block: int32 entry count
// Request of an adapter's pass-through device "/dev/hba/c<N>b0t7".
inline constexpr unsigned long SDI_IOC_PASSTHRU = 0x5344490F;

// Requests of the SCSI host adapter drivers on "/dev/hba/c<N>b0t7".
inline constexpr unsigned long HBA_STATISTICS = 0x53444905;
inline constexpr unsigned long HBA_NEGOTIATION = 0x53444906;
inline constexpr unsigned long HBA_INFORMATION = 0x53444907;
inline constexpr unsigned long HBA_BOARD_INFO = 0x53444908;
// Requests of the LED driver's enclosure devices "/dev/vled/c<N>b<B>t<T>".
inline constexpr unsigned long VLED_INFORMATION = 0x5344490A;
inline constexpr unsigned long VLED_STATUS = 0x5344490B;

// EDT entry.
inline constexpr std::size_t EDT_ENTRY_SIZE = 96;
inline constexpr std::size_t EDT_TYPE = 12;        // u8 peripheral device type
inline constexpr std::size_t EDT_LUN = 13;         // u8
inline constexpr std::size_t EDT_CONTROLLER = 14;  // u16 SDI controller number
inline constexpr std::size_t EDT_TARGET = 16;      // u16
inline constexpr std::size_t EDT_BUS = 18;         // u8
inline constexpr std::size_t EDT_TEXT = 29;        // identification text to the entry's end
inline constexpr std::size_t EDT_TEXT_SIZE = EDT_ENTRY_SIZE - EDT_TEXT;
inline constexpr std::uint8_t EDT_PROCESSOR = 3;   // host adapters and enclosures

// Pass-through argument {u32 device number, u32 control block slot}.
inline constexpr std::size_t PASSTHRU_ARG_SIZE = 8;
inline constexpr std::size_t PASSTHRU_DEVICE = 0;
inline constexpr std::uint32_t PASSTHRU_SCB_SLOT = 4;

// The SCSI control block.
inline constexpr std::size_t SCB_SIZE = 32;
inline constexpr std::size_t SCB_TYPE = 0;         // u32, SCB_COMMAND
inline constexpr std::size_t SCB_COMPLETION = 4;   // u32 completion code, set by the driver
inline constexpr std::size_t SCB_CDB = 8;          // u32 CDB slot
inline constexpr std::size_t SCB_CDB_LENGTH = 12;  // u16
inline constexpr std::size_t SCB_MODE = 14;        // u8, SCB_READ
inline constexpr std::size_t SCB_STATUS = 15;      // u8 target status, set by the driver
inline constexpr std::size_t SCB_DATA = 16;        // u32 data slot
inline constexpr std::size_t SCB_DATA_LENGTH = 20; // u32
inline constexpr std::size_t SCB_TIMEOUT = 24;     // u32 milliseconds
inline constexpr std::size_t SCB_RESIDUAL = 28;    // u32 bytes not transferred
inline constexpr std::uint32_t SCB_COMMAND = 2;
inline constexpr std::uint8_t SCB_READ = 1;
// Keys of the buffers the control block names: its slot offsets + 0x100, apart from the
// argument's own slot.
inline constexpr std::uint32_t SCB_CDB_SLOT = 0x100 + SCB_CDB;
inline constexpr std::uint32_t SCB_DATA_SLOT = 0x100 + SCB_DATA;

// Completion codes.
inline constexpr std::uint32_t SDI_ASW = 1;            // good
inline constexpr std::uint32_t SDI_CKSTAT = 0xD000000E; // done, see the target status
inline constexpr std::uint32_t SDI_NOSELE = 0xE000000B; // no unit answered at the address

// Target status bytes.
inline constexpr std::uint8_t SCSI_GOOD = 0;
inline constexpr std::uint8_t SCSI_CHECK_CONDITION = 2;

// The driver's answer to a busy adapter: the pass-through ioctl returns it.
inline constexpr int SDI_BUSY = 16;

// A unit's address inside a pass-through device number.
struct sdi_address {
  int major = 0;
  int controller = 0;
  int target = 0;
  int lun = 0;
  int bus = 0;
};

// The pass-through device number of a unit, from the number SI86SDIDEV reported: the
// major is (reported >> 18, or -1 above 0x1FFF) - 1; the minor packs bus, LUN, target and
// controller.
constexpr std::uint32_t sdi_passthru_device(std::uint32_t reported, int controller, int target,
                                            int lun, int bus) {
  std::int32_t high = static_cast<std::int32_t>(reported >> 18);
  std::int32_t major = (high <= 0x1FFF ? high : -1) - 1;
  std::uint32_t minor = static_cast<std::uint32_t>((bus & 7) << 15 | ((lun >> 2) & 7) << 12 |
                                                   ((target >> 3) & 3) << 10 |
                                                   (controller & 0x1F) << 5 |
                                                   (target & 7) << 2 | (lun & 3));
  return static_cast<std::uint32_t>(major) << 18 | minor;
}

// The address a pass-through device number names.
constexpr sdi_address sdi_decode_device(std::uint32_t device) {
  std::uint32_t minor = device & 0x3FFFF;
  return {.major = static_cast<int>(device >> 18),
          .controller = static_cast<int>((minor >> 5) & 0x1F),
          .target = static_cast<int>(((minor >> 10) & 3) << 3 | ((minor >> 2) & 7)),
          .lun = static_cast<int>(((minor >> 12) & 7) << 2 | (minor & 3)),
          .bus = static_cast<int>((minor >> 15) & 7)};
}

// Controller-driver request (statistics, negotiation, information):
// {u8 slot or controller, u8 target, u16 reply length, u32 reply slot}.
inline constexpr std::size_t HBA_REQUEST_SIZE = 8;
inline constexpr std::size_t HBA_REQUEST_UNIT = 0;
inline constexpr std::size_t HBA_REQUEST_TARGET = 1;
inline constexpr std::size_t HBA_REQUEST_LENGTH = 2;
inline constexpr std::uint32_t HBA_REPLY_SLOT = 4;
inline constexpr std::size_t HBA_INFORMATION_SIZE = 48;
inline constexpr std::size_t HBA_STATISTICS_SIZE = 132;
inline constexpr std::size_t HBA_NEGOTIATION_SIZE = 160;

// Board information request {u32 0, u32 block slot, u32 0, u32 0, u8 slot, u8 0, u8 0}; the
// block starts {u32 1, u32 interface version, u32 0} and receives the management board id.
inline constexpr std::size_t BOARD_REQUEST_SIZE = 20;
inline constexpr std::uint32_t BOARD_BLOCK_SLOT = 4;
inline constexpr std::size_t BOARD_REQUEST_SLOT_INDEX = 16;
inline constexpr std::size_t BOARD_BLOCK_SIZE = 32;
inline constexpr std::size_t BOARD_BLOCK_VERSION = 4;
inline constexpr std::size_t BOARD_BLOCK_ID = 20;
inline constexpr std::uint32_t BOARD_INTERFACE_VERSION = 0x382E3234;  // "8.24"

// Enclosure request {char driver[8], u8 slot, u8 0, u16 reply length, u32 reply slot}.
inline constexpr std::size_t VLED_REQUEST_SIZE = 16;
inline constexpr std::size_t VLED_REQUEST_DRIVER = 0;
inline constexpr std::size_t VLED_DRIVER_SIZE = 8;
inline constexpr std::size_t VLED_REQUEST_SLOT = 8;
inline constexpr std::size_t VLED_REQUEST_LENGTH = 10;
inline constexpr std::uint32_t VLED_REPLY_SLOT = 12;
inline constexpr std::size_t VLED_INFORMATION_SIZE = 192;
inline constexpr std::size_t VLED_STATUS_SIZE = 68;
inline constexpr std::size_t VLED_BAY_SIZE = 12;  // one per target id in the information

}  // namespace tvk
