// The network interface agent's start-up, poll and clean-up hooks and their state.
#pragma once

#include <ctime>

// The change test of the network driver configuration ("/etc/confnet.d/netdrivers"): 1
// changed (its time differs from the one stored, which it becomes, or the file cannot be
// stat'ed), 0 unchanged.
int netdrivers_changed();

// The stored time of the configuration, zero at start.
extern struct timespec netdrivers_stamp;
