// A storage system's contents, refreshed once a cycle through an active controller: blink
// sense, logical drive status and rebuild progress, spares and their ranks, available
// spares, physical drives, backplanes, the family 2 environment and blink times.
#pragma once

#include <cstdint>

#include "agents/fca/model.h"

// The whole contents refresh through the path. 0 or the first failure; a failed command
// skips its part and the refresh goes on.
int fca_refresh_contents(FcaHandle* path, FcaBox* box, FcaList* list);

// Logical drive status of every logical drive, with the spares each one's status reply
// describes; fills the storage system's failed drive map and in-use spare map. 0 or the
// first failure.
int fca_refresh_logical_drives(FcaHandle* path, FcaBox* box, FcaList* list);
// Available spares, conditions and blink times of the logical drives, and the storage
// system's logical drive condition.
void fca_logical_conditions(FcaBox* box);

// Percent of a rebuild or expansion with remaining of total blocks to go: 255 when total
// is 0 or below what remains.
std::uint8_t fca_rebuild_percent(std::uint32_t remaining, std::uint32_t total);
// How a spare's status ranks when several logical drives report on it.
int fca_spare_rank(std::uint8_t status);
