// The physical adapter rows "nic/ifphys.N", N the interface number: a 706-byte data area
// that is also the record the adapters' management drivers fill in, created with its
// defaults and the adapter's resources, and the port pass over the rows.
#pragma once

#include <cstdint>

#include "agentlib/registry.h"
#include "platform/dev/mdi.h"

// Offsets of the data area (little-endian 32-bit values unless said).
namespace phys {
inline constexpr int INDEX = 0;
inline constexpr int IF_NUMBER = 4;
inline constexpr int ROLE = 68;
inline constexpr int MAC = 72;  // 6 bytes
inline constexpr int SLOT = 78;
inline constexpr int IO_ADDR = 82;
inline constexpr int IRQ = 86;
inline constexpr int DMA = 90;
inline constexpr int MEM_ADDR = 94;
inline constexpr int PORT = 98;
inline constexpr int DUPLEX = 102;
inline constexpr int CONDITION = 106;
inline constexpr int STATE = 110;
inline constexpr int STATUS = 114;
inline constexpr int STATS_VALID = 118;
inline constexpr int COUNTERS = 122;  // 15 counters
inline constexpr int GOOD_RECEIVES = COUNTERS + 4;
inline constexpr int HW_LOCATION = 182;  // 256-byte text
inline constexpr int PART_NUMBER = 438;  // 256-byte text
inline constexpr int SPEED = 694;
inline constexpr int IN_OCTETS = 698;
inline constexpr int OUT_OCTETS = 702;
inline constexpr int SIZE = 706;
inline constexpr int COUNTER_COUNT = 15;
inline constexpr int TEXT_SIZE = 256;
inline constexpr int ATTRIBUTES = 35;
}  // namespace phys

// The data area is the driver's record: both keep every value at the same place.
static_assert(phys::SIZE == tvk::mdi_record706.size && phys::MAC == tvk::mdi_record706.mac);
static_assert(phys::SLOT == tvk::mdi_record706.slot && phys::IO_ADDR == tvk::mdi_record706.io);
static_assert(phys::IRQ == tvk::mdi_record706.irq && phys::DMA == tvk::mdi_record706.dma);
static_assert(phys::MEM_ADDR == tvk::mdi_record706.memory && phys::PORT == tvk::mdi_record706.port);
static_assert(phys::DUPLEX == tvk::mdi_record706.duplex && phys::CONDITION == tvk::mdi_record706.condition);
static_assert(phys::STATUS == tvk::mdi_record706.status && phys::STATS_VALID == tvk::mdi_record706.stats_valid);
static_assert(phys::COUNTERS == tvk::mdi_record706.counters && phys::HW_LOCATION == tvk::mdi_record706.location);
static_assert(phys::PART_NUMBER == tvk::mdi_record706.part && phys::SPEED == tvk::mdi_record706.speed_bits);
static_assert(phys::IN_OCTETS == tvk::mdi_record706.in_octets && phys::OUT_OCTETS == tvk::mdi_record706.out_octets);
static_assert(phys::COUNTERS + 4 * phys::COUNTER_COUNT == phys::HW_LOCATION);
static_assert(phys::PART_NUMBER + phys::TEXT_SIZE == phys::SPEED && phys::OUT_OCTETS + 4 == phys::SIZE);

// Role types of a new row: 2 primary (also a stand-alone adapter), 3 standby.
inline constexpr int PHYS_ROLE_PRIMARY = 2;
inline constexpr int PHYS_ROLE_STANDBY = 3;

// Creates, fills and writes the row of the slot: defaults, the resources the driver kind
// gives, the driver's record, then the STREAMS query when no I/O address is known yet.
// 0, or -1 when the object cannot be created (TVK6005).
int create_phys_row(int slot, int role_type);

// The row "nic/ifphys.N", or NULL.
OBJECT_T* phys_row(int n);

// Opens the adapter's own device "/dev/NAME" read-write and closes it; the failure is
// logged (TVK6004). 0 or -1.
int check_adapter_device(int slot);

// The STREAMS query of the adapter's device: when it answers with an interrupt, the I/O and
// memory addresses, interrupt and slot of the reply go into the row. 0 when it did.
int streams_query(const char* name, OBJECT_T* row);

// Ports of multi-port boards: of the first 10 rows, two on one slot (not -1) whose I/O
// addresses are both non-zero are port 1 (the lower address; the earlier row when equal)
// and port 2; every collected row is written.
void number_ports();

// The port pass on collected {slot, port, I/O address} entries, in row order.
struct port_entry {
  int32_t slot;
  int32_t port;
  int32_t io;
};
void assign_ports(port_entry* entries, int count);
