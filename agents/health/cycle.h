// One collection cycle of the health agent: its collectors in their fixed order.
#pragma once

// Runs the cycle's collectors in order; a collector that fails ends the cycle at once.
// 0, or -1 when a collector failed.
int run_cycle();
