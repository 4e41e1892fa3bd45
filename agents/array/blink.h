// Blinking the drive trays of a controller, a logical drive or a physical drive: the set
// handler of tvkDaCntlrBlinkTime, tvkDaLogDrvBlinkTime and tvkDaPhyDrvBlinkTime.
#pragma once

#include <cstdint>

#include "agentlib/registry.h"

// The check operation accepts without contacting the controller; the apply operation sends
// BLINK_DRIVE_TRAY with the value as the blink time (1 for 0 and 0xFFFFFFFF) and the trays
// of the object's drives marked, through the family and driver index the controller map
// gives for the object's controller index, then stores the value and writes the object.
// -1 refuses: another attribute, a controller the map does not know, a failed command.
int blink_set_handler(int operation, OBJECT_T* object, ITEM_T* item, void* value);

inline constexpr int BLINK_REPLY_SIZE = 512;

// SENSE_BLINKING_DRIVE_TRAY of the selected controller into the zeroed reply (parameter: the
// drive index on SAS controllers); a failure is logged (naming drive) and leaves the reply
// zero.
void sense_blinking_trays(uint8_t* reply, int drive, uint32_t parameter = 0);
// The blink time that the reply shows for drive id: -2 (as unsigned) while it blinks without
// end, the time left while it blinks, 0 when it does not. The drive's byte is 8 + id + 128
// (8 + id on SAS controllers); an id beyond the reply does not blink.
uint32_t drive_blink_time(const uint8_t* reply, int id);
