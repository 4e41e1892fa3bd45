// Naming and decoding of the PCI scan's records: the board database names, the class
// description, status, ids, interrupt line and the decoded address ranges.
#pragma once

#include <cstdint>

#include "agents/stdeq/pci_scan.h"

// Fills the record's name, identifier text, status, class bytes and description, ids,
// revision, interrupt line and ranges from its configuration copy. Returns 0.
int decodeRawPciInfo(pci_device_record* record);

// The ranges of six base address registers and the expansion ROM register: I/O {value
// without its 2 low bits, 2}, memory {value without its 4 low bits, 3} (the upper half of a
// 64-bit register is no range), then an enabled ROM {value without its 10 low bits, 4}.
// Empty registers give none. The number of ranges stored (at most 7).
int decode_pci_bars(const std::uint32_t (&bars)[6], std::uint32_t rom, pci_range (&ranges)[PCI_MAX_RANGES]);

// The sub-class's name; "Unknown Sub-class" for a pair the class table lacks.
const char* pci_subclass_name(int base_class, int sub_class);
