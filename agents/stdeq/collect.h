// The registry build of the standard equipment agent and its one collection pass.
#pragma once

// Formats stdeq_dir, removes the directory tree of an earlier run and creates it again,
// then, with the poll alarm cancelled: the misc object, collect_system_info, the common
// objects. The alarm is re-armed with the poll interval on success. 0, or -1 at the first
// failure (the alarm then stays cancelled).
int build_registry();

// Runs every collector once, in a fixed order; only the root check, the maker's signature
// and the steps marked so in the table can fail the pass. 0 or -1.
int collect_system_info();
