// The drive-threshold class: one qra/threshold row per drive of the selected controller
// from its monitor controls and thresholds, and the violation states the physical-drive
// class reads.
#pragma once

// Every configured or present drive; 0, or -1 when a row cannot be made.
int update_thresholds(int pass);
// One row: n the drive index, instance its row number. 0 or -1.
int update_threshold(int pass, int n, int instance);
