// What every collection cycle asks of the model besides its build: the event check of the
// array controllers and the refresh of statuses, conditions and attachments.
#pragma once

#include "agents/fca/model.h"

// Drains the array controllers' event notifications: 0, -1 when a path failed to answer,
// or another failure; sets the configuration-change flag when an event says so.
int fca_event_check(FcaList* list);
// Rereads host controllers, paths, controllers and the storage systems' contents: 0 or the
// first failure.
int fca_refresh(FcaList* list);
