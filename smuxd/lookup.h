// Registry lookup through the registry.mib binding: the row instance that a name selects
// and the registry record that an entry names, read below the registry directory. Needs
// no SMUX connection: the SMUX daemons link it, and so can an agent that reads other
// agents' records the way the daemon answers a GET.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agentlib/registry.h"
#include "smuxd/reg.h"

// A registry.mib entry with its methods, its position and the cached attribute position.
using pairs_entry = mib_entry;

// Instance numbers of one row, the text of a row's file-name suffix, the record's path.
inline constexpr int PAIRS_MAX_INSTANCE = 10;
inline constexpr std::size_t PAIRS_INSTANCE_TEXT_SIZE = 32;
inline constexpr std::size_t PAIRS_PATH_SIZE = 100;

// Instance selection modes.
inline constexpr int INSTANCE_EXACT = 0;  // the last components of the name
inline constexpr int INSTANCE_NEXT = 1;   // the successor of the components given
inline constexpr int INSTANCE_FIRST = 2;  // the smallest row present

// The instance of one of the entry's rows from the components of a name (the static
// instance array, overwritten by the next call), or nullptr: an instance longer than
// PAIRS_MAX_INSTANCE, an exact instance number that no file name can carry, or (next,
// first) no row after it. In mode INSTANCE_NEXT *count gives the components that follow the
// object's OID; on return *count is the entry's instance length. The rows are those in the
// registry directory at the call.
int* select_instance(pairs_entry* entry, const uint32_t* components, int length, int* count,
                     int mode);

// The record of an entry's row (the runtime's read buffer, overwritten by the next read),
// read afresh below the registry directory (mib_registry_dir), its attribute position
// cached in the entry; nullptr when the file cannot be read (the cache is then reset), has
// no such attribute, or its path does not fit.
OBJECT_T* get_registry_object(pairs_entry* entry, const int* instance, int count);

// The registry directory, open: a descriptor of mib_registry_dir (through the platform
// root), opened at the first use and again when the directory text changes or the
// directory it names was removed; -1 while it cannot be opened.
int registry_dir_fd();
