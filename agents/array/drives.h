// Drive addressing of the selected controller: how a drive index maps to a word and bit of
// its drive maps, by the controller's scheme (small maps, big maps, SAS), and the tests of
// the maps. Everything here reads the selected controller.
#pragma once

#include <cstdint>

#include "agents/array/controller.h"

enum class drive_scheme : uint8_t { small_map, big_map, sas };

// The scheme of the selected controller: SAS family, else ID_CTLR flags bit 7.
drive_scheme addressing_scheme();
bool big_maps();

// Sets the selected controller's drives per bus and drive count from its scheme: small maps
// 7 and 14, SAS 128 and 128, big maps ID_CTLR bytes 53 and 44 x 53. A big-map controller
// reporting more than 8 buses or 16 drives a bus is cut to them, and one reporting 0 drives
// a bus has no drives; each with a log line.
void set_drive_addressing();

// Word and bit of drive n in the scheme's maps (word n / drives per bus, bit n % drives per
// bus; SAS n >> 4, n & 15). False when n has no place in a map.
bool drive_word_bit(int n, int* word, int* bit);

// 1 when drive n is present (the ID_CTLR presence map of the scheme), else 0.
int drive_present(int n);
// 1 when drive n is in the configured map (small maps: bit n of word 0).
int drive_configured(int n);
// 1 when drive n is set in the map: small maps word n / 7, bit n % 7; else as present.
int drive_in_map(int n, const drive_map& map);
// The same, but small maps read bit n of word 0.
int drive_in_map_flat(int n, const drive_map& map);
// Sets drive n in the map at its drive_in_map place.
void drive_map_set(drive_map& map, int n);
// The bus (SAS: box) number of drive n: big maps n / drives per bus, SAS n >> 4; small maps 0,
// or with extended firmware 1 for n > 6.
int drive_bus(int n);
// 1 when any drive is configured: always for small maps; else any of the first
// (buses x drives per bus + 15) / 16 words of the configured map.
int any_configured_drive();
// 1 when the board numbers its drives from 1 (board id ending in 0x01 or 0x02), else 0.
int drive_number_base();
