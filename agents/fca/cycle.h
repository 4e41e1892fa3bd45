// The agent's collection cycle: the model built at start and rebuilt after an event or a
// configuration change, refreshed, turned into traps and registry objects; objects of
// components that went are deleted, and trap files are aged out.
#pragma once

#include <string>
#include <vector>

#include "agents/fca/model.h"
#include "agents/fca/traps.h"

inline constexpr int FCA_AGEING_CYCLES = 100;   // cycles between two ageings of trap files
inline constexpr int FCA_REMEMBERED_TRAPS = 100;

struct fca_cycle {
  FcaList model;
  bool first = true;
  bool connection_lost = false;
  int ageing = 0;                       // cycles that reached the ageing
  std::vector<std::string> trap_files;  // listed at the last ageing, full names
  fca_trap_state traps;
};

// One cycle: 0, or -1 when a step failed (it has logged why).
int CreateFcaLists(fca_cycle* cycle);

// The ageing step of a cycle in the directory: every FCA_AGEING_CYCLES + 1 calls the trap
// files listed last time are removed, "trap.0" is made, and the trap files there now are
// listed for the next time.
void fca_age_trap_files(fca_cycle* cycle, const char* directory);

// Frees the model and forgets the cycle's state.
void fca_cycle_reset(fca_cycle* cycle);
