// The drive error-log class: one qra/phys_err row per entry of each drive's error log, read
// from the controller, newest first, with descriptions of the SCSI sense and CAM statuses.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr int ERROR_LOG_SIZE = 1024;

// Every present drive of the selected controller (extended firmware). 0, or -1 when a log
// cannot be read or a row cannot be made.
int update_error_logs(int pass);

// The log positions of the reply, newest first: none when nothing was logged or the log
// does not fit its reply (or its next position lies beyond its capacity).
std::vector<int> error_log_order(const uint8_t* reply);

// One entry's row: n the drive index, k its ordinal (0 newest), entry its bytes.
int update_error_entry(int pass, int n, int k, const uint8_t* entry);

// The description of a SCSI sense code or a CAM status: the text's index, or -1.
int sense_description(uint8_t code);
int cam_description(uint8_t status);
// The texts, by index.
const char* error_description(int index);
