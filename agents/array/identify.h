// Identification of the selected controller, once per controller and pass: its slot, its
// ID_CTLR reply and board, its redundant pair, its logical drives and drive maps, and the
// per-drive data the drive classes read.
#pragma once

#include "agents/array/command.h"

// Identifies the controller at the driver index of the selected controller's device
// (current.family, fd and device set by the caller). first_full is set on the agent's
// first cycles only: it takes a new unconfigured-drive map for the controller. On the
// discovery pass the identification ends after the controller parameters. 0, or -1 after
// its message when the controller cannot be used in this pass.
int identify_controller(int driver_index, int first_full);

// The slot index the controller at the family's driver index had at its last successful
// identification; -1 when it was never identified.
int identified_slot(array_family family, int driver_index);

// Steps of the identification, on the selected controller.
void reset_drive_buffers();
void alloc_drive_buffers();
void collect_drive_data();

// Forgets the kept maps and slots of every controller.
void reset_identification();
