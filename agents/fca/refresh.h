// What every collection cycle asks of the model besides its build: the event check of the
// array controllers and the refresh of statuses, conditions, the host controllers'
// storage-system lists and the attachments.
#pragma once

#include <cstdint>

#include "agents/fca/model.h"

// Events read from one path in one check at most; the rest wait for the next cycle.
inline constexpr int FCA_EVENTS_PER_CHECK = 256;

// Drains the array controllers' event notifications: 0, -1 when a path failed to answer,
// or another failure; sets the configuration-change flag when an event says so.
int fca_event_check(FcaList* list);
// Whether an event notification (512 bytes) says that a configuration changed.
bool fca_event_changes_configuration(const std::uint8_t* event);

// Rereads host controllers, paths, controllers and the storage systems' contents: 0 or the
// first failure (the refresh goes on after one). A dead path is no failure: its state
// says so.
int fca_refresh(FcaList* list);
