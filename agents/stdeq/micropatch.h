// The processor micro-patches the ROM carries: "stdeq/cpumicropatch.N" rows from the
// SMBIOS structure of type 199, else from "!SIT" record 18.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t MICROPATCH_ENTRY_SIZE = 12;

// One row per 12-byte entry {u32 id, date bytes 4-7, family bytes 8-10}: index N + 1, the
// id, the date as bytes 4, 5, 7, 6 and three zeros, the family. 0 (also without entries),
// or -1 when a row cannot be defined or written.
int collect_micro_patches();
