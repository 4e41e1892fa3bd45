// Where a memory error lies: the bank from an entry's DDR word, then the kind of board,
// the module and the slot from its syndrome, by the platform's decoding family and decode
// class (classify.h). Both error logs use them.
#pragma once

#include <cstdint>

// Kinds of memory location; KIND_SYSTEM_BOARD is the system board itself.
inline constexpr int KIND_SYSTEM = 0;
inline constexpr int KIND_EXPANSION = 1;
inline constexpr int KIND_PROCESSOR = 2;
inline constexpr int KIND_MEMORY = 3;
inline constexpr int KIND_SYSTEM_BOARD = 0xFF;
inline constexpr int NO_PLACE = 0xFF;  // a module or slot that cannot be named

// "System", "Expansion", "Processor", "Memory"; "" for other kinds.
const char* kind_name(int kind);

// The memory bank of a DDR word, or -1.
int decode_bank(std::uint16_t ddr);

struct mem_location {
  int kind = 0;
  int module = 0;
  int slot = 0;
};

// The location of an error of this syndrome in this bank: 0 with it filled, or -1 (what
// was found so far stays filled).
int decode_location(std::uint16_t syndrome, int bank, mem_location* where);

// The module named by a syndrome's check bits (0 to 3), or -1.
int syndrome_module(std::uint16_t syndrome);

// The module of a check code byte in a bank of 0 to 7, or -1.
int bank_module(std::uint8_t code, int bank);
