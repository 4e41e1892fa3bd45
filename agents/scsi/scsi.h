// The SCSI agent's pass counters, shared by the collection cycle that keeps them and the
// units whose traps restart its masked steps.
#pragma once

// Polls ended so far.
extern int pass_counter;
// Polls since the last trap: every trap sets it to -1, so that the next poll counts as
// tick 0 and runs every masked step. A step masked by m runs when (tick AND m) is 0.
extern int tick_counter;
// Set until the first poll ends.
extern bool first_pass;
// Option -d: hex dumps of tape and library replies.
extern bool scsi_debug;

inline constexpr int MASK_CONTROLLERS = 0xFF;
inline constexpr int MASK_INVENTORY = 1;

inline bool masked_step_due(int mask) { return (tick_counter & mask) == 0; }
// A trap was raised: the next poll runs every masked step.
inline void note_trap() { tick_counter = -1; }

// Registry conditions.
inline constexpr int CONDITION_OTHER = 1;
inline constexpr int CONDITION_OK = 2;
inline constexpr int CONDITION_DEGRADED = 3;
inline constexpr int CONDITION_FAILED = 4;

// A condition v folded into the roll-up c: other turns ok into other, degraded turns
// anything but failed into degraded, failed wins; other values change nothing.
constexpr int fold_condition(int c, int v) {
  if (v == CONDITION_OTHER && c == CONDITION_OK) return CONDITION_OTHER;
  if (v == CONDITION_DEGRADED && c != CONDITION_FAILED) return CONDITION_DEGRADED;
  if (v == CONDITION_FAILED) return CONDITION_FAILED;
  return c;
}
