// The network interface agent's start-up, poll and clean-up hooks and their state.
#pragma once

// The change test of the network driver configuration ("/etc/confnet.d/netdrivers"): 1
// changed (its modification time, or the file itself, differs from what was seen last,
// which it becomes; or the file cannot be stat'ed), 0 unchanged. Nothing is seen at start.
int netdrivers_changed();
