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

// The 706-byte record (all values 32-bit little-endian unless said).
inline constexpr int MDI_RECORD_SIZE = 706;
namespace mdi706 {
inline constexpr int index = 0;        // 0: the driver does not know it
inline constexpr int if_number = 4;    // 0
inline constexpr int driver = 8;       // driver name, 16 bytes NUL-padded
inline constexpr int name = 24;        // interface name, 16 bytes NUL-padded
inline constexpr int role = 68;        // 0
inline constexpr int mac = 72;         // 6 bytes
inline constexpr int slot = 78;
inline constexpr int io = 82;
inline constexpr int irq = 86;
inline constexpr int dma = 90;
inline constexpr int memory = 94;
inline constexpr int port = 98;
inline constexpr int duplex = 102;
inline constexpr int condition = 106;
inline constexpr int state = 110;      // 0
inline constexpr int status = 114;
inline constexpr int stats_valid = 118;  // 1 counters valid, 2 not
inline constexpr int counters = 122;   // 15 counters
inline constexpr int location = 182;   // 256-byte text
inline constexpr int part = 438;       // 256-byte text
inline constexpr int speed = 694;      // bits per second
inline constexpr int in_octets = 698;
inline constexpr int out_octets = 702;
}  // namespace mdi706
static_assert(mdi706::counters + 15 * 4 == 182 && mdi706::out_octets + 4 == MDI_RECORD_SIZE);

// The 634-byte record of the older drivers (MDI_GET_RECORD with a 634-byte buffer).
inline constexpr int MDI_RECORD634_SIZE = 634;
namespace mdi634 {
inline constexpr int size = 0;         // 634
inline constexpr int mac = 4;          // 6 bytes
inline constexpr int slot = 14;
inline constexpr int io = 18;
inline constexpr int irq = 22;
inline constexpr int dma = 26;
inline constexpr int memory = 30;
inline constexpr int port = 34;
inline constexpr int duplex = 38;
inline constexpr int condition = 42;
inline constexpr int speed = 46;       // Mb/s
inline constexpr int status = 50;
inline constexpr int stats_valid = 54;
inline constexpr int counters = 58;    // 15 counters
inline constexpr int location = 118;   // 256-byte text
inline constexpr int part = 374;       // 256-byte text
}  // namespace mdi634
static_assert(mdi634::counters + 15 * 4 == mdi634::location && mdi634::part + 256 <= MDI_RECORD634_SIZE);

// The 60-byte record (MDI_GET_SHORT).
inline constexpr int MDI_RECORD60_SIZE = 60;
namespace mdi60 {
inline constexpr int size = 0;         // 60
inline constexpr int slot = 4;
inline constexpr int io = 8;
inline constexpr int irq = 12;
inline constexpr int dma = 16;
inline constexpr int memory = 20;
inline constexpr int port = 24;
inline constexpr int duplex = 28;
inline constexpr int condition = 32;
inline constexpr int status = 36;
inline constexpr int mac = 40;         // 6 bytes
}  // namespace mdi60

// The resources (MDI_GET_RESOURCES): 0 where the driver has no value.
inline constexpr int MDI_RESOURCES_SIZE = 16;
namespace mdires {
inline constexpr int io = 0;
inline constexpr int memory = 4;
inline constexpr int irq = 8;
inline constexpr int slot = 12;
}  // namespace mdires

// One interface of IP_GET_IFCONF: its name (16 bytes NUL-padded), then its address as a
// sockaddr_in (family 2 and port 0 as 16-bit little-endian words, the address in network
// order, 8 zero bytes). A reply that fills the whole buffer may have been cut: ask again
// with a larger one.
inline constexpr int MDI_IFREQ_SIZE = 32;

}  // namespace tvk
