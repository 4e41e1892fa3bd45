// Discovery of the host adapter drivers of the three controller families under "/dev/hba"
// and of the controllers each one serves, on the agent's first pass.
#pragma once

#include <cstdint>

#include "agents/array/command.h"
#include "agents/array/controller.h"

inline constexpr int ARRAY_DRIVER_INDEXES = 32;

// One family's device: the first node whose driver has the family's name.
struct array_device {
  array_family family;
  char path[DEVICE_PATH_SIZE];  // "/dev/hba/hbaN"
  int fd;                       // -1: no device of the family
  // By driver index: the first word of the controller-information reply (QRA) or the slot
  // number it gives (VXIS, SAS); -1 when the index has no controller.
  int32_t info[ARRAY_DRIVER_INDEXES];
  uint32_t mask;  // bit i: driver index i answered
};

// The device record of a family.
array_device& family_device(array_family family);

// Scans "/dev/hba/hba0" to "hba31" for the family's driver, keeps the first that answers
// with the family's name open, and asks it for the controllers of driver indexes 0 to 31.
// 0 when the driver was found, -1 otherwise (no device kept).
int discover_qra_controllers();
int discover_vxis_controllers();
int discover_sas_controllers();

// True when the family's device is open and has a controller at the driver index.
bool device_has_controller(array_family family, int driver_index);

// Closes the devices and forgets the records.
void close_array_devices();
