// The drive-array host adapter drivers' interface, as the array agent and the simulator see
// it. Three families of controllers answer under "/dev/hba/hbaN": QRA (driver "qra"), VXIS
// ("vxis") and SAS ("qnsas"). Every request takes the argument record {u32 driver index of
// the controller, u32 length, u32 address}; the address slot holds 0 and the buffer or
// request it names travels beside it (dev_buffer) under ARG_KEY, and what that request names
// by its own address slots under nested_key(ARG_KEY, offset of the slot). Little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvk::qra {

// Requests of the QRA driver.
inline constexpr unsigned long QRA_GET_NAME = 0x5344490A;    // the driver's name
inline constexpr unsigned long QRA_CTLR_INFO = 0x5344490B;   // controller information
inline constexpr unsigned long QRA_PASS_THRU = 0x53444907;   // one array command
// Requests of the VXIS and SAS drivers.
inline constexpr unsigned long VXIS_GET_NAME = 0x53444904;
inline constexpr unsigned long VXIS_CTLR_INFO = 0x53444902;
inline constexpr unsigned long VXIS_PASS_THRU = 0x53444903;

// The argument record.
inline constexpr std::size_t ARG_SIZE = 12;
inline constexpr std::size_t ARG_INDEX = 0;
inline constexpr std::size_t ARG_LENGTH = 4;
inline constexpr std::uint32_t ARG_KEY = 8;  // its address slot, and the buffer's key

// Key of a buffer that the request beside the argument names by its own address slot.
constexpr std::uint32_t nested_key(std::uint32_t outer, std::uint32_t inner) {
  return outer << 16 | inner;
}

inline constexpr int DRIVER_INDEXES = 32;
inline constexpr std::size_t NAME_SIZE = 256;  // the name reply: NUL-terminated

// Controller information replies.
inline constexpr std::size_t QRA_INFO_SIZE = 256;
inline constexpr std::size_t QRA_INFO_SLOT = 48;             // u32 slot number
inline constexpr std::size_t VXIS_INFO_SIZE = 27;
inline constexpr std::size_t VXIS_INFO_DISCOVERY_SIZE = 256;  // the length asked at discovery
inline constexpr std::size_t VXIS_INFO_SLOT = 21;            // u16 slot number

// QRA command block, named by the argument's address.
inline constexpr std::size_t BLOCK_SIZE = 24;
inline constexpr std::size_t BLOCK_CODE = 0;
inline constexpr std::size_t BLOCK_UNIT = 1;
inline constexpr std::size_t BLOCK_PARAMETER = 2;    // u32
inline constexpr std::size_t BLOCK_DIRECTION = 7;
inline constexpr std::size_t BLOCK_DATA = 8;         // u32 address of the data
inline constexpr std::size_t BLOCK_LENGTH = 12;      // u32 bytes of data
inline constexpr std::size_t BLOCK_SCSI = 16;        // u32 address of a SCSI request, 0: none
inline constexpr std::size_t BLOCK_SCSI_LENGTH = 20; // u32, with a SCSI request only
inline constexpr std::size_t SCSI_REQUEST_SIZE = 40;
// The SCSI request beside a block: the target, the bus (from 0), the CDB's length and the CDB.
inline constexpr std::size_t SCSI_TARGET = 0;
inline constexpr std::size_t SCSI_BUS = 1;
inline constexpr std::size_t SCSI_CDB_LENGTH = 13;
inline constexpr std::size_t SCSI_CDB = 30;
inline constexpr std::size_t SCSI_CDB_SIZE = 10;
inline constexpr std::uint32_t BLOCK_DATA_KEY = nested_key(ARG_KEY, BLOCK_DATA);
inline constexpr std::uint32_t BLOCK_SCSI_KEY = nested_key(ARG_KEY, BLOCK_SCSI);

// VXIS and SAS pass-through request, named by the argument's address. The SAS form adds the
// drive number at its end and widens the command block's unit to 16 bits.
inline constexpr std::size_t VXIS_REQUEST_SIZE = 314;
inline constexpr std::size_t SAS_REQUEST_SIZE = 316;
inline constexpr std::size_t REQ_DIRECTION = 26;
inline constexpr std::size_t REQ_DATA = 27;           // u32 address of the data
inline constexpr std::size_t REQ_LENGTH = 31;         // u16 bytes of data
inline constexpr std::size_t REQ_COMMAND = 33;        // u32 address of the command block
inline constexpr std::size_t REQ_COMMAND_LENGTH = 37; // u32, COMMAND_BLOCK_SIZE
inline constexpr std::size_t SAS_REQ_DRIVE = 314;     // u16
inline constexpr std::uint32_t REQ_DATA_KEY = nested_key(ARG_KEY, REQ_DATA);
inline constexpr std::uint32_t REQ_COMMAND_KEY = nested_key(ARG_KEY, REQ_COMMAND);

// The command block of a VXIS or SAS request: byte 0 the command code, then the unit (u8,
// SAS u16) and the u32 parameter.
inline constexpr std::size_t COMMAND_BLOCK_SIZE = 16;
inline constexpr std::size_t CMD_CODE = 0;
inline constexpr std::size_t CMD_UNIT = 1;
inline constexpr std::size_t VXIS_CMD_PARAMETER = 2;
inline constexpr std::size_t SAS_CMD_PARAMETER = 3;

// Direction byte: data sent to the controller; 0 reads from it.
inline constexpr std::uint8_t DIRECTION_OUT = 1;

}  // namespace tvk::qra
