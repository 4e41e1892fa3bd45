// A storage system's contents read through an active controller: its backplanes, and
// (with the refresh) drive status, environment pages and blink times.
#pragma once

#include "agents/fca/model.h"

// Reads backplane number bus + 1 of the storage system: 0, or the failure of the bus
// parameters command.
int fca_read_backplane(FcaHandle* path, FcaBox* box, int bus);
