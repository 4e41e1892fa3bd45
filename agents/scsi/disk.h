// Disks and targets. INCOMPLETE (target inventory, negotiation values, hard-drive
// inventory and status, their rows and trap 5017): this unit holds the spin-up time table
// so far, which the start reads.
#pragma once

#include <cstdint>

// Reads the ROM variable "SPINUPTIME" (9-byte entries); a failed read leaves it empty.
void read_spinup_table();
// The spin-up time of the first entry for the adapter's base address (its low 16 bits)
// and target that is in use; -1 when none.
int spinup_time(std::uint32_t base_address, int target);
// Forgets the table (tests start afresh).
void disk_reset();
