// The network interface agent's adapter table: the adapters the platform's tools list,
// their interface numbers and failover teams, and the order in which the physical and
// logical rows are made from them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int NIC_SLOTS = 15;    // interface numbers 0 to 14 have a slot
inline constexpr int NIC_LOGICAL = 10;  // logical rows 0 to 9 are polled
inline constexpr int NIC_MEMBERS = 16;  // member entries of a logical row

// The condition and status of a logical row as last evaluated, and whether it is a team.
struct logical_record {
  int32_t condition = 2;
  int32_t status = 2;
  bool team = false;
};

// A member adapter's values just before its refresh in the poll.
struct member_record {
  int32_t condition = 2;
  int32_t state = 2;
  int32_t status = 2;
};

struct adapter_table {
  std::string device_list;                      // "netinfo" names and "lo0 ", blank after each
  int name_count = 0;
  std::array<std::string, NIC_SLOTS> adapter_name;  // "" for no adapter
  std::array<int, NIC_SLOTS> driver_kind;           // -1 unknown
  std::array<int, NIC_SLOTS> primary_answer;        // is_primary: 0, 1, 255; -1 not asked
  std::array<int, NIC_SLOTS> failover_partner;      // the sibling's slot, -1 none
  std::array<logical_record, NIC_LOGICAL> logical;
  std::array<member_record, NIC_MEMBERS> member;
};

extern adapter_table nic_table;

// Resets the table and builds it and its rows afresh (the init flag set meanwhile); always 0.
int build_adapter_tables();

// The interface number whose adapter name is the name (the last such), or -1.
int adapter_slot(std::string_view name);

// The key a device name is looked up by: the name without its first '_'.
std::string interface_key(std::string_view name);
// Whether an ifDescr value (as getone prints it, newline and all) names the key's
// interface: it begins with the key, and no letter or digit follows ("net1" is not
// "net10"). Linux names its loopback "lo", which the key "lo0" matches too.
bool descr_matches(std::string_view descr, std::string_view key);

// The MIB-II interface number of a device from the local SNMP daemon's interface table
// (rows 1 to 14); -1 when none matches, the SNMP daemon does not answer, or "/dev/ip" does
// not give its interface configuration.
int interface_number(std::string_view name);
