// The state of the simulated PCI BIOS ("/dev/pcibios") taken from a Linux machine's PCI
// devices as sysfs shows them: what the demo's sim part writes under TVK_SIM_PCI=sys.
#pragma once

#include <string>

namespace tvk {

// The state file text for the PCI devices of dir ("/sys/bus/pci"): one "[function B:D.F]"
// with the first 64 bytes of its configuration space per function of PCI domain 0, and a
// routing entry per bus and device, whose slot number is that of the slot of dir/slots
// holding it (0 for a device built into the board). 0, or -1 with a reason (no devices).
int pci_state_from_sys(const std::string& dir, std::string* text, std::string* reason);

}  // namespace tvk
