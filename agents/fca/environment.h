// The environment of family 2 storage systems, read as SCSI environment pages: power
// supplies (page 0x84 of targets 1 and 2), the fan (0x83) and the temperature sensors
// (0x85), with their conditions and the storage system's roll-ups.
#pragma once

#include <cstdint>

#include "agents/fca/model.h"

// Reads the three pages through the path: 0 or the first failure (what a failed page
// describes keeps its last values).
int fca_refresh_environment(FcaHandle* path, FcaBox* box);

// The supplies from the pages of targets 1 and 2 (nullptr when a page was not read).
void fca_power_supplies(FcaBox* box, const std::uint8_t* page1, const std::uint8_t* page2);
void fca_fan(FcaBox* box, const std::uint8_t* page);
void fca_temperatures(FcaBox* box, const std::uint8_t* page);
