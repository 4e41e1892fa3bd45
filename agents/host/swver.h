// The software version table "host/swver.N": built-in rows for the maker's components and
// ROM-based utilities, and one row per installed package whose listing names one of the
// maker's or its partners' words. Built once at start; rows are never removed.
#pragma once

#include <cstdio>
#include <string>

#include "agentlib/registry.h"

inline constexpr int swver_name_size = 128;
inline constexpr int swver_description_size = 128;
inline constexpr int swver_location_size = 256;
inline constexpr int swver_version_size = 11;

// Status and type codes of a row.
inline constexpr int swver_status_not_installed = 1;
inline constexpr int swver_status_installed = 2;
inline constexpr int swver_type_other = 2;
inline constexpr int swver_type_agent = 3;
inline constexpr int swver_type_rom_utility = 4;

// Creates the built-in rows (first call), adds the packages of "pkginfo -x" and fills the
// ROM utilities' versions from the ROM variable TKHUV. 0, or -1 when pkginfo cannot be
// started or a row cannot be created or written (after a SMUX3023 message).
int do_swver();

// The package part of do_swver over a listing in the "pkginfo -x" form. 0 or -1 as there.
int swver_read_listing(std::FILE* listing);

// Set handler of the type, name and location (SET_GET checks, SET_SET applies): 0 accepts,
// -1 refuses.
int set_swver(int operation, OBJECT_T* object, ITEM_T* item, void* value);

// Forgets the rows (clean-up, after their objects were deleted; tests start afresh).
void swver_reset();

// A package entry's first listing line, read as the table reads it: the package's name
// (renamed for the foundation's own packages) and the description from the first of the
// table's words that the line holds. False when the line holds none of them or names the
// package "torvek".
struct swver_package {
  std::string name;         // the row's key, whole
  std::string description;  // at most 127 characters
};
bool swver_parse_entry(const char* line, swver_package* out);

// The version of an entry's second line "(ARCH) VERSION": the text after the first ")"
// and the blank behind it, at most 10 characters; "" without a ")".
std::string swver_listing_version(const char* line);

// The version of a ROM-based utility from the TKHUV record (length bytes): "major.minor"
// and the revision letter, or "0.0" for a name that selects no position or a zero version.
std::string swver_utility_version(const char* name, const unsigned char* record, int length);

// The row of that key, NULL when none (tests).
OBJECT_T* swver_row(const std::string& key);
