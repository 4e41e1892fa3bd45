// The processors of machines without SMBIOS: the ROM's "!SIT" processor records and the
// processor type strings of the EISA configuration. Both enter their processors in the
// shared segment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agentlib/registry.h"

// A "!SIT" processor record.
inline constexpr std::size_t SIT_CPU_RECORD_SIZE = 13;

// The rows of length / 13 processor records: positions with speed 0 are skipped without
// using a unit; speed 0xFFFF is a processor that does not run (status 5, no caches). A call
// after the first finds every row made already and changes nothing. Returns 0.
int sit_processors(const std::uint8_t* records, int length);

// One processor record: its processor row (none while the ROM driver has no processor
// table), entered in the segment unless it does not run. steppings holds 3 bytes per
// processor (the second is its stepping).
void sit_cpu_object(const std::uint8_t* record, int unit, const std::uint8_t* steppings,
                    int triples, int position);
int sit_fpu_object(const std::uint8_t* record, int unit);
void sit_cache_object(const std::uint8_t* record, int unit, int level);

// Flag 1: the row of an EISA "CPU" type string ("CPU,<name>,<4 chars><speed>,<5 chars>
// <stepping>", ',' or ';' between), NULL while the ROM driver has no processor table or
// when the row exists. Flag 0: the existing row of the unit, unchanged, NULL when none.
// Both enter it in the segment and write it.
OBJECT_T* eisa_cpu_object(int flag, const char* type, int slot, int unit);

// The coprocessor row of an EISA "NPX" type string ("NPX,80387,<4 chars><speed>") beside
// the processor row. 0, or -1 without a processor, for a text of 4 characters or fewer,
// another coprocessor or a row that cannot be made or found.
int eisa_fpu_object(int flag, const char* type, OBJECT_T* cpu, int slot, int chip);

// Whether the machine-check driver reports corrected errors: bits 0-3 and 8-11 of its
// capability word both non-zero. A failing request is asked again up to 101 times, 3 s
// apart (TVK_VMCA_RETRY_MS sets the pause in tests).
bool machine_check_available();
