// PCI BIOS access: the first 64 bytes of a function's configuration space and the PCI
// interrupt routing table, through the BIOS32 service directory found in physical memory.
// Both operations find the directory, copy the BIOS code and call it on every call;
// failures are logged on standard error.
#pragma once

#include <cstdint>

inline constexpr int PCI_CONFIG_WORDS = 16;
inline constexpr int PCI_CONFIG_SIZE = 4 * PCI_CONFIG_WORDS;
inline constexpr int PCI_ROUTING_ENTRY_SIZE = 16;

// The configuration dwords of bus, device and function; out is filled with 0xFF bytes first.
// 0 read; 1 failure (logged) or no device there (vendor id 0xFFFF, silent).
int getRawPciCfg(int bus, int device, int function, std::uint32_t (&out)[PCI_CONFIG_WORDS]);

// The routing table into buffer (room for *count 16-byte entries; may be NULL with *count
// 0). *count becomes the number of entries the BIOS reports. 0 when the whole table fitted,
// 1 otherwise (also on a failure, logged).
int getIRQRoutingTbl(std::uint8_t* buffer, int* count);

// The first 16-byte "_32_" header on a 16-byte boundary of 0xE0000-0xFFFFF of the open
// memory device. true with it in header; false after "PCIBiosDetect: Could not seek to
// memory address e0000 !" when there is none or the area cannot be read.
bool PCIBiosDetect(int fd, std::uint8_t (&header)[16]);
