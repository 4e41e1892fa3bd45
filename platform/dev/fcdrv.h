// The fibre-channel host adapter drivers' interface, as the array agents and the simulators
// see it: the vasa driver addresses an array controller by loop and node and carries a
// 16-byte command descriptor; the VXIS driver addresses it by an 8-byte LUN address. Every
// request takes an argument record whose 32-bit address slots hold 0; the records and
// buffers they name travel beside it (dev_buffer) under the keys below. Little-endian unless
// a field says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvk {

// Requests on a host controller's device node.
inline constexpr unsigned long FC_SLOT_INFO = 0x53444902;    // VXIS: PCI slot of an instance
inline constexpr unsigned long VXIS_PASS_THRU = 0x53444903;  // VXIS: one command to a LUN
inline constexpr unsigned long FC_DRIVER_NAME = 0x53444904;  // both: the driver's name
inline constexpr unsigned long FC_HOST_INFO = 0x53444905;    // both: host controller information
inline constexpr unsigned long VASA_NODE_INFO = 0x53444906;  // vasa: GetNodeInfo
inline constexpr unsigned long VASA_PASS_THRU = 0x53444907;  // vasa: one command to a node

// Key of a buffer that a record beside the argument names by its own address slot.
constexpr std::uint32_t fc_nested_key(std::uint32_t outer, std::uint32_t inner) {
  return outer << 16 | inner;
}

// Short argument {u32 number, u32 length, u32 address}: the driver name (number unused), the
// VXIS host information (length 2: a u16 instance), slot information and VXIS_PASS_THRU
// (number: the controller instance).
inline constexpr std::size_t FC_ARG_SIZE = 12;
inline constexpr std::size_t FC_ARG_NUMBER = 0;
inline constexpr std::size_t FC_ARG_LENGTH = 4;
inline constexpr std::uint32_t FC_ARG_KEY = 8;  // the address slot, and the record's key
inline constexpr std::size_t FC_DRIVER_NAME_SIZE = 256;
inline constexpr std::size_t VXIS_INSTANCE_SIZE = 2;

// Slot information record (VXIS).
inline constexpr std::size_t VXIS_SLOT_INFO_SIZE = 27;
inline constexpr std::size_t VXIS_SLOT_PCI_ID = 6;  // u32: vendor in the high half, device low
inline constexpr std::size_t VXIS_SLOT_NUMBER = 21;  // u16

// vasa_ioctl argument {u32 loop, u32 node, u32 0, u32 0, u32 address}.
inline constexpr std::size_t VASA_ARG_SIZE = 20;
inline constexpr std::size_t VASA_ARG_LOOP = 0;
inline constexpr std::size_t VASA_ARG_NODE = 4;
inline constexpr std::uint32_t VASA_ARG_KEY = 16;

// vasa host controller information record.
inline constexpr std::size_t VASA_HOST_INFO_SIZE = 44;
inline constexpr std::size_t VASA_HOST_SLOT = 8;    // u32 PCI slot
inline constexpr std::size_t VASA_HOST_WWN = 28;    // 8 bytes world wide name
inline constexpr std::size_t VASA_HOST_BOARD = 36;  // u32 board id, most significant byte first
inline constexpr std::size_t VASA_HOST_NODES = 40;  // u32 nodes on the loop

// GetNodeInfo record: byte 0 the node state (1, 2 or 3: an array controller is present).
inline constexpr std::size_t VASA_NODE_INFO_SIZE = 16;

// vasa pass-through request.
inline constexpr std::size_t VASA_REQUEST_SIZE = 73;
inline constexpr std::size_t VASA_REQ_CDB = 0;        // 16 bytes
inline constexpr std::size_t VASA_REQ_TARGET = 16;    // u16: SCSI requests the target
inline constexpr std::size_t VASA_REQ_FIELD = 18;     // u16: array commands the target field; SCSI 7
inline constexpr std::size_t VASA_REQ_LENGTH = 20;    // u32 bytes of data
inline constexpr std::size_t VASA_REQ_DATA = 68;      // u32 address of the data
inline constexpr std::size_t VASA_REQ_DIRECTION = 72;
inline constexpr std::uint32_t VASA_DATA_KEY = fc_nested_key(VASA_ARG_KEY, VASA_REQ_DATA);

// Descriptor byte 0 of an array command, and the vasa request's direction byte.
inline constexpr std::uint8_t FC_TO_HOST = 0x26;
inline constexpr std::uint8_t FC_TO_CONTROLLER = 0x27;

// Array command descriptor, shared by both drivers: byte 0 FC_TO_HOST or FC_TO_CONTROLLER,
// byte 1 the unit, bytes 2-5 the command's parameters, byte 6 the command code, bytes 7 and 8
// the length, most significant first (the vasa driver leaves out what a command does not use).
inline constexpr std::size_t FC_CDB_SIZE = 16;
inline constexpr std::size_t FC_CDB_UNIT = 1;
inline constexpr std::size_t FC_CDB_PARAM = 2;
inline constexpr std::size_t FC_CDB_OPCODE = 6;
inline constexpr std::size_t FC_CDB_LENGTH = 7;

// VXIS pass-through request.
inline constexpr std::size_t VXIS_REQUEST_SIZE = 314;
inline constexpr std::size_t VXIS_REQ_ADDRESS = 0;     // 8 bytes LUN address
inline constexpr std::size_t VXIS_REQ_CDB = 8;         // 16 bytes
inline constexpr std::size_t VXIS_REQ_MODE = 24;       // u16, 10
inline constexpr std::size_t VXIS_REQ_DIRECTION = 26;  // 1 data to the controller
inline constexpr std::size_t VXIS_REQ_DATA = 27;       // u32 address of the data
inline constexpr std::size_t VXIS_REQ_LENGTH = 31;     // u16 bytes of data
inline constexpr std::size_t VXIS_REQ_CDB_LENGTH = 37; // u32
inline constexpr std::size_t VXIS_REQ_FAILED = 41;     // set to 1 by the driver: the command failed
inline constexpr std::uint16_t VXIS_MODE = 10;
inline constexpr std::size_t VXIS_ADDRESS_SIZE = 8;
inline constexpr std::uint32_t VXIS_DATA_KEY = fc_nested_key(FC_ARG_KEY, VXIS_REQ_DATA);

// SCSI commands of the VXIS path beside the array commands.
inline constexpr std::uint8_t SCSI_INQUIRY = 0x12;
inline constexpr std::uint8_t SCSI_READ_PAGE = 0x08;          // environment page read
inline constexpr std::uint8_t VXIS_REPORT_LUNS = 0xC3;        // the host's physical LUNs
inline constexpr std::uint8_t VXIS_CONTROLLER_STATUS = 0xC0;
inline constexpr std::uint8_t VXIS_HOST_PAGE = 0xC0;          // INQUIRY page: wwn, location

}  // namespace tvk
