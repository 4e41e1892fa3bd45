// Status changes of the model's components as traps.
#pragma once

#include "agents/fca/model.h"

// Compares every component's status with the one of the last check and raises the traps
// of the changes that matter.
void fca_trap_checks(FcaList* list);
