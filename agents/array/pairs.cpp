// The redundant pair table and its queries.
#include "agents/array/pairs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "agentlib/agent/runtime.h"
#include "agentlib/command.h"
#include "agentlib/log.h"
#include "platform/root.h"
#include "platform/shell.h"

// Keeps the table of redundant controller pairs and answers questions about a controller's role,
// its partner and the slot its objects are named by. record_pair fills an entry as the members are
// identified, and the queries look only at the first pair_count entries, so a pair is found once
// it has been counted. Slot 0 stands for "not known".
pair_entry pair_table[PAIR_ENTRIES];
int pair_count = 0;

void clear_pairs() {
  std::memset(pair_table, 0, sizeof pair_table);
  pair_count = 0;
}

int record_pair(int slot, uint8_t a, uint8_t b, bool active) {
  pair_entry* e = nullptr;
  for (int i = 0; i < pair_count && e == nullptr; ++i)
    if (pair_table[i].reported_a == a) e = &pair_table[i];
  if (e == nullptr) {
    if (pair_count >= PAIR_ENTRIES) {
      write_log(stderr, "\nRedundant pair table full, slot: %d, pair slots: %d and %d\n", slot,
                a, b);
      return -1;
    }
    // The entry at pair_count is still pending: with a=1 and b=2, the call for slot 1 fills
    // reported_a, the call for slot 2 fills reported_b and counts the entry. Resetting only the
    // count keeps both numbers, so in a later pass the first call counts it at once.
    e = &pair_table[pair_count];
    if (slot == a)
      e->reported_a = a;
    else if (slot == b)
      e->reported_b = b;
    if (e->reported_a != 0 && e->reported_b != 0) ++pair_count;
  }
  if (active) {
    if (slot == a || slot == b) {
      e->active = static_cast<uint8_t>(slot);
      e->standby = slot == a ? b : a;
    } else if (e->standby == a && a != b) {
      // The slot matches neither reported number, so the recorded role decides: if a is the
      // standby, the active caller must be b.
      e->active = b;
      slot = b;
    } else if (e->standby == b && a != b) {
      e->active = a;
      slot = a;
    }
  } else {
    if (slot == a || slot == b) {
      e->standby = static_cast<uint8_t>(slot);
    } else if (e->active == a && a != b) {
      e->standby = b;
      slot = b;
    } else if (e->active == b && a != b) {
      e->standby = a;
      slot = a;
    }
  }
  return slot;
}

bool is_standby(int slot) {
  for (int i = 0; i < pair_count; ++i)
    if (pair_table[i].standby == slot) return true;
  return false;
}

bool is_active_or_single(int slot) { return !is_standby(slot); }

int partner_slot(int slot) {
  for (int i = 0; i < pair_count; ++i) {
    if (pair_table[i].active == slot) return pair_table[i].standby;
    if (pair_table[i].standby == slot) return pair_table[i].active;
  }
  return 0;
}

int pair_index(int slot) {
  for (int i = 0; i < pair_count; ++i)
    if (pair_table[i].active == slot || pair_table[i].standby == slot) return i;
  return -1;
}

int pair_lower_slot(int slot) {
  int i = pair_index(slot);
  // With one role still 0, the minimum would be 0 and not a member's slot.
  if (i < 0 || pair_table[i].active == 0 || pair_table[i].standby == 0) return slot;
  return std::min(pair_table[i].active, pair_table[i].standby);
}

void check_multipath_package() {
  std::string command = tvk::shell_quote(tvk::command_path("pkginfo")) +
                        " -l mpio 2>/dev/null|/usr/bin/grep Multipath";
  char line[80];
  if (run_command(command.c_str(), line, sizeof line) == 0) {
    line[std::strcspn(line, "\n")] = '\0';
    if (std::strstr(line, "Multipath") != nullptr) return;
  }
  write_log(stderr,
            "Multipath I/O package required for redundancy support is not installed. Please do "
            "manual page on qra to see the details.\n");
  exit_handler();
}
