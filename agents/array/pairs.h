// Redundant controller pairs: two controllers that share their drives, one active and one
// standby. Both report under the lower slot index of the pair; the standby member gets no
// per-drive commands.
#pragma once

#include <cstdint>

struct pair_entry {
  uint8_t active;             // slot index of the active member
  uint8_t active_status;      // its board status and condition (the controller class)
  uint8_t active_condition;
  uint8_t standby;
  uint8_t standby_status;
  uint8_t standby_condition;
  uint8_t reported_a;         // the pair's slots as SENSE_RED_CNTL_PARM reports them
  uint8_t reported_b;
};

inline constexpr int PAIR_ENTRIES = 7;
extern pair_entry pair_table[PAIR_ENTRIES];
// Entries whose reported slots are both known in this pass; the poll cycle sets it to 0 at
// the start of every pass.
extern int pair_count;

// Empties the table (the first pass).
void clear_pairs();

// Records the controller of slot index slot, active or standby, in the pair whose
// controllers SENSE_RED_CNTL_PARM reports as slots a and b. The slot index to use from now
// on (the member the pair entry names), or -1 when the table has no room (logged).
int record_pair(int slot, uint8_t a, uint8_t b, bool active);

// Queries over the counted entries.
bool is_standby(int slot);
bool is_active_or_single(int slot);
// The other member's slot index, 0 when the slot is in no pair.
int partner_slot(int slot);
// Index of the first entry holding the slot, -1 when none.
int pair_index(int slot);
// The smaller slot index of the pair holding the slot (both members known), else the slot:
// the controller index every object of the controller takes.
int pair_lower_slot(int slot);

// Returns when the multipath I/O package, which redundant pairs need, is installed ("pkginfo
// -l mpio" names it "Multipath"); otherwise logs why and ends the agent through the
// runtime's orderly end (its clean-up, then the deregistration).
void check_multipath_package();
