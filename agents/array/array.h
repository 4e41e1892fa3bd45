// The drive-array agent's registry directories and the agent-wide tables that its object
// classes share across controllers.
#pragma once

#include <array>
#include <cstdint>

// Slot indexes key every per-controller table: the controller's slot number, with 0x40
// added for the boards that the supported-board table marks so.
inline constexpr int ARRAY_SLOTS = 84;
inline constexpr int ARRAY_LOGICAL_DRIVES = 32;

// "<storage registry root>/qra": every object of the agent but the storage boxes.
const char* array_directory();
// "<storage registry root>/stsys": the storage-box rows, shared with the SCSI agent.
const char* stsys_directory();

// The operating-system release ("Release = " of "uname -X"), read at start-up.
extern char os_release[256];

// The last condition of each controller, by slot index (written by the controller class);
// the misc group folds it into the MIB's condition. 0 for no controller.
extern uint8_t controller_condition[ARRAY_SLOTS];

// Family and driver index of each controller, by slot index: the driver index, plus 100 for
// a VXIS controller, plus 200 for a SAS one; -1 when unknown. Written by the controller
// class on every refresh; the blink handler, which runs between passes, reads it.
extern std::array<int32_t, ARRAY_SLOTS> controller_map;
inline constexpr int32_t CONTROLLER_MAP_VXIS = 100;
inline constexpr int32_t CONTROLLER_MAP_SAS = 200;

// Forgets the agent-wide tables: the state of a freshly started agent.
void array_reset_tables();
