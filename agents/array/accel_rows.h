// The accelerator class: the cache board row qra/accel of the selected controller from its
// posted-write status, its condition, and the accelerator status (3038), bad data (3039) and
// battery (3040) traps, which share one trap-file counter.
#pragma once

// Pass 1 sets up the per-controller tables, 2 makes the row (a controller with logical
// drives), later passes refresh it; the standby member of a pair has no accelerator file.
// 0, or -1 after its message.
int update_accel(int pass);
