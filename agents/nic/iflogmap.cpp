// The logical interface rows, failover teams and the overall condition.
#include "agents/nic/iflogmap.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agentlib/log.h"
#include "agents/nic/ifphys.h"
#include "agents/nic/netcmd.h"
#include "agents/nic/nic.h"

namespace {

// Keeps one logical row for each usable interface and derives its health from the physical rows of
// its members. A row starts as a single adapter or the loopback, and join_team turns a single one
// into a failover team when a standby adapter arrives. Later evaluate_logical reads the members'
// conditions, stores the result in the row and in nic_table.logical, and evaluate_overall
// condenses those records into one value. It reads the records and not the rows, so
// evaluate_logical has to run first for fresh results.
constexpr const char* family = "iflogmap";
constexpr const char* overall_name = "nic/ifmapall";

// The position in this table is also the item index: the description is reached as item 2 and the
// member list as PHYSICAL_ADAPTERS_ITEM, 6. An attribute inserted before them shifts both.
constexpr std::array<nic_attribute, logmap::ATTRIBUTES> attributes{{
    {.name = "tvkNicIfLogMapIndex", .offset = logmap::INDEX, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfLogMapIfNumber", .offset = logmap::IF_NUMBER, .size = 16, .type = RAW, .len = 4},
    {.name = "tvkNicIfLogMapDescription", .offset = logmap::DESCRIPTION, .size = 256, .type = STRING},
    {.name = "tvkNicIfLogMapGroupType", .offset = logmap::GROUP_TYPE, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfLogMapAdapterCount", .offset = logmap::ADAPTER_COUNT, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfLogMapAdapterOKCount", .offset = logmap::ADAPTER_OK_COUNT, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfLogMapPhysicalAdapters", .offset = logmap::PHYSICAL_ADAPTERS, .size = NIC_MEMBERS, .type = RAW,
     .len = 1},
    {.name = "tvkNicIfLogMapMACAddress", .offset = logmap::MAC, .size = 6, .type = RAW},
    {.name = "tvkNicIfLogMapSwitchoverMode", .offset = logmap::SWITCHOVER_MODE, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfLogMapCondition", .offset = logmap::CONDITION, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfLogMapStatus", .offset = logmap::STATUS, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfLogMapHwLocation", .offset = logmap::HW_LOCATION, .size = 1, .type = STRING},
    {.name = "tvkNicIfLogMapSpeed", .offset = logmap::SPEED, .size = 4, .type = UNSIGNED},
}};

constexpr nic_attribute overall_attribute[] = {
    {.name = "tvkNicIfLogMapOverallCondition", .offset = 0, .size = 4, .type = SIGNED},
};

uint8_t* members(OBJECT_T* row) { return reinterpret_cast<uint8_t*>(object_data(row)) + logmap::PHYSICAL_ADAPTERS; }

// Changes only how many of the 16 member bytes are served; the bytes themselves stay as they are.
void set_member_count(OBJECT_T* row, int count) {
  object_items(row)[logmap::PHYSICAL_ADAPTERS_ITEM].len = static_cast<int16_t>(count);
}

// A new zeroed row N in the list; NULL after the message when it cannot be made.
OBJECT_T* new_row(int n) {
  std::string path = nic_row_path(family, n);
  OBJECT_T* row = create_object(&object_list, next_object_id(), path.c_str(), 1, logmap::SIZE, logmap::ATTRIBUTES);
  if (row == nullptr) {
    write_log(stderr, "%s: do_init failure, following find_obj  failure: %s\n\t (TVK6005)\n", prog_name,
              path.c_str());
    return nullptr;
  }
  define_nic_items(row, attributes, nic_refuse_set);
  data_set(row, logmap::INDEX, n);
  // Only the first of the four served bytes is set. The others stay zero, which suffices for slot
  // numbers up to 14. Callers fill in the rest and then write the row.
  object_data(row)[logmap::IF_NUMBER] = static_cast<char>(n);
  data_set(row, logmap::SWITCHOVER_MODE, 2);
  return row;
}

std::size_t at(int slot) { return static_cast<std::size_t>(slot); }

}  // namespace

OBJECT_T* logical_row(int n) { return nic_row(family, n); }

const uint8_t* logical_members(const OBJECT_T* row) {
  // The data area begins right after the last item, so this must point to the same bytes as
  // members() does for a writable row.
  return reinterpret_cast<const uint8_t*>(object_items(row) + row->item_count) + logmap::PHYSICAL_ADAPTERS;
}

// The adapter's name must already be in nic_table, because the speed is asked by name. CONDITION
// stays 0 here until evaluate_logical sets it.
int create_logical_row(int n) {
  if (logical_row(n) != nullptr) return 0;
  OBJECT_T* row = new_row(n);
  if (row == nullptr) return -1;
  data_set(row, logmap::GROUP_TYPE, GROUP_SINGLE);
  data_set(row, logmap::ADAPTER_COUNT, 1);
  data_set(row, logmap::ADAPTER_OK_COUNT, 1);
  members(row)[0] = static_cast<uint8_t>(n);
  data_set(row, logmap::STATUS, 2);
  data_set(row, logmap::SPEED, static_cast<int32_t>(link_speed(nic_table.adapter_name[at(n)])));
  log_data(row);
  return 0;
}

int create_loopback_row(int n) {
  if (logical_row(n) != nullptr) return 0;
  OBJECT_T* row = new_row(n);
  if (row == nullptr) return -1;
  item_set_text(&object_items(row)[2], "LoopBack");
  data_set(row, logmap::GROUP_TYPE, GROUP_LOOPBACK);
  // The attribute table gives the member list a length of 1, so a row without members has to set 0
  // itself. Condition and status are fixed here as there is no member to derive them from.
  set_member_count(row, 0);
  data_set(row, logmap::CONDITION, 1);
  data_set(row, logmap::STATUS, 1);
  log_data(row);
  return 0;
}

void link_logical_row(int n) {
  OBJECT_T* row = logical_row(n);
  OBJECT_T* adapter = phys_row(n);
  if (row == nullptr || adapter == nullptr) return;
  members(row)[0] = static_cast<uint8_t>(n);
  std::memcpy(object_data(row) + logmap::MAC, object_data(adapter) + phys::MAC, 6);
  log_data(row);
}

int join_team(const std::string& standby, const std::string& sibling) {
  int s = adapter_slot(sibling);
  OBJECT_T* row = s >= 0 ? logical_row(s) : nullptr;
  if (row == nullptr) return 0;
  int count = data_get(row, logmap::ADAPTER_COUNT);
  uint8_t* entries = members(row);
  // The standby takes the first free entry. With primary 2 and standby 3 the list goes from {2} to
  // {2, 3} and the count from 1 to 2. The order matters, since evaluate_logical takes entry 0 as
  // the first member and entry 1 as the second.
  for (int i = 0; i < NIC_MEMBERS; ++i)
    if (entries[i] == 0) {
      entries[i] = static_cast<uint8_t>(adapter_slot(standby));
      break;
    }
  item_set_text(&object_items(row)[2], "FailOver");
  data_set(row, logmap::GROUP_TYPE, GROUP_TEAM);
  // The count doubles as the served length of the member list, so it may not exceed the field's 16
  // bytes.
  count = std::min(count + 1, NIC_MEMBERS);
  data_set(row, logmap::ADAPTER_COUNT, count);
  data_set(row, logmap::ADAPTER_OK_COUNT, data_get(row, logmap::ADAPTER_OK_COUNT) + 1);
  data_set(row, logmap::SWITCHOVER_MODE, 4);
  data_set(row, logmap::STATUS, 2);
  data_set(row, logmap::SPEED, static_cast<int32_t>(link_speed(nic_table.adapter_name[at(s)])));
  set_member_count(row, count);
  log_data(row);
  return 1;
}

// The first member decides, and c2 counts only in a team. A lost first member gives {4, 3} when
// single, {3, 3} when the second has condition 2, and {4, 5} when both are lost. A first member of
// condition 2 with a lost second gives {3, 4}.
logical_result logical_condition(int32_t c1, bool team, int32_t c2) {
  bool c2_lost = c2 == 3 || c2 == 4;
  if (c1 == 1) return {1, 1};
  if (c1 == 2) return team && c2_lost ? logical_result{3, 4} : logical_result{2, 2};
  if (c1 == 3 || c1 == 4) {
    if (!team) return {4, 3};
    if (c2 == 2) return {3, 3};
    if (c2_lost) return {4, 5};
    return {4, 3};
  }
  return {2, 2};
}

void evaluate_logical(int l) {
  OBJECT_T* row = logical_row(l);
  if (row == nullptr) return;
  const uint8_t* entries = logical_members(row);
  OBJECT_T* first = phys_row(entries[0]);
  if (first == nullptr) return;
  bool team = data_get(row, logmap::ADAPTER_COUNT) >= 2;
  OBJECT_T* second = nullptr;
  // Returning before the first data_set leaves the previous condition and status in both the row
  // and the record. Only the first two members are looked at, however many the team has.
  if (team && (second = phys_row(entries[1])) == nullptr) return;
  logical_result r = logical_condition(data_get(first, phys::CONDITION), team,
                                       team ? data_get(second, phys::CONDITION) : 0);
  data_set(row, logmap::CONDITION, r.condition);
  data_set(row, logmap::STATUS, r.status);
  // Rows 10 to 14 can exist but have no record, so they get their own condition without counting
  // in the overall one.
  if (l >= 0 && l < NIC_LOGICAL) nic_table.logical[at(l)] = {.condition = r.condition, .status = r.status, .team = team};
  log_data(row);
}

int32_t overall_condition_of(const std::array<logical_record, NIC_LOGICAL>& records) {
  int32_t overall = 2;
  for (const logical_record& r : records) {
    // The walk goes by status, not condition. A team of status 4 sets 3 and the walk continues; a
    // single interface of status 3 after it still returns 4. Records that were never evaluated
    // hold status 2 and change nothing.
    if (r.status == 5 || (!r.team && r.status == 3)) return 4;
    if (r.team && (r.status == 3 || r.status == 4)) overall = 3;
  }
  return overall;
}

int evaluate_overall() {
  OBJECT_T* overall = find_object(&object_list, 0, overall_name);
  if (overall == nullptr) {
    std::string path = std::string(nic_directory()) + "/ifmapall";
    overall = create_object(&object_list, next_object_id(), path.c_str(), 0, 4, 1);
    if (overall == nullptr) {
      write_log(stderr, "%s: do_init failure, following find_obj failure: %s\nt (TVK6005)\n", prog_name,
                path.c_str());
      return -1;
    }
    define_nic_items(overall, overall_attribute, nic_refuse_set);
  }
  data_set(overall, 0, overall_condition_of(nic_table.logical));
  log_data(overall);
  return 0;
}
