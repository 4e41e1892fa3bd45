// The spare status table and the spares' rebuild progress.
#include "agents/array/spares.h"

#include <cstdint>
#include <cstdio>

#include "agentlib/log.h"
#include "agents/array/controller.h"
#include "agents/array/drives.h"

namespace {

// Remembers the last status recorded for each slot, logical drive and spare, and derives a spare's
// rebuild percentage from the slot tables. find scans the used front of the one shared table, so
// record_spare_status overwrites a match before it would append, and no key appears twice. Entries
// go away only when clear_spare_status empties the table.
struct spare_status {
  int32_t slot;
  int32_t logical;
  int32_t spare;
  int32_t status;
};

spare_status table[SPARE_STATUS_ENTRIES];
int count = 0;

spare_status* find(int slot, int logical, int spare) {
  for (int i = 0; i < count; ++i)
    if (table[i].slot == slot && table[i].logical == logical && table[i].spare == spare)
      return &table[i];
  return nullptr;
}

}  // namespace

int record_spare_status(int slot, int logical, int spare, int status) {
  spare_status* e = find(slot, logical, spare);
  if (e == nullptr) {
    // Only a new key can hit this limit; known entries are still updated when the table is full.
    if (count >= SPARE_STATUS_ENTRIES) {
      write_log(stderr, "Spare status table full: slot %d logic drive id %d spare id %d \n", slot,
                logical, spare);
      return -1;
    }
    e = &table[count++];
    *e = {.slot = slot, .logical = logical, .spare = spare, .status = 0};
  }
  e->status = status;
  return 0;
}

int GetSpareStatus(int slot, int logical, int spare) {
  if (const spare_status* e = find(slot, logical, spare)) return e->status;
  write_log(stderr, "GetSpareStatus Error: slot %d logic drive id %d spare id %d \n", slot,
            logical, spare);
  return -1;
}

int spare_rebuild_percent(int slot, int n) {
  if (slot < 0 || slot >= ARRAY_SLOTS || n < 0) return -1;
  // The id is reduced to its bit within a 16-bit map word: on SAS n = 18 becomes bit 2 and matches
  // the word 0x0004. A word with two bits set matches no drive.
  int bit = n;
  switch (addressing_scheme()) {
    case drive_scheme::sas:
      bit = n % 16;
      break;
    case drive_scheme::big_map:
      if (current.drives_per_bus <= 0) return -1;
      bit = n % current.drives_per_bus;
      break;
    case drive_scheme::small_map:
      break;
  }
  if (bit >= 16) return -1;
  const slot_tables& s = slot_view(slot);
  int best = -1;
  for (int l = 0; l < ARRAY_LOGICAL_DRIVES; ++l)
    if (s.spare_word[l] == (1u << bit) && s.percent_rebuild[l] > best) best = s.percent_rebuild[l];
  return best;
}

void clear_spare_status() { count = 0; }
