// The network adapters' STREAMS devices: the management (MDI) devices "/dev/mdi/NAME" and
// the adapters' own devices "/dev/ADAPTER", and the IP device "/dev/ip". Requests reach
// them as STREAMS I_STR ioctls: a 16-byte block {command, timeout, length, data} whose data
// buffer travels beside it (slot 12); the driver writes the reply into it and its length
// back into the block. Record layouts below; the values come from the adapter model of
// platform/net (docs/nic-agent.md).
#pragma once

#include <cstdint>

namespace tvk {

inline constexpr unsigned long I_STR = 0x5308;

// The I_STR block.
inline constexpr int STRIOCTL_SIZE = 16;
inline constexpr int STRIOCTL_CMD = 0;
inline constexpr int STRIOCTL_TIMEOUT = 4;
inline constexpr int STRIOCTL_LENGTH = 8;   // in: the buffer's size; out: the reply's
inline constexpr int STRIOCTL_DATA = 12;    // the data buffer's slot

// Commands of the adapters' drivers.
inline constexpr std::uint32_t MDI_GET_RECORD = 0x434e460b;    // 706- or 634-byte record
inline constexpr std::uint32_t MDI_GET_SHORT = 0x4345540b;     // 60-byte record
inline constexpr std::uint32_t MDI_GET_RESOURCES = 0x43455408; // 16-byte resources
// Command of "/dev/ip": the interface configuration, MDI_IFREQ_SIZE bytes per interface.
inline constexpr std::uint32_t IP_GET_IFCONF = 0x8912;         // SIOCGIFCONF

// Where a record holds each value: a byte offset, or -1 where it holds none. Values are
// 32-bit little-endian; texts NUL-padded (16 bytes for the names, 256 for the others); the
// MAC address 6 bytes. A resource nothing gives reads -1, or 0 in a record with none_is_zero.
struct mdi_layout {
  int size;          // bytes of the record
  int size_word;     // the record's own size
  int driver;        // driver name
  int name;          // interface name
  int mac;
  int slot;
  int io;
  int irq;
  int dma;
  int memory;
  int port;
  int duplex;        // 1 unknown, 2 half, 3 full
  int condition;     // 2 link, 4 connectivity lost
  int status;
  int stats_valid;   // 1 the counters are valid, 2 not
  int counters;      // the 15 counters in their order
  int location;      // hardware location text
  int part;          // spare part number text
  int speed_bits;    // speed in bits per second
  int speed_mb;      // speed in Mb/s
  int in_octets;
  int out_octets;
  bool none_is_zero;
};

// The 706-byte record (MDI_GET_RECORD). The index (0), interface number (4), role (68) and
// state (110) are the agent's own: the driver writes 0 there.
inline constexpr mdi_layout mdi_record706{
    .size = 706, .size_word = -1, .driver = 8, .name = 24, .mac = 72, .slot = 78, .io = 82,
    .irq = 86, .dma = 90, .memory = 94, .port = 98, .duplex = 102, .condition = 106,
    .status = 114, .stats_valid = 118, .counters = 122, .location = 182, .part = 438,
    .speed_bits = 694, .speed_mb = -1, .in_octets = 698, .out_octets = 702, .none_is_zero = false};
static_assert(mdi_record706.counters + 15 * 4 == mdi_record706.location &&
              mdi_record706.out_octets + 4 == mdi_record706.size);

// The 634-byte record of the older drivers (MDI_GET_RECORD with a 634-byte buffer).
inline constexpr mdi_layout mdi_record634{
    .size = 634, .size_word = 0, .driver = -1, .name = -1, .mac = 4, .slot = 14, .io = 18,
    .irq = 22, .dma = 26, .memory = 30, .port = 34, .duplex = 38, .condition = 42,
    .status = 50, .stats_valid = 54, .counters = 58, .location = 118, .part = 374,
    .speed_bits = -1, .speed_mb = 46, .in_octets = -1, .out_octets = -1, .none_is_zero = false};
static_assert(mdi_record634.counters + 15 * 4 == mdi_record634.location &&
              mdi_record634.part + 256 <= mdi_record634.size);

// The 60-byte record (MDI_GET_SHORT).
inline constexpr mdi_layout mdi_record60{
    .size = 60, .size_word = 0, .driver = -1, .name = -1, .mac = 40, .slot = 4, .io = 8,
    .irq = 12, .dma = 16, .memory = 20, .port = 24, .duplex = 28, .condition = 32,
    .status = 36, .stats_valid = -1, .counters = -1, .location = -1, .part = -1,
    .speed_bits = -1, .speed_mb = -1, .in_octets = -1, .out_octets = -1, .none_is_zero = false};
static_assert(mdi_record60.mac + 6 <= mdi_record60.size);

// The resources (MDI_GET_RESOURCES): 0 where the driver has no value.
inline constexpr mdi_layout mdi_resources{
    .size = 16, .size_word = -1, .driver = -1, .name = -1, .mac = -1, .slot = 12, .io = 0,
    .irq = 8, .dma = -1, .memory = 4, .port = -1, .duplex = -1, .condition = -1, .status = -1,
    .stats_valid = -1, .counters = -1, .location = -1, .part = -1, .speed_bits = -1,
    .speed_mb = -1, .in_octets = -1, .out_octets = -1, .none_is_zero = true};

// One interface of IP_GET_IFCONF: its name (16 bytes NUL-padded), then its address as a
// sockaddr_in (family 2 and port 0 as 16-bit little-endian words, the address in network
// order, 8 zero bytes). A reply that fills the whole buffer may have been cut: ask again
// with a larger one.
inline constexpr int MDI_IFREQ_SIZE = 32;

}  // namespace tvk
