// The tape classes of the poll: the tape drive rows qra/tapedrv.X.B.T.0 and their counter
// rows qra/tapecnt.X.B.T.0, one of each per drive of the tape inventory.
#pragma once

// The class pass: 1 and 2 nothing, 3 builds the inventory and makes the rows, from 4 on the
// inventory is updated and the rows refreshed. A drive found after pass 3 gets its rows then.
// 0, or -1 after its message (the other rows are still refreshed).
int update_tape_drives(int pass);
// Its counters, from the drive records the tape drive class filled in the same poll.
int update_tape_counters(int pass);
