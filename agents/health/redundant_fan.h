// The management processor's fault-tolerant fans: one row health/redundantfan.1.N per fan
// N, from commands 351 to 356 on "/dev/vdt"; the fans of a redundancy group form a ring of
// partners, and traps 6035 to 6039 follow a fan that degrades, fails, loses redundancy, is
// inserted or removed.
#pragma once

#include <cstdint>
#include <vector>

// One fan, in the row's attribute order.
struct redundant_fan_record {
  std::int32_t chassis = 1;
  std::int32_t index = 0;      // fan number, from 1
  std::int32_t locale = 1;     // 1 none given, else the location code + 3 (4: a processor fan)
  std::int32_t present = 1;    // 2 absent, 3 present
  std::int32_t type = 1;
  std::int32_t speed = 1;
  std::int32_t redundant = 1;  // 2 not redundant, 3 redundant
  std::int32_t partner = 0;    // fan number of the partner, 0 for none
  std::int32_t condition = 1;
  std::int32_t hot_plug = 1;
};
static_assert(sizeof(redundant_fan_record) == 40);

// A fan's place in its redundancy group, as the newer interface reports it.
struct fan_group_entry {
  bool member = false;
  int group = 0;
  int needed = 0;   // working fans the group needs
  bool failed = false;
  bool lost = false;  // set on a group's first fan when too few of its fans work
};

// The number of fans (command 351), -1 when the request failed or there are no data.
int redundant_fan_count();

// The start-up probe: 0 when "/dev/vdt" is open and command 351 reports fan data, else -1.
int probe_redundant_fans();

// Fan index i (from 0): 0 filled, -1 a request failed. The newer interface also fills the
// fan's group entry; its condition is left to group_fans.
int read_redundant_fan(redundant_fan_record* record, int fan_index);

// The conditions, partners and lost marks of the newer interface's fans from their groups;
// first_failed is the first fan index ever seen failing (0 until then), kept across polls.
void group_fans(std::vector<redundant_fan_record>& fans, std::vector<fan_group_entry>& groups,
                int* first_failed);

// The collector. 0, or -1 when a row cannot be made.
int poll_redundant_fans();

// Forgets the fan and group tables (a new start begins again).
void forget_redundant_fans();
