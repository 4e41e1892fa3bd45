// The physical-drive class: one qra/phys row per drive of the selected controller, the
// drive status trap (3046) and the threshold trap (3037), and the capacity check of drives
// that give no identification data.
#pragma once

#include <cstdint>

#include "agents/array/blink.h"

// Every drive of the selected controller; 0, or -1 when a row cannot be made or refreshed.
int update_physical_drives(int pass);

// What the driver learnt about one drive before its refresh.
struct drive_probe {
  bool capacity_read = false;  // READ CAPACITY answered
  uint32_t last_block = 0;     // its reply, big-endian in the reply
  uint32_t block_length = 0;
};

// One qra/phys row: n the drive index, instance its row number, blink the blink state reply.
// 0 or -1.
int update_physical_drive(int pass, int n, int instance, const uint8_t* blink,
                          const drive_probe& probe);

// The functional-test percentage from the reference and current values of the drive's
// monitor pages: -1 without a reference, 100 without a current value, else between 80
// and 100.
int32_t funct_test_percent(uint16_t reference, uint16_t value);

// Megabytes of block_count blocks of block_length bytes, saturated at the largest value the
// column shows.
uint32_t drive_megabytes(uint64_t block_count, uint32_t block_length);
