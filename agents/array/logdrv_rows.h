// The logical-drive class: one qra/log row per configured logical drive of the selected
// controller and, with performance monitoring, its qra/logpf row; the logical drive status
// trap (3034) and the logical-drive conditions that the controller condition reads.
#pragma once

#include <cstdint>

// Visits the configured logical drives (the identification's mask), at most as many as
// ID_CTLR announces: their status, blinking trays and identification, then their rows.
// 0, or -1 when a status or identify command fails (after its message).
int update_logical_drives(int pass);

// One qra/log row: l is the drive's bit, n = l + 1 its index; blink the
// SENSE_BLINKING_DRIVE_TRAY reply, identify its ID_LOG_DRV reply (its status reply is the
// selected controller's log_status). Pass 1 sets up the tables, 2 makes the row, later
// passes refresh it. 0 or -1.
int update_log_drive(int pass, int l, int n, const uint8_t* blink, const uint8_t* identify);
// One qra/logpf row, from the controller's performance buffer. 0 or -1.
int update_logdrv_perf(int pass, int l, int n);

// The logical drives that the identification found configured (its mask), in order, at most
// as many as ID_CTLR announces; their bit numbers into drives (room for 32). Their count.
int configured_logical_drives(int* drives);
// The status of logical drive l into the selected controller's log_status; false after "Can't
// identify logical drive status".
bool read_logical_status(int l);

// The logical drive's rebuild or expansion progress in percent: 100 - left / total x 100,
// truncated; -1 when total is 0.
int32_t percent_done(uint32_t left, uint32_t total);
