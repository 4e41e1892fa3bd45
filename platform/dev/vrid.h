// The remote management board's driver interface "/dev/vrid": its requests, the 16-byte
// argument record of the packet requests, the header every board packet begins with, the
// board commands and the status block. Every word is little-endian. The record keeps 0 in
// its two address slots; the request packet travels beside it under slot 0 and the reply
// buffer under slot 8 (docs/devices.md).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvk {

// Requests.
inline constexpr unsigned long QMB_SENDPKT = 0x5A00;   // one command packet and its reply
inline constexpr unsigned long QMB_GETPKT = 0x5A01;    // wait for a pass-through packet
inline constexpr unsigned long QMB_RESET = 0x5A02;     // no argument
inline constexpr unsigned long QMB_SHUTDOWN = 0x5A03;  // no argument, or a record
inline constexpr unsigned long QMB_GETSMIF = 0x5A04;   // 12-byte reply
inline constexpr unsigned long QMB_SETSMIF = 0x5A05;   // 4-byte request
inline constexpr unsigned long QMB_DRVINFO = 0x5A08;   // 316-byte reply

// The argument record.
inline constexpr std::size_t QMB_ARG_SIZE = 16;
inline constexpr std::uint32_t QMB_ARG_REQUEST = 0;       // address slot of the request
inline constexpr std::size_t QMB_ARG_REQUEST_LENGTH = 4;  // u16
inline constexpr std::uint32_t QMB_ARG_REPLY = 8;         // address slot of the reply buffer
inline constexpr std::size_t QMB_ARG_REPLY_LENGTH = 12;   // u16

// The packet header: a request is at least its first 8 bytes, a reply its 12.
inline constexpr std::size_t QMB_HDR_LENGTH = 0;    // u16, the whole packet
inline constexpr std::size_t QMB_HDR_SEQUENCE = 2;  // u16
inline constexpr std::size_t QMB_HDR_COMMAND = 4;   // u16: command code, or a reply's type
inline constexpr std::size_t QMB_HDR_STATUS = 8;    // u32 of a reply, 0 success
inline constexpr std::size_t QMB_REQUEST_HEADER = 8;
inline constexpr std::size_t QMB_REPLY_HEADER = 12;
inline constexpr std::uint16_t QMB_ERROR_REPLY = 0xFFFF;
// A reply's type is its command code with this bit; 0x8034 with status 62 is the board's
// "done" for the NIC statistics.
inline constexpr std::uint16_t QMB_REPLY_BIT = 0x8000;

// Interface flags and generation (QMB_GETSMIF: words 0 and 2 of the reply).
inline constexpr std::size_t QMB_SMIF_SIZE = 12;
inline constexpr std::size_t QMB_SMIF_FLAGS = 0;
inline constexpr std::size_t QMB_SMIF_GENERATION = 8;
inline constexpr std::uint32_t QMB_SMIF_FIRST = 0x10000;
inline constexpr std::uint32_t QMB_SMIF_SECOND = 0x20000;

// The driver record (QMB_DRVINFO): texts and the date word (year << 9 | month << 5 | day).
inline constexpr std::size_t QMB_DRVINFO_SIZE = 316;
inline constexpr std::size_t QMB_DRV_NAME = 0;
inline constexpr std::size_t QMB_DRV_VERSION = 50;
inline constexpr std::size_t QMB_DRV_DATE = 56;
inline constexpr std::size_t QMB_DRV_PURPOSE = 60;

// Board commands (QMB_SENDPKT).
inline constexpr std::uint16_t QMB_CMD_STATUS = 2;        // read the status block
inline constexpr std::uint16_t QMB_CMD_PARAMETERS = 3;    // write the parameter block
inline constexpr std::uint16_t QMB_CMD_SERVER_INFO = 4;   // read the server information
inline constexpr std::uint16_t QMB_CMD_SET_SERVER = 5;    // write it back
inline constexpr std::uint16_t QMB_CMD_COMM_FIRST = 6;    // communication parameters, gen 1
inline constexpr std::uint16_t QMB_CMD_TRAP = 14;         // a trap packet of the SMUX daemon
inline constexpr std::uint16_t QMB_CMD_COMM_SECOND = 55;  // communication parameters, gen 2

// Block lengths by generation (index 0 first, 1 second).
inline constexpr std::size_t QMB_STATUS_SIZE[2] = {60, 100};
inline constexpr std::size_t QMB_SERVER_INFO_SIZE[2] = {362, 386};

// The status block (reply of command 2), offsets from the reply's start.
inline constexpr std::size_t QMB_ST_FLAGS = 12;         // u16
inline constexpr std::size_t QMB_ST_KEPT14 = 14;        // u16
inline constexpr std::size_t QMB_ST_ROM_REVISION = 16;  // u16: major high byte, minor low
inline constexpr std::size_t QMB_ST_ROM_DATE = 18;      // u32 packed time
inline constexpr std::size_t QMB_ST_SELF_TEST = 22;     // u32
inline constexpr std::size_t QMB_ST_CLOCK = 26;         // u32
inline constexpr std::size_t QMB_ST_HARDWARE = 30;      // u32
inline constexpr std::size_t QMB_ST_SERIAL = 34;        // 20 bytes
inline constexpr std::size_t QMB_SERIAL_SIZE = 20;
inline constexpr std::size_t QMB_ST_BATTERY = 54;       // u16
inline constexpr std::size_t QMB_ST_KEPT56 = 56;        // u32
inline constexpr std::size_t QMB_ST_KEPT60 = 60;        // u32, second generation on
inline constexpr std::size_t QMB_ST_MASK = 64;          // u32
inline constexpr std::size_t QMB_ST_MODEL_A = 68;       // u8
inline constexpr std::size_t QMB_ST_MODEL_B = 69;       // u8
inline constexpr std::size_t QMB_ST_KEPT70 = 70;        // 30 bytes
inline constexpr std::size_t QMB_KEPT70_SIZE = 30;

// Status flags.
inline constexpr std::uint16_t QMB_FLAG_BATTERY = 0x0001;
inline constexpr std::uint16_t QMB_FLAG_ALERTS = 0x0002;
inline constexpr std::uint16_t QMB_FLAG_PENDING = 0x0004;
inline constexpr std::uint16_t QMB_FLAG_VIDEO = 0x0008;
inline constexpr std::uint16_t QMB_FLAG_SESSION = 0x0010;
inline constexpr std::uint16_t QMB_FLAG_KEYBOARD = 0x0020;
inline constexpr std::uint16_t QMB_FLAG_BAD_LOGIN = 0x0040;  // latched by the board
inline constexpr std::uint16_t QMB_FLAG_MOUSE = 0x0080;
inline constexpr std::uint16_t QMB_FLAG_CLEAR_LOG = 0x0200;  // written only

// The parameter write block (request of command 3), its own offsets.
inline constexpr std::size_t QMB_PB_FLAGS = 12;         // u16
inline constexpr std::size_t QMB_PB_KEPT14 = 14;        // u16
inline constexpr std::size_t QMB_PB_ROM_REVISION = 16;  // u8, the revision's low byte
inline constexpr std::size_t QMB_PB_ROM_DATE = 17;      // u32
inline constexpr std::size_t QMB_PB_SELF_TEST = 21;     // u32
inline constexpr std::size_t QMB_PB_TIME = 26;          // u32 packed time, 0: clock unchanged
inline constexpr std::size_t QMB_PB_HARDWARE = 30;      // u32
inline constexpr std::size_t QMB_PB_SERIAL = 33;        // 20 bytes
inline constexpr std::size_t QMB_PB_BATTERY = 54;       // u16
inline constexpr std::size_t QMB_PB_KEPT56 = 56;        // u32
inline constexpr std::size_t QMB_PB_KEPT60 = 60;        // u32, second generation on
inline constexpr std::size_t QMB_PB_MASK = 64;          // u32
inline constexpr std::size_t QMB_PB_MODEL_A = 68;       // u8
inline constexpr std::size_t QMB_PB_KEPT70 = 69;        // 30 bytes

// The server information block (commands 4 and 5): the system identifier field.
inline constexpr std::size_t QMB_SI_SYSTEM_ID = 62;
inline constexpr std::size_t QMB_SYSTEM_ID_SIZE = 15;

// The board's packed time: bits 0-5 seconds, 6-11 minutes, 12-16 hour, 17-21 day of the
// month, 22-25 month (1 to 12), 26-31 the year's offset from a base the reader knows.
struct qmb_time {
  unsigned year_offset, month, day, hour, minute, second;
};

constexpr std::uint32_t qmb_pack_time(const qmb_time& t) {
  return (t.second & 0x3Fu) | (t.minute & 0x3Fu) << 6 | (t.hour & 0x1Fu) << 12 |
         (t.day & 0x1Fu) << 17 | (t.month & 0xFu) << 22 | (t.year_offset & 0x3Fu) << 26;
}

constexpr qmb_time qmb_unpack_time(std::uint32_t w) {
  return {.year_offset = w >> 26, .month = w >> 22 & 0xFu, .day = w >> 17 & 0x1Fu,
          .hour = w >> 12 & 0x1Fu, .minute = w >> 6 & 0x3Fu, .second = w & 0x3Fu};
}

}  // namespace tvk
