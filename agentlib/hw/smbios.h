// The SMBIOS structure table, loaded once from physical memory and served from a copy.
// Structures are named by a pointer to their first byte (type 0, length 1, handle 2).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t SMBIOS_ENTRY_SIZE = 31;

// Loads the table: the first "_SM_" entry point in the 64 KB at 0xF0000 (16-byte steps)
// with a valid checksum and a version above 2.0, then its structure table. 1 loaded, 0 not
// (after "ReadPhysMem failed\n" when the segment cannot be read). A load replaces the last.
int find_smbios();

// 1 while a table is loaded.
int smbios_present();

// Clears the flag and frees the copy.
void free_smbios();

// The kept 31 bytes of the entry point, or nullptr without a table.
const std::uint8_t* smbios_entry_point();

// The 8-bit sum of count bytes; 0 is a valid checksum.
std::uint8_t byte_checksum(const void* bytes, std::uint16_t count);

// With *cursor NULL the first structure, else the one after it. 1 with *cursor set, 0 at
// the end of the table (a structure that does not fit in the table ends it too).
int next_smbios_struct(const std::uint8_t** cursor);

// The n-th structure (from 0) of the type in table order; 1 found, 0 not.
int find_smbios_struct(int type, int n, const std::uint8_t** structure);

// The structure with the handle; 1 found, 0 not.
int find_smbios_handle(std::uint16_t handle, const std::uint8_t** structure);

// The n-th string (from 1) of the structure's string set; NULL for n < 1, when the set has
// fewer strings, or for a pointer that is no structure of the table.
const char* get_smbios_string(const std::uint8_t* structure, int n);
