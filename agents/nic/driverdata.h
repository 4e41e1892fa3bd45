// Driver data of the physical adapter rows: the driver kinds found from "/etc/inst/nd/
// dlpimdi", the resources the resource manager gives, and the refresh of a row from the
// adapter's management request, with the older drivers' shorter records as retries.
#pragma once

#include <cstdint>
#include <string>

#include "agentlib/registry.h"
#include "platform/dev/mdi.h"

// Driver kinds; -1 unknown.
inline constexpr int KIND_NONE = -1;

// The kind of a driver name and its unit number (the number after the matched part);
// KIND_NONE when no kind matches.
int driver_kind_of(const char* driver, int* unit);

// The resource manager's module of the kind that takes its resources from it.
inline constexpr const char* RESMGR_MODULE = "qnfl";

// The adapter's resources: its driver kind from "/etc/inst/nd/dlpimdi" (kept in the adapter
// table), for kind 2 the IRQ, I/O and memory addresses and slot of its line of "resmgr -m",
// then the refresh of its driver data.
void resource_tables(int slot, OBJECT_T* row);

// The line of "resmgr" output for the unit: among the lines naming the module, the one at
// that position; fields 6 (IRQ), 7 (I/O, hex), 9 (memory, hex) and 16 (slot) go into the
// row, "-" as -1 (memory: 0). 0 when the line was there.
int resmgr_resources(const std::string& output, const char* module, int unit, OBJECT_T* row);

// Copies what an older driver's record answered into the row: the slot only over -1 and
// when not negative; I/O, IRQ and memory only over -1 and when not 0; the port when not -1;
// DMA, duplex, condition, status and the counters (when the record has them) always.
void apply_alternative(const tvk::mdi_layout& layout, const uint8_t* record, OBJECT_T* row);

// Updates the row's data area from the adapter's drivers (the caller writes the row): the
// failover state, the driver's record, the octet counts, and the values the agent keeps.
// *device is the name whose device answered (the adapter's, or its sibling's when that one
// runs on its backup). 0, or -1 when no device answered: the data area is then 0xFF bytes
// but for the role (and a memory address of 0).
int refresh_driver_data(const std::string& name, OBJECT_T* row, std::string* device);
