// The drive lists of a storage system: logical drives (kept while their configuration
// stamp and data-drive count stay), physical drives (kept while their serial number stays)
// and spares, built through an active controller's path.
#pragma once

#include <cstdint>

#include "agents/fca/model.h"

// Logical drives of the units identify controller (512 bytes) counts; spares gets the union
// of their spare maps. The configured drive map is made anew. 0, or the failure of a
// logical drive configuration read, after which the storage system keeps the records it had.
int build_logical_drives(FcaHandle* path, FcaBox* box, const std::uint8_t* identify, FcaDriveMap* spares);
// Physical drives of the present map and the configured drive map. 0, or the failure of an
// identify physical drive, after which the storage system keeps the records it had.
int build_physical_drives(FcaHandle* path, FcaBox* box, const std::uint8_t* identify);
// One spare record per drive of the map. 0, or -1 when memory ran out (the list is kept).
int build_spares(FcaBox* box, const FcaDriveMap& spares);

void free_logical(FcaLogical* drive);
void free_physical(FcaPhysical* drive);
void free_spare(FcaSpare* spare);

// Fault tolerance of a logical drive configuration's code.
std::uint8_t fca_fault_tolerance(std::uint16_t code);
// Fills a new physical drive record from identify physical drive (1536 bytes) and the
// drive thresholds reply (160 bytes, nullptr when the command failed).
void fca_fill_physical(FcaPhysical* drive, const FcaBox& box, const std::uint8_t* identify,
                       const std::uint8_t* thresholds);
