// Fault-tolerant fans through the management processor: the fan reads of both of its
// interfaces (commands 353 and 356, or 352 on the older one), the grouping into rings of
// partners, the rows and the traps.
#include "agents/health/redundant_fan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agents/health/devices.h"
#include "agents/health/event_log.h"
#include "agents/health/health.h"
#include "agents/health/passthru.h"
#include "agents/health/report.h"
#include "platform/dev/le.h"

namespace {

// Reads each fan over whichever interface answers for it, writes its row, and raises traps by
// comparing it with the state kept for that fan. The older interface reports condition and partner
// directly. The newer one reports only group membership and failure, so after all fans are read a
// second pass works out conditions and partners and the rows are written again. Grouping and traps
// need a complete set of fans, so a poll cut short reaches neither.
enum command : int {
  CMD_COUNT = 351,
  CMD_OLD_FAN = 352,
  CMD_KIND = 353,
  CMD_STATUS = 356,
};

constexpr int PRESENT = 3;
constexpr int ABSENT = 2;
constexpr int REDUNDANT = 3;
// Trap state is kept for the first fans only; their rows and groups are not bounded.
constexpr int watched_fans = 20;
constexpr int row_size = 40;

// Ten 4-byte numbers, 40 bytes in all, in the order in which the record is copied into the row.
constexpr health_attribute row_attributes[] = {
    {.name = "tvkHeFltTolFanChassis", .type = SIGNED, .size = 4, .offset = 0},
    {.name = "tvkHeFltTolFanIndex", .type = SIGNED, .size = 4, .offset = 4},
    {.name = "tvkHeFltTolFanLocale", .type = SIGNED, .size = 4, .offset = 8},
    {.name = "tvkHeFltTolFanPresent", .type = SIGNED, .size = 4, .offset = 12},
    {.name = "tvkHeFltTolFanType", .type = SIGNED, .size = 4, .offset = 16},
    {.name = "tvkHeFltTolFanSpeed", .type = SIGNED, .size = 4, .offset = 20},
    {.name = "tvkHeFltTolFanRedundant", .type = SIGNED, .size = 4, .offset = 24},
    {.name = "tvkHeFltTolFanRedundantPartner", .type = SIGNED, .size = 4, .offset = 28},
    {.name = "tvkHeFltTolFanCondition", .type = SIGNED, .size = 4, .offset = 32},
    {.name = "tvkHeFltTolFanHotPlug", .type = SIGNED, .size = 4, .offset = 36},
};

// The row pointer stays null until the fan's row has been written; raise_traps skips such a fan.
struct watched_fan {
  int last_condition = CONDITION_OK;
  int last_present = PRESENT;
  bool lost = false;
  OBJECT_T* row = nullptr;
};

// The groups are indexed by fan index, in step with the records of a poll, and outlive the poll.
struct fan_state {
  bool first = true;
  bool newer = false;  // once any fan answered on the newer interface
  int first_failed = 0;
  watched_fan watched[watched_fans];
  std::vector<fan_group_entry> groups;
};

fan_state fans;

// Codes 1 and 2 become 2 and 3; every other code becomes 1.
int speed_of(int code) { return code == 1 ? 2 : code == 2 ? 3 : 1; }

// Grows the list when the index is beyond its end and never shrinks it. Growing can move the
// entries, so a reference returned earlier must not be kept across another call.
fan_group_entry& group_entry(int fan_index) {
  if (fans.groups.size() <= static_cast<std::size_t>(fan_index))
    fans.groups.resize(static_cast<std::size_t>(fan_index) + 1);
  return fans.groups[static_cast<std::size_t>(fan_index)];
}

// Expects the reply of command 353 that the caller has already fetched. The condition is not set
// here; group_fans derives it from the failure flag stored in the group entry.
int read_newer(redundant_fan_record* r, const std::uint8_t* kind, int i) {
  *r = redundant_fan_record{};
  r->index = i + 1;
  // Bytes 3 and 5 tell whether the bytes after them hold a value; if not, the record keeps its
  // default.
  if (kind[3] != 0) r->type = kind[4] == 1 ? 2 : 3;
  if (kind[5] != 0) r->speed = speed_of(kind[6]);
  r->hot_plug = (tvk::le_get16(kind + 1) & 0x04u) != 0 ? 3 : 2;
  std::uint8_t status[13];
  if (vdt_request(CMD_STATUS, status, sizeof status, i) != 0) return -1;
  if (status[0] != 0) {
    unsigned word = tvk::le_get16(status + 1);
    unsigned group = tvk::le_get16(status + 9);
    r->locale = mp_locale(tvk::le_get16(status + 7));
    r->present = (word & 0x01u) != 0 ? PRESENT : ABSENT;
    r->redundant = (word & 0x04u) != 0 ? REDUNDANT : 2;
    fan_group_entry& g = group_entry(i);
    g.member = (group & 0x01u) != 0;
    // Bit 0 is membership, bits 1 to 5 the number of fans needed and bits 6 to 10 the group: 0x45
    // means a member of group 1, which needs 2.
    g.needed = static_cast<int>((group >> 1) & 0x1Fu);
    g.group = static_cast<int>((group >> 6) & 0x1Fu);
    g.failed = (word & 0x02u) != 0;
    // An absent or failed fan gets speed 1, whatever the first reply said.
    if (r->present != PRESENT || g.failed) r->speed = 1;
  }
  // Stays set until forget_redundant_fans and switches the whole poll, not just this fan, to the
  // grouped evaluation.
  fans.newer = true;
  return 0;
}

// The record is reset only after the request succeeds, so a failure leaves it unchanged.
int read_older(redundant_fan_record* r, int i) {
  std::uint8_t reply[47];
  if (vdt_request(CMD_OLD_FAN, reply, sizeof reply, i) != 0) return -1;
  *r = redundant_fan_record{};
  r->index = i + 1;
  r->present = reply[0] != 0 ? PRESENT : ABSENT;
  // 255 means no locale and becomes 1; other values are shifted by 3, so 0 becomes 3.
  r->locale = reply[10] == 255 ? 1 : reply[10] + 3;
  r->type = reply[43] == 1 ? 2 : 3;
  r->speed = speed_of(reply[44]);
  r->redundant = r->present != PRESENT ? 1 : reply[45] != 0 ? REDUNDANT : 2;
  r->partner = reply[46];
  r->condition = severity_condition(reply[5]);
  // For an absent fan these override the values just decoded from the reply.
  if (r->present != PRESENT) {
    r->speed = 1;
    r->type = 1;
    r->condition = 1;
  }
  return 0;
}

// Lost redundancy concerns more than one fan, so 6037 carries the chassis alone; the other traps
// add the fan's index.
void fan_trap(OBJECT_T* row, int trap, const char* text) {
  const int indices[] = {0, 1};
  send_trap(row, indices, trap == 6037 ? 1 : 2, text, trap);
}

// Called once per fan after reading and, on the newer interface, again after grouping.
OBJECT_T* write_row(const redundant_fan_record& r) {
  char name[32];
  std::snprintf(name, sizeof name, "redundantfan.%d.%d", r.chassis, r.index);
  OBJECT_T* row = health_row(name, row_size, row_attributes);
  if (row == nullptr) return nullptr;
  std::memcpy(object_data(row), &r, sizeof r);
  log_data(row);
  // Relies on the index starting at 1, as both read functions set it.
  if (r.index <= watched_fans) fans.watched[r.index - 1].row = row;
  return row;
}

// Whether fan i has lost its redundancy; the older interface leaves the flag alone (-1)
// when the partner is no fan of this poll.
int redundancy_lost(const std::vector<redundant_fan_record>& all, int i) {
  const redundant_fan_record& r = all[static_cast<std::size_t>(i)];
  if (fans.newer) {
    // The entry exists because the poll extends the list to the fan count beforehand. Only the
    // first fan of a group carries the lost flag, so a group raises one trap and not one per fan.
    const fan_group_entry& g = fans.groups[static_cast<std::size_t>(i)];
    return g.member && g.lost ? 1 : 0;
  }
  int p = r.partner;
  // Partner numbers count from 1, so 0 is rejected here as well as numbers beyond the last fan.
  if (p < 1 || p > static_cast<int>(all.size())) return -1;
  // Redundancy is lost when this fan is absent or worse than OK while its partner is still
  // present.
  bool troubled = r.present == ABSENT || r.condition > CONDITION_OK;
  return troubled && all[static_cast<std::size_t>(p - 1)].present == PRESENT ? 1 : 0;
}

// Each comparison stores the new value after sending, so a state that persists raises its trap
// once.
void raise_traps(const std::vector<redundant_fan_record>& all) {
  int watched = std::min(static_cast<int>(all.size()), watched_fans);
  for (int i = 0; i < watched; ++i) {
    watched_fan& w = fans.watched[i];
    const redundant_fan_record& r = all[static_cast<std::size_t>(i)];
    if (w.row == nullptr) continue;
    if (r.present != w.last_present) {
      if (r.present == PRESENT) fan_trap(w.row, 6038, "The redundant fan was inserted.\n");
      if (r.present == ABSENT) fan_trap(w.row, 6039, "The redundant fan was removed.\n");
      w.last_present = r.present;
    }
    // A return to OK is silent but remembered, which lets the next failure raise its trap.
    if (r.condition != w.last_condition) {
      if (r.condition == CONDITION_FAILED) fan_trap(w.row, 6036, "The redundant fan has failed.\n");
      if (r.condition == CONDITION_DEGRADED) fan_trap(w.row, 6035, "The redundant fan has degraded.\n");
      w.last_condition = r.condition;
    }
    int lost = redundancy_lost(all, i);
    if (lost == 1 && !w.lost) fan_trap(w.row, 6037, "The redundant fan has lost redundancy.\n");
    // Storing a cleared flag arms the trap again for the next loss; -1 keeps the earlier one.
    if (lost >= 0) w.lost = lost == 1;
  }
}

}  // namespace

int redundant_fan_count() { return vdt_count(CMD_COUNT, 4); }

int probe_redundant_fans() { return vdt_fd >= 0 && redundant_fan_count() >= 0 ? 0 : -1; }

// Byte 0 of the reply to command 353 decides for each fan which interface is used. If that request
// itself fails, the older command is not tried.
int read_redundant_fan(redundant_fan_record* record, int fan_index) {
  std::uint8_t kind[11];
  if (vdt_request(CMD_KIND, kind, sizeof kind, fan_index) != 0) return -1;
  return kind[0] != 0 ? read_newer(record, kind, fan_index) : read_older(record, fan_index);
}

// Fans outside any group are settled first; then each group id is handled in turn until no member
// is left. Only fans with both a record and an entry are considered.
void group_fans(std::vector<redundant_fan_record>& all, std::vector<fan_group_entry>& groups,
                int* first_failed) {
  int n = static_cast<int>(std::min(all.size(), groups.size()));
  int remaining = n;
  for (int i = 0; i < n; ++i) {
    const fan_group_entry& g = groups[static_cast<std::size_t>(i)];
    if (g.member) continue;
    redundant_fan_record& r = all[static_cast<std::size_t>(i)];
    // An absent fan keeps the condition it was read with.
    if (r.present == PRESENT) r.condition = g.failed ? CONDITION_FAILED : CONDITION_OK;
    --remaining;
  }
  for (int id = 0; remaining > 0 && id < 255; ++id) {
    int first = -1, previous = -1, last_failed = -1, working = 0;
    for (int i = 0; i < n; ++i) {
      fan_group_entry& g = groups[static_cast<std::size_t>(i)];
      if (!g.member || g.group != id) continue;
      redundant_fan_record& r = all[static_cast<std::size_t>(i)];
      g.lost = false;
      // Links the members into a ring: each new one becomes the partner of the one before and
      // points back to the first. Members at indexes 0, 2 and 3 get partners 3, 4 and 1; a lone
      // member is its own partner.
      if (first < 0)
        first = i;
      else
        all[static_cast<std::size_t>(previous)].partner = i + 1;
      r.partner = first + 1;
      previous = i;
      if (r.present == PRESENT && g.failed) {
        r.condition = CONDITION_DEGRADED;
        last_failed = i;
        if (*first_failed == 0) *first_failed = i;
        if (i != *first_failed) r.condition = CONDITION_FAILED;
      } else if (r.present == PRESENT) {
        r.condition = CONDITION_OK;
        ++working;
      }
      --remaining;
    }
    if (first < 0) continue;
    // With no working fan left in the group, the last failed one is marked failed, not just
    // degraded.
    if (last_failed >= 0 && working == 0)
      all[static_cast<std::size_t>(last_failed)].condition = CONDITION_FAILED;
    // In a group of three that needs 2, one fan may fail; with only one still working the
    // redundancy is lost.
    if (working < groups[static_cast<std::size_t>(first)].needed)
      groups[static_cast<std::size_t>(first)].lost = true;
  }
}

int poll_redundant_fans() {
  int count = redundant_fan_count();
  // A failed count or missing data is not an error for the caller, and nothing is changed.
  if (count < 0) return 0;
  std::vector<redundant_fan_record> all(static_cast<std::size_t>(count));
  if (fans.first)
    for (auto& w : fans.watched) w = watched_fan{};
  for (int i = 0; i < count; ++i) {
    // A fan that does not answer drops the rest of this poll, its grouping and its traps.
    if (read_redundant_fan(&all[static_cast<std::size_t>(i)], i) != 0) return 0;
    // Writing the row at once gives each fan that answered its row even if a later one ends the
    // poll.
    if (write_row(all[static_cast<std::size_t>(i)]) == nullptr) return -1;
  }
  if (fans.newer && count > 0) {
    // Makes sure every fan has an entry, since a fan without status data does not create one.
    group_entry(count - 1);
    group_fans(all, fans.groups, &fans.first_failed);
    for (const auto& r : all)
      if (write_row(r) == nullptr) return -1;
  }
  int watched = std::min(count, watched_fans);
  if (fans.first) {
    // A fan's state at the first poll raises nothing.
    for (int i = 0; i < watched; ++i) {
      const redundant_fan_record& r = all[static_cast<std::size_t>(i)];
      watched_fan& w = fans.watched[i];
      w.last_present = r.present;
      w.last_condition = r.condition;
      // A fan that is not redundant starts as already lost, so it raises 6037 only after a poll
      // has found the flag clear.
      w.lost = r.redundant != REDUNDANT;
    }
  }
  raise_traps(all);
  // Reached only by a complete poll, so after one that was cut short the next again sets the
  // baseline.
  fans.first = false;
  return 0;
}

// Drops the groups and the stored row pointers as well; the row objects themselves are not
// deleted.
void forget_redundant_fans() { fans = fan_state{}; }
