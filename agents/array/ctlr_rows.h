// The controller class: the controller row qra/ctlr and the controller performance row
// qra/ctlrpf of the selected controller, its condition rolled up from its boxes, logical
// drives, accelerator and spares, the controller status (3033) and role (3016) traps, and
// the list of the controllers whose rows were made, which the tape classes walk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agentlib/registry.h"
#include "agents/array/command.h"

// A controller whose row was made, in creation order.
struct controller_context {
  std::string name;        // "qra/ctlr.S"
  uint8_t id_ctlr[512];    // its ID_CTLR reply when the row was made
  OBJECT_T* row;
  bool done;               // for the tape classes
  int fd;                  // the family's device
  int driver_index;
  int32_t unset;           // left to the tape classes
  array_family family;     // the family's transport for its tapes
};
extern std::vector<controller_context> controller_contexts;

// The controller row of the selected controller: made on a non-zero pass, refreshed on 0.
// 0, or -1 after its message (a row missing or not made, a trap object not made: the rest
// of the refresh waits for the next pass).
int update_controller(int pass);
// The controller performance row: made on a non-zero pass, refreshed on 0. 0 or -1.
int update_ctlr_perf(int pass);

// The controller condition of the selected controller (steps of the controller refresh)
// from its board status: its boxes, logical drives, accelerator and spares, and the tape
// flags for slot index 0.
int controller_condition_of(int board_status);

// Forgets the list (a fresh start).
void reset_controller_rows();
