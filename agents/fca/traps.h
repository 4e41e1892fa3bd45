// Status changes of the model's components as traps: each check compares a component's
// status with the one it had at the last check, raises the trap of a change that matters
// with a trap file of its variables, and remembers the new status.
#pragma once

#include <cstdint>

#include "agents/fca/model.h"

// What the checks keep between cycles: the counters behind the array trap files' names
// and whether the physical drives were checked once.
struct fca_trap_state {
  std::uint16_t controller = 0;
  std::uint16_t accelerator = 0;  // shared by the three accelerator trap files
  std::uint16_t logical = 0;
  std::uint16_t spare = 0;
  std::uint16_t physical = 0;
  bool physical_checked = false;
};

// Every check, in order: controllers, accelerators, logical drives, physical drives,
// spares, the storage systems' environment, backplanes. A trap file that cannot be made
// ends its check for this cycle, leaving the rest for the next.
void fca_trap_checks(FcaList* list, fca_trap_state* state);

// The firing rules: whether a status going from old (0 before the first check) to now
// raises the trap of its kind.
bool fca_fires_from_bad(std::uint8_t old, std::uint8_t now, std::uint8_t first_bad);
bool fca_fires_physical(std::uint8_t old, std::uint8_t now, bool checked_before);
bool fca_fires_backplane(std::uint8_t old, std::uint8_t now);
bool fca_fires_on_entering(std::uint8_t old, std::uint8_t now, std::uint8_t state);

// The status texts of the traps.
const char* fca_controller_status_text(std::uint8_t status);
const char* fca_accelerator_status_text(std::uint8_t status);
const char* fca_logical_status_text(std::uint8_t status);
const char* fca_physical_status_text(std::uint8_t status);
enum class fca_backplane_item : std::uint8_t { fan, temperature, power };
const char* fca_backplane_status_text(fca_backplane_item item, std::uint8_t status);
