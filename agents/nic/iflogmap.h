// The logical interfaces "nic/iflogmap.N" (a single adapter, a failover team or the
// loopback, numbered by the interface number of its primary adapter), their conditions from
// their members', and the overall condition "nic/ifmapall".
#pragma once

#include <cstdint>
#include <string>

#include "agentlib/registry.h"
#include "agents/nic/drivernic.h"

namespace logmap {
inline constexpr int INDEX = 0;
inline constexpr int IF_NUMBER = 4;        // 16 bytes, served as 4
inline constexpr int DESCRIPTION = 20;     // 256-byte text
inline constexpr int GROUP_TYPE = 276;
inline constexpr int ADAPTER_COUNT = 280;
inline constexpr int ADAPTER_OK_COUNT = 284;
inline constexpr int PHYSICAL_ADAPTERS = 288;  // 16 member bytes
inline constexpr int MAC = 304;            // 6 bytes
inline constexpr int SWITCHOVER_MODE = 310;
inline constexpr int CONDITION = 314;
inline constexpr int STATUS = 318;
inline constexpr int HW_LOCATION = 322;    // 256-byte text
inline constexpr int SPEED = 578;
inline constexpr int SIZE = 582;
inline constexpr int ATTRIBUTES = 13;
inline constexpr int PHYSICAL_ADAPTERS_ITEM = 6;
}  // namespace logmap
static_assert(logmap::PHYSICAL_ADAPTERS + NIC_MEMBERS == logmap::MAC && logmap::SPEED + 4 == logmap::SIZE);

// Group types.
inline constexpr int GROUP_LOOPBACK = 1;
inline constexpr int GROUP_SINGLE = 2;
inline constexpr int GROUP_TEAM = 4;

// The row "nic/iflogmap.N", or NULL.
OBJECT_T* logical_row(int n);

// A primary adapter's row: a single adapter with itself as its member, its speed asked of
// its device; nothing when it exists. 0, or -1 when it cannot be created (TVK6005).
int create_logical_row(int n);
// Member 0 of iflogmap.N becomes N, its MAC address that of ifphys.N; the row is written.
// Nothing when either row is missing.
void link_logical_row(int n);
// Adds the standby adapter to its sibling's row, which becomes a failover team. 1, or 0
// when that row does not exist (yet).
int join_team(const std::string& standby, const std::string& sibling);
// The loopback's row: no members, condition and status 1. 0 or -1 as create_logical_row.
int create_loopback_row(int n);

// The member adapters' member numbers of a row, in entry order (0 = free).
const uint8_t* logical_members(const OBJECT_T* row);

// The condition and status of a logical interface from its first member's condition c1 and,
// in a team, its second's c2.
struct logical_result {
  int32_t condition;
  int32_t status;
};
logical_result logical_condition(int32_t c1, bool team, int32_t c2);

// Computes the condition and status of iflogmap.L from its members' rows, keeps them in the
// adapter table's record L and writes the row; nothing when a member row is missing.
void evaluate_logical(int l);

// The overall condition of the logical records: 2; a team of status 3 or 4 makes it 3, a
// single interface of status 3 or any of status 5 makes it 4 and ends the walk.
int32_t overall_condition_of(const std::array<logical_record, NIC_LOGICAL>& records);
// Computes and writes "nic/ifmapall" (created when missing). 0, or -1 when it cannot be
// created (TVK6005).
int evaluate_overall();
