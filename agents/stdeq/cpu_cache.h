// The processor caches pass: level-2 and level-3 cache rows of every processor row, from
// the "!SIT" cache record, the ISA system id or the system board's product number.
#pragma once

#include <cstdint>

// Runs cpu_cache_sizes for every processor row in object_list. Returns 0.
int processor_caches();

// The cache rows of the processor unit from the first source the machine has. 0, or -1
// when the ISA system id cannot be read.
int cpu_cache_sizes(int unit);

// The cache row (unit, level) with size KB, speed and status, written. -1 when it cannot
// be defined (an earlier source made it).
int record_cache(int unit, int level, std::uint32_t size, std::uint32_t speed,
                 std::uint32_t status);

// The system board's 16-bit product number (its EISA id bytes 3 and 4), 0 when the EISA
// identification is not known.
std::uint16_t system_board_product();

// The level-2 cache of an EISA system board without the "!SIT" cache record, in 64 KB
// units; 0 for a board neither table lists. The second table overrides the first.
int board_cache_units(std::uint16_t product);
