// The serial and parallel ports the BIOS data area names, and the diskette and fixed disks
// of the CMOS.
#pragma once

#include <cstdint>

// Rows "stdeq/parallel.N" for LPT1-3 with an address, then "stdeq/serial.N" for COM1
// (always) and COM2-4 with an address. 0, or -1 when the data area cannot be read or a row
// cannot be made.
int collect_ports();

// Rows "stdeq/floppyDisk.N" of CMOS byte 0x10. 0 or -1.
int collect_diskettes();

// Rows "stdeq/fixedDisk.0-3" of the CMOS types and the ROM's parameter table. 0, or -1 on
// a failed CMOS read or a capacity of 0 (rows made so far stay).
int collect_fixed_disks();

// The ROM's parameters of fixed-disk type t (from 1); the capacity in MB, 0 when the
// entry cannot be read.
std::uint32_t disk_parameters(int type, std::uint32_t* cylinders, std::uint32_t* heads,
                              std::uint32_t* sectors);
