// The physical adapter rows: their attributes over the driver's record, their creation with
// defaults and resources, the adapter device check and the port pass.
#include "agents/nic/ifphys.h"

#include <fcntl.h>

#include <array>
#include <cstring>
#include <string>

#include "agentlib/agent/runtime.h"
#include "agentlib/log.h"
#include "agents/nic/driverdata.h"
#include "agents/nic/drivernic.h"
#include "agents/nic/nic.h"
#include "platform/dev/dev.h"
#include "platform/dev/le.h"

namespace {

// Creates and fills the physical adapter rows and gives ports to adapters that share a board.
// create_phys_row lays down defaults, lets resource_tables replace them, and falls back on
// streams_query while the I/O address is still -1. That -1 is the signal between the steps, so the
// defaults have to come first. number_ports runs after the rows exist, because a port follows from
// comparing the slot and I/O address of two rows.
constexpr const char* family = "ifphys";
// Sizes both local arrays of number_ports and stops its collecting; rows beyond the tenth are
// neither renumbered nor written there.
constexpr int max_collected = 10;

// Every attribute is RD; a set handler refuses every SET. The texts are served up to their
// NUL within the 256 bytes of their field.
constexpr std::array<nic_attribute, phys::ATTRIBUTES> attributes{{
    {.name = "tvkNicIfPhysAdapterIndex", .offset = phys::INDEX, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterIfNumber", .offset = phys::IF_NUMBER, .size = 4, .type = RAW},
    {.name = "tvkNicIfPhysAdapterRole", .offset = phys::ROLE, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterMACAddress", .offset = phys::MAC, .size = 6, .type = RAW},
    {.name = "tvkNicIfPhysAdapterSlot", .offset = phys::SLOT, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterIoAddr", .offset = phys::IO_ADDR, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterIrq", .offset = phys::IRQ, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterDma", .offset = phys::DMA, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterMemAddr", .offset = phys::MEM_ADDR, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterPort", .offset = phys::PORT, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterDuplexState", .offset = phys::DUPLEX, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterCondition", .offset = phys::CONDITION, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterState", .offset = phys::STATE, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterStatus", .offset = phys::STATUS, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterStatsValid", .offset = phys::STATS_VALID, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterGoodTransmits", .offset = phys::COUNTERS + 0, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterGoodReceives", .offset = phys::COUNTERS + 4, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterBadTransmits", .offset = phys::COUNTERS + 8, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterBadReceives", .offset = phys::COUNTERS + 12, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterAlignmentErrors", .offset = phys::COUNTERS + 16, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterFCSErrors", .offset = phys::COUNTERS + 20, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterSingleCollisionFrames", .offset = phys::COUNTERS + 24, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterMultipleCollisionFrames", .offset = phys::COUNTERS + 28, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterDeferredTransmissions", .offset = phys::COUNTERS + 32, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterLateCollisions", .offset = phys::COUNTERS + 36, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterExcessiveCollisions", .offset = phys::COUNTERS + 40, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterInternalMacTransmitErrors", .offset = phys::COUNTERS + 44, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterCarrierSenseErrors", .offset = phys::COUNTERS + 48, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterFrameTooLongs", .offset = phys::COUNTERS + 52, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterInternalMacReceiveErrors", .offset = phys::COUNTERS + 56, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterHwLocation", .offset = phys::HW_LOCATION, .size = phys::TEXT_SIZE, .type = STRING},
    {.name = "tvkNicIfPhysAdapterPartNumber", .offset = phys::PART_NUMBER, .size = phys::TEXT_SIZE, .type = STRING},
    {.name = "tvkNicIfPhysAdapterSpeed", .offset = phys::SPEED, .size = 4, .type = UNSIGNED},
    {.name = "tvkNicIfPhysAdapterInOctets", .offset = phys::IN_OCTETS, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterOutOctets", .offset = phys::OUT_OCTETS, .size = 4, .type = SIGNED},
}};

// Each attribute ends where the next begins, or before it.
constexpr bool attributes_in_order() {
  // Gaps are allowed, overlaps are not: the interface number ends at 8 while the role begins at
  // 68. The last attribute must end exactly at the record's size, 702 + 4 = 706. A wrong offset of
  // this kind stops the build.
  for (std::size_t i = 1; i < attributes.size(); ++i)
    if (attributes[i - 1].offset + attributes[i - 1].size > attributes[i].offset) return false;
  return attributes.back().offset + attributes.back().size == phys::SIZE;
}
static_assert(attributes_in_order());

void set_defaults(OBJECT_T* row, int slot, int role_type) {
  // Clearing comes first, as the values below are laid over it. IRQ and DMA get no other default
  // and stay 0.
  std::memset(object_data(row), 0, phys::SIZE);
  data_set(row, phys::INDEX, slot);
  data_set(row, phys::IF_NUMBER, slot);
  // Here -1 stands for "not known yet", which later steps test before they fill a value in.
  for (int at : {phys::SLOT, phys::IO_ADDR, phys::MEM_ADDR}) data_set(row, at, -1);
  for (int at : {phys::PORT, phys::DUPLEX, phys::CONDITION, phys::STATE, phys::STATUS}) data_set(row, at, 1);
  data_set(row, phys::STATS_VALID, 2);
  data_set(row, phys::ROLE, role_type);
  // This has to follow the loop above, which sets STATE to 1 for either role.
  if (role_type == PHYS_ROLE_STANDBY) data_set(row, phys::STATE, 3);
}

}  // namespace

OBJECT_T* phys_row(int n) { return nic_row(family, n); }

// The slot's name must be in nic_table before the call. Finding no resources is not a failure: the
// row is written with what is known and the result is still 0.
int create_phys_row(int slot, int role_type) {
  std::string path = nic_row_path(family, slot);
  OBJECT_T* row = create_object(&object_list, next_object_id(), path.c_str(), 1, phys::SIZE, phys::ATTRIBUTES);
  if (row == nullptr) {
    write_log(stderr, "%s: do_init failure, following  find_obj failure: %s\n\t (TVK6005)\n", prog_name,
              path.c_str());
    return -1;
  }
  define_nic_items(row, attributes, nic_refuse_set);
  set_defaults(row, slot, role_type);
  const std::string& name = nic_table.adapter_name[static_cast<std::size_t>(slot)];
  resource_tables(slot, row);
  // The query replaces memory address, IRQ and slot along with the I/O address, so it is made only
  // while the I/O address is unknown and does not overwrite resources already found.
  if (data_get(row, phys::IO_ADDR) == -1) streams_query(name.c_str(), row);
  if (data_get(row, phys::IO_ADDR) == -1) write_log(stderr, " Entered sdevice .......\r\n");
  log_data(row);
  return 0;
}

// The open is only a test that the device is reachable; no row is changed, and the outcome shows
// in the log and the return value.
int check_adapter_device(int slot) {
  std::string device = "/dev/" + nic_table.adapter_name[static_cast<std::size_t>(slot)];
  int fd = tvk::dev_open(device.c_str(), O_RDWR);
  if (fd < 0) {
    write_log(stderr, "%s: Couldn't open %s\n\t (TVK6004)\n", prog_name, device.c_str());
    return -1;
  }
  tvk::dev_close(fd);
  return 0;
}

int streams_query(const char* name, OBJECT_T* row) {
  std::string device = std::string("/dev/") + name;
  int fd = tvk::dev_open(device.c_str(), O_RDWR);
  if (fd < 0) return -1;
  // Zeroed so that bytes the driver does not fill read as 0; an unfilled interrupt then counts as
  // no answer below.
  uint8_t reply[tvk::mdi_resources.size] = {};
  uint8_t block[tvk::STRIOCTL_SIZE] = {};
  tvk::le_put32(block + tvk::STRIOCTL_CMD, tvk::MDI_GET_RESOURCES);
  // STREAMS takes this timeout in seconds, so a driver that stays silent holds the caller up for a
  // bounded time.
  tvk::le_put32(block + tvk::STRIOCTL_TIMEOUT, 15);
  tvk::le_put32(block + tvk::STRIOCTL_LENGTH, sizeof reply);
  tvk::dev_buffer data{.slot = tvk::STRIOCTL_DATA, .data = reply, .size = sizeof reply};
  int result = -1;
  // The interrupt at offset 8 is the test of a usable reply. If it is 0, or the request fails, the
  // row keeps all its values and the result is -1. The values are read unsigned and cast, so a
  // slot of 0xFFFFFFFF becomes -1.
  if (tvk::dev_ioctl(fd, tvk::I_STR, block, sizeof block, {&data, 1}) == 0 && tvk::le_get32(reply + 8) != 0) {
    data_set(row, phys::IO_ADDR, static_cast<int32_t>(tvk::le_get32(reply + 0)));
    data_set(row, phys::MEM_ADDR, static_cast<int32_t>(tvk::le_get32(reply + 4)));
    data_set(row, phys::IRQ, static_cast<int32_t>(tvk::le_get32(reply + 8)));
    data_set(row, phys::SLOT, static_cast<int32_t>(tvk::le_get32(reply + 12)));
    result = 0;
  }
  tvk::dev_close(fd);
  return result;
}

// Each pair of entries is compared once. With slot 3 in both and I/O addresses 0x6000 and 0x5000,
// the first entry gets port 2 and the second port 1. An entry that pairs with no other keeps the
// port it came with. Pairs are taken in order, and a later pair overwrites the ports an earlier
// one gave.
void assign_ports(port_entry* entries, int count) {
  for (int i = 0; i < count; ++i)
    for (int j = i + 1; j < count; ++j) {
      port_entry& a = entries[i];
      port_entry& b = entries[j];
      // Testing a.slot for -1 covers both entries, since the next test requires the slots to be
      // equal. Without it, adapters of unknown slot would be taken for one board.
      if (a.slot == -1 || a.slot != b.slot || a.io == 0 || b.io == 0) continue;
      bool a_first = a.io <= b.io;
      a.port = a_first ? 1 : 2;
      b.port = a_first ? 2 : 1;
    }
}

void number_ports() {
  port_entry entries[max_collected];
  OBJECT_T* rows[max_collected];
  int count = 0;
  // Slots without a physical row, such as the loopback's, are skipped and do not use up one of the
  // ten places.
  for (int n = 0; n < NIC_SLOTS && count < max_collected; ++n) {
    OBJECT_T* row = phys_row(n);
    if (row == nullptr) continue;
    rows[count] = row;
    // The current port goes in as the starting value, so the write-back below leaves unpaired rows
    // unchanged. rows and entries share one index, which ties each result to its row.
    entries[count++] = {.slot = data_get(row, phys::SLOT), .port = data_get(row, phys::PORT),
                        .io = data_get(row, phys::IO_ADDR)};
  }
  assign_ports(entries, count);
  for (int i = 0; i < count; ++i) {
    data_set(rows[i], phys::PORT, entries[i].port);
    log_data(rows[i]);
  }
}
