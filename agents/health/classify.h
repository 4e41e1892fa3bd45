// The platform classification for the memory-error decoders: the decoding family chosen
// from the system board's identifier, the decode class and correctable-error threshold
// from the ROM's "!SIT" record 12, and the fitted memory boards of family 2.
#pragma once

#include <cstdint>

inline constexpr int MEM_FAMILY_NONE = 0;

extern int mem_family;           // MEM_FAMILY_NONE, 1, 2 or 3
extern int mem_decode_class;     // 0..127: for boards of no family
extern int corr_threshold;       // correctable errors at which a module is to be replaced
extern std::uint8_t board_mask;  // family 2 only: bit n when memory board n is fitted

// The decoding family of a system board key (board id byte 3 * 256 + byte 4): 1, 2 or 3
// for the keys of groups 1 to 3; MEM_FAMILY_NONE for groups 4 to 6 and unknown keys.
int board_family(unsigned key);

// Classifies the platform from what the start copied from the segment (segment_wait.h).
// Runs once; a missing record or a failing port leaves the defaults (no family, class 0,
// threshold 5, no board mask).
void classify_platform();

// Back to the defaults.
void forget_classification();
