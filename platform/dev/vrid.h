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
inline constexpr std::uint16_t QMB_CMD_EVENTS = 15;       // event-log entries
inline constexpr std::uint16_t QMB_CMD_NIC_CONFIG = 50;   // network configuration
inline constexpr std::uint16_t QMB_CMD_NIC_STATS = 52;    // network statistics
inline constexpr std::uint16_t QMB_CMD_PCMCIA = 54;       // PCMCIA card information
inline constexpr std::uint16_t QMB_CMD_COMM_SECOND = 55;  // communication parameters, gen 2
inline constexpr std::uint16_t QMB_CMD_DNS = 61;          // DNS settings
inline constexpr std::uint16_t QMB_PASS_REPLY = 0x800D;   // the relay's answer to a pass-through packet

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

// Communication parameters, first generation (command 6, 366 bytes): per port a type, a
// line word and texts of 42 bytes; the shared flags after them.
inline constexpr std::size_t QMB_COMM1_SIZE = 366;
inline constexpr std::size_t QMB_C1_TYPE[2] = {12, 142};
inline constexpr std::size_t QMB_C1_LINE[2] = {14, 144};
inline constexpr std::size_t QMB_C1_RESET[2] = {16, 146};
inline constexpr std::size_t QMB_C1_INIT[2] = {58, 188};
inline constexpr std::size_t QMB_C1_PREFIX[2] = {100, 230};
inline constexpr std::size_t QMB_C1_PORT_INIT = 272;  // port 2 only
inline constexpr std::size_t QMB_C1_DIALIN = 316;     // u16 flags
inline constexpr std::size_t QMB_C1_TRAPS = 318;      // u16, bit 0
inline constexpr std::size_t QMB_C1_PAGES = 320;      // u16, bit 0
inline constexpr std::size_t QMB_C1_PAGER = 322;      // u16 pager line word
inline constexpr std::size_t QMB_COMM_TEXT = 42;

// Communication parameters, second generation (command 55, 268 bytes).
inline constexpr std::size_t QMB_COMM2_SIZE = 268;
inline constexpr std::size_t QMB_C2_TYPE = 12;
inline constexpr std::size_t QMB_C2_LINE = 14;
inline constexpr std::size_t QMB_C2_RESET = 16;
inline constexpr std::size_t QMB_C2_INIT = 58;
inline constexpr std::size_t QMB_C2_PREFIX = 120;
inline constexpr std::size_t QMB_C2_PORT_INIT = 162;
inline constexpr std::size_t QMB_C2_DIALBACK = 206;  // u16, bit 1
inline constexpr std::size_t QMB_C2_PAGER = 208;     // u16 pager line word

// PCMCIA card information (command 54): the slot and the card model.
inline constexpr std::size_t QMB_PCMCIA_SIZE = 104;
inline constexpr std::size_t QMB_PC_SLOT = 12;   // u16
inline constexpr std::size_t QMB_PC_MODEL = 20;  // text, at most 80 characters
inline constexpr std::size_t QMB_PC_MODEL_SIZE = 80;

// Event log (command 15): the request asks for a number of entries; the reply holds the
// log's total and the entries, 108 bytes each.
inline constexpr std::size_t QMB_EVENT_REQUEST = 14;
inline constexpr std::size_t QMB_EV_ASKED = 12;      // u16 of the request
inline constexpr std::size_t QMB_EV_TOTAL = 12;      // u16 of the reply
inline constexpr std::size_t QMB_EV_ENTRIES = 16;
inline constexpr std::size_t QMB_EV_ENTRY_SIZE = 108;  // u32 number, u32 packed time, text
inline constexpr std::size_t QMB_EV_TEXT = 8;          // in the entry
inline constexpr std::size_t QMB_EV_TEXT_SIZE = 100;
inline constexpr std::size_t QMB_EV_MAX_ENTRIES = 606;  // what a 16-bit reply length holds

// Network configuration (command 50), statistics (52) and DNS settings (61).
inline constexpr std::size_t QMB_NIC_CONFIG_SIZE = 276;
inline constexpr std::size_t QMB_NC_FLAGS = 16;      // bit 0 enabled, bit 1 DHCP
inline constexpr std::size_t QMB_NC_CONDITION = 23;  // u8
inline constexpr std::size_t QMB_NC_MTU = 24;        // u16
inline constexpr std::size_t QMB_NC_MAC = 26;        // 6 bytes
inline constexpr std::size_t QMB_NC_IP = 32;         // u32
inline constexpr std::size_t QMB_NC_MASK = 36;       // u32
inline constexpr std::size_t QMB_NC_GATEWAY = 40;    // u32
inline constexpr std::size_t QMB_NC_HOST = 48;       // text up to the model
inline constexpr std::size_t QMB_NC_MODEL = 98;      // text
inline constexpr std::size_t QMB_NIC_STATS_SIZE = 156;
inline constexpr std::size_t QMB_NS_SPEED = 12;      // u32
inline constexpr std::size_t QMB_NS_DUPLEX = 19;     // u8
inline constexpr std::size_t QMB_NS_COUNTERS[14] = {44,  52,  56,  60,  64,  68,  72,
                                                    100, 108, 112, 116, 120, 124, 128};
inline constexpr std::size_t QMB_DNS_SIZE = 348;
inline constexpr std::size_t QMB_DNS_FLAGS = 12;     // bit 0 DHCP
inline constexpr std::size_t QMB_DNS_DOMAIN = 92;    // text

// Pass-through packets (QMB_GETPKT): length and id, the SNMP message from offset 8; the
// answer (QMB_SENDPKT of type QMB_PASS_REPLY): status at 8, the datagram from 12.
inline constexpr std::size_t QMB_PASS_MAX = 4096;
inline constexpr std::size_t QMB_PASS_MESSAGE = 8;
inline constexpr std::size_t QMB_PASS_ANSWER = 12;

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
