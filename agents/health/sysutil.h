// Bus utilisation from the system-management driver's samples: health/sysutil for the EISA
// bus (the newest sample and the 5-, 30- and 60-minute averages, and the server's running
// time) and one row health/sysutilpci.K per PCI bus of the standard equipment agent's bus
// list (the last minute and the same averages). No traps, no part in the overall condition.
#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <vector>

// The collectors of the cycle, in this order: 0, or -1 when an object cannot be made or
// found (and, for the PCI buses, when the driver's data request fails).
int poll_sysutil();
int poll_sysutilpci();

// The first bus number of the segment's list above previous; -1 while the segment is
// missing or not ready, -2 when there is none.
int next_pci_bus(int previous);

// The driver's PCI block. 0 with a copy of its used part; PCI_OFF when the driver has no
// PCI data or cannot size its block (utilisation is then off for good; util_available is
// cleared for a size of 0); PCI_REFUSED when the block's own words ask
// for more than the driver's size (this block is skipped); -1 when the data request failed.
inline constexpr int PCI_OFF = 1, PCI_REFUSED = 2;
int read_pci_util(std::vector<std::uint8_t>* copy);

// The share of time PCI bus ordinal b was busy over the last minute, in [0, 1]; 0 for a
// block with an interval of 0 or a current sample beyond the samples; -1 when the block
// gives no sample in the minute (an interval above 60 s) or is too short for the bus.
double pci_bus_utilisation(std::span<const std::uint8_t> block, int b);

// The EISA percentage of one block of 124 words: the idle share of the summed sample
// totals, rounded; -1 when the totals are 0.
int eisa_percentage(std::span<const std::uint32_t> words);

// The clock of both collectors (seconds); the tests give their own.
using sysutil_clock = std::time_t (*)();
void set_sysutil_clock(sysutil_clock clock);

void forget_sysutil();
