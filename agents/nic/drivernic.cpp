// The adapter table: discovery from netinfo, the interface table and "/etc/nd", and the
// build order of the rows.
#include "agents/nic/drivernic.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agentlib/community.h"
#include "agents/nic/ifphys.h"
#include "agents/nic/iflogmap.h"
#include "agents/nic/netcmd.h"
#include "agents/nic/nic.h"
#include "platform/dev/dev.h"
#include "platform/dev/mdi.h"
#include "platform/dev/le.h"

// Turns the platform's list of device names into the adapter table and starts the rows built on
// it. build_adapter_tables empties nic_table, files each name under its interface number, and then
// has make_rows create rows slot by slot. Failover partners and ports follow once the names and
// rows are there. The row makers read the same nic_table, so a name must be in its slot before
// that slot's row is made.
adapter_table nic_table;

namespace {

constexpr const char* loopback = "lo0";
constexpr std::size_t ifconf_first = 8 * 64;
constexpr std::size_t ifconf_limit = 64 * 1024;  // a driver that always fills the buffer

// A fresh table holds 0 in its int arrays, which is a valid slot and a valid is_primary answer, so
// the unknown entries need an explicit -1.
void reset_table() {
  nic_table = adapter_table{};
  nic_table.driver_kind.fill(-1);
  nic_table.primary_answer.fill(-1);
  nic_table.failover_partner.fill(-1);
}

// The interface configuration of "/dev/ip", asked again with more room while the reply
// fills the buffer. The agent does not use it; a device that does not give it means no
// interface can be known. 0 or -1 (after the message).
int read_ifconf() {
  int fd = tvk::dev_open("/dev/ip", O_RDONLY);
  if (fd < 0) {
    std::perror("open failed");
    return -1;
  }
  // Failures after the open leave the loop with result set instead of returning, so the descriptor
  // is still closed below.
  int result = 0;
  std::vector<unsigned char> buffer;
  for (std::size_t size = ifconf_first;; size *= 2) {
    try {
      buffer.assign(size, 0);
    } catch (const std::bad_alloc&) {
      std::fputs("VM : Not enough memory\n", stderr);
      result = -1;
      break;
    }
    unsigned char block[tvk::STRIOCTL_SIZE] = {};
    tvk::le_put32(block + tvk::STRIOCTL_CMD, tvk::IP_GET_IFCONF);
    tvk::le_put32(block + tvk::STRIOCTL_LENGTH, static_cast<uint32_t>(size));
    tvk::dev_buffer data{.slot = tvk::STRIOCTL_DATA, .data = buffer.data(), .size = size};
    if (tvk::dev_ioctl(fd, tvk::I_STR, block, sizeof block, {&data, 1}) != 0) {
      std::perror("ioctl SIOCGIFCONF");
      result = -1;
      break;
    }
    // The length field carries the buffer size in and the reply size out. A 512-byte reply in a
    // 512-byte buffer may be cut short, so 1024 is tried next; at 65536 the loop ends even on a
    // full reply.
    if (tvk::le_get32(block + tvk::STRIOCTL_LENGTH) < size || size >= ifconf_limit) break;
  }
  tvk::dev_close(fd);
  return result;
}

// The ifIndex and ifDescr columns of the local SNMP daemon's interface table.
std::string if_column_oid(int column, int row) {
  return "1.3.6.1.2.1.2.2.1." + std::to_string(column) + "." + std::to_string(row);
}

void make_rows(int slot) {
  const std::string& name = nic_table.adapter_name[static_cast<std::size_t>(slot)];
  if (name == loopback) {
    create_loopback_row(slot);
    return;
  }
  int answer = is_primary(name);
  nic_table.primary_answer[static_cast<std::size_t>(slot)] = answer;
  std::string sibling;
  // An ND_NO adapter without a sibling gets no row. join_team needs the sibling's logical row,
  // which on a first build exists only when the sibling has the lower slot.
  if (answer == ND_NO) {
    if (find_sibling(name, &sibling) == 1) {
      create_phys_row(slot, PHYS_ROLE_STANDBY);
      join_team(name, sibling);
    }
  } else if (answer == ND_YES) {
    // Both rows must exist before link_logical_row copies from one to the other. A failed device
    // check leaves them in place.
    create_phys_row(slot, PHYS_ROLE_PRIMARY);
    create_logical_row(slot);
    link_logical_row(slot);
    check_adapter_device(slot);
  }
}

}  // namespace

std::string interface_key(std::string_view name) {
  std::string key(name);
  if (std::size_t at = key.find('_'); at != std::string::npos) key.erase(at, 1);
  return key;
}

bool descr_matches(std::string_view descr, std::string_view key) {
  auto begins = [descr](std::string_view k) {
    // An empty key is refused because every text starts with the empty string.
    if (k.empty() || !descr.starts_with(k)) return false;
    return descr.size() == k.size() || std::isalnum(static_cast<unsigned char>(descr[k.size()])) == 0;
  };
  return begins(key) || (key == loopback && begins("lo"));
}

int interface_number(std::string_view name) {
  std::string key = interface_key(name);
  if (read_ifconf() != 0) return -1;
  char value[512];
  for (int row = 1; row < NIC_SLOTS; ++row) {
    if (snmp_get_text(if_column_oid(2, row).c_str(), value) != 0 || !descr_matches(value, key)) continue;
    // A matching row whose index cannot be read is passed over. The result is the index column's
    // value, not the row counter.
    if (snmp_get_text(if_column_oid(1, row).c_str(), value) != 0) continue;
    return std::atoi(value);
  }
  return -1;
}

int adapter_slot(std::string_view name) {
  int found = -1;
  // Unused slots hold an empty name, so an empty argument must not be compared.
  for (int slot = 0; slot < NIC_SLOTS; ++slot)
    if (!name.empty() && nic_table.adapter_name[static_cast<std::size_t>(slot)] == name) found = slot;
  return found;
}

int build_adapter_tables() {
  int init_flag = nic_init_flag;
  nic_init_flag = 1;
  reset_table();
  nic_table.device_list = device_list();

  // The view points into nic_table.device_list, which must stay unchanged during the walk. With
  // "net0 lo0 " the first cut is at 4 and leaves "lo0 ".
  std::string_view list = nic_table.device_list;
  while (!list.empty()) {
    std::size_t end = list.find(' ');
    std::string_view name = list.substr(0, end);
    list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
    if (name.empty()) continue;
    int n = interface_number(name);
    // When two names give the same number, the later one keeps the slot. Names without a slot are
    // still counted.
    if (n >= 0 && n < NIC_SLOTS) nic_table.adapter_name[static_cast<std::size_t>(n)] = name;
    ++nic_table.name_count;
  }

  for (int slot = 0; slot < NIC_SLOTS; ++slot)
    if (!nic_table.adapter_name[static_cast<std::size_t>(slot)].empty()) make_rows(slot);

  for (int slot = 0; slot < NIC_SLOTS; ++slot) {
    const std::string& name = nic_table.adapter_name[static_cast<std::size_t>(slot)];
    if (name.empty() || name == loopback) continue;
    std::string sibling;
    nic_table.failover_partner[static_cast<std::size_t>(slot)] =
        find_sibling(name, &sibling) == 1 ? adapter_slot(sibling) : -1;
  }

  // Ports are worked out by comparing rows with each other, so this waits until the rows have been
  // made.
  number_ports();
  nic_init_flag = init_flag;
  return 0;
}
