// Blinking the drive trays of a controller, a logical drive or a physical drive: the set
// handler of tvkDaCntlrBlinkTime, tvkDaLogDrvBlinkTime and tvkDaPhyDrvBlinkTime.
#pragma once

#include "agentlib/registry.h"

// The check operation accepts without contacting the controller; the apply operation sends
// BLINK_DRIVE_TRAY with the value as the blink time (1 for 0 and 0xFFFFFFFF) and the trays
// of the object's drives marked, through the family and driver index the controller map
// gives for the object's controller index, then stores the value and writes the object.
// -1 refuses: another attribute, a controller the map does not know, a failed command.
int blink_set_handler(int operation, OBJECT_T* object, ITEM_T* item, void* value);
