// The spare status table: the status of each (controller, logical drive, spare drive) as
// the spare class last found it, and the rebuild progress a spare takes over.
#pragma once

inline constexpr int SPARE_STATUS_ENTRIES = 129;

// Stores the status of the entry with the same slot index, logical drive and spare, or
// appends one. 0, or -1 when the table is full (logged; the status is not kept).
int record_spare_status(int slot, int logical, int spare, int status);
// The status of the matching entry; -1 when there is none (logged).
int GetSpareStatus(int slot, int logical, int spare);
// The largest rebuild percentage of the logical drives whose last spare-map word is
// exactly drive n's bit (selected controller's scheme); -1 when none.
int spare_rebuild_percent(int slot, int n);

// Empties the table.
void clear_spare_status();
