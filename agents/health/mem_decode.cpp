// The memory location decoders and their tables.
#include "agents/health/mem_decode.h"

#include "agents/health/classify.h"

namespace {

// The syndrome table: {check code, data bit of the low pairs, data bit of the high pairs}.
// Only its first four rows are the maker's; the rest are this project's own values (codes
// of two to four set bits in ascending order, the data bits four apart), see
// docs/health-agent.md.
struct syndrome_row {
  // Compared with a whole byte packed by low_pairs or high_pairs.
  std::uint8_t code;
  // An index into bit_module, so it must stay below 144; used when the low pairs are not all zero.
  std::uint8_t bit_a;
  // The same kind of index, used when only the high pairs are set.
  std::uint8_t bit_b;
};
constexpr syndrome_row syndrome_table[108] = {
    {0x90, 0, 2}, {0x70, 1, 3}, {0xE0, 0, 2}, {0xA0, 8, 10}, {0x03, 16, 18}, {0x05, 20, 22},
    {0x06, 24, 26}, {0x07, 28, 30}, {0x09, 32, 34}, {0x0A, 36, 38}, {0x0B, 40, 42}, {0x0C, 44, 46},
    {0x0D, 48, 50}, {0x0E, 52, 54}, {0x0F, 56, 58}, {0x11, 60, 62}, {0x12, 64, 66}, {0x13, 68, 70},
    {0x14, 72, 74}, {0x15, 76, 78}, {0x16, 80, 82}, {0x17, 84, 86}, {0x18, 88, 90}, {0x19, 92, 94},
    {0x1A, 96, 98}, {0x1B, 100, 102}, {0x1C, 104, 106}, {0x1D, 108, 110}, {0x1E, 112, 114}, {0x21, 116, 118},
    {0x22, 120, 122}, {0x23, 124, 126}, {0x24, 128, 130}, {0x25, 132, 134}, {0x26, 136, 138}, {0x27, 140, 142},
    {0x28, 1, 3}, {0x29, 5, 7}, {0x2A, 9, 11}, {0x2B, 13, 15}, {0x2C, 17, 19}, {0x2D, 21, 23},
    {0x2E, 25, 27}, {0x30, 29, 31}, {0x31, 33, 35}, {0x32, 37, 39}, {0x33, 41, 43}, {0x34, 45, 47},
    {0x35, 49, 51}, {0x36, 53, 55}, {0x38, 57, 59}, {0x39, 61, 63}, {0x3A, 65, 67}, {0x3C, 69, 71},
    {0x41, 73, 75}, {0x42, 77, 79}, {0x43, 81, 83}, {0x44, 85, 87}, {0x45, 89, 91}, {0x46, 93, 95},
    {0x47, 97, 99}, {0x48, 101, 103}, {0x49, 105, 107}, {0x4A, 109, 111}, {0x4B, 113, 115}, {0x4C, 117, 119},
    {0x4D, 121, 123}, {0x4E, 125, 127}, {0x50, 129, 131}, {0x51, 133, 135}, {0x52, 137, 139}, {0x53, 141, 143},
    {0x54, 2, 4}, {0x55, 6, 8}, {0x56, 10, 12}, {0x58, 14, 16}, {0x59, 18, 20}, {0x5A, 22, 24},
    {0x5C, 26, 28}, {0x60, 30, 32}, {0x61, 34, 36}, {0x62, 38, 40}, {0x63, 42, 44}, {0x64, 46, 48},
    {0x65, 50, 52}, {0x66, 54, 56}, {0x68, 58, 60}, {0x69, 62, 64}, {0x6A, 66, 68}, {0x6C, 70, 72},
    {0x71, 74, 76}, {0x72, 78, 80}, {0x74, 82, 84}, {0x78, 86, 88}, {0x81, 90, 92}, {0x82, 94, 96},
    {0x83, 98, 100}, {0x84, 102, 104}, {0x85, 106, 108}, {0x86, 110, 112}, {0x87, 114, 116}, {0x88, 118, 120},
    {0x89, 122, 124}, {0x8A, 126, 128}, {0x8B, 130, 132}, {0x8C, 134, 136}, {0x8D, 138, 140}, {0x8E, 142, 0},
};

// The module (0 to 3) that holds each of the 144 data and check bits. The first eight are
// the maker's; the rest repeat 0 0 1 1 2 2 3 3 (this project's own values).
constexpr std::uint8_t bit_module[144] = {
    2, 2, 2, 2, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3,
    0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3,
    0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3,
    0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3,
    0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3,
    0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3,
};

// The position matters, not just membership: bank_module takes the first 32 codes as the lower
// module of a bank's pair and the last 32 as the upper one. Reordering across that middle changes
// the module reported.
constexpr std::uint8_t check_codes[64] = {
    0x16, 0x26, 0x46, 0x86, 0xC1, 0xC2, 0xC4, 0xC8, 0x1F, 0x2F, 0x4F, 0x8F, 0xF1, 0xF2, 0xF4, 0xF8,
    0x15, 0x25, 0x45, 0x85, 0x1A, 0x2A, 0x4A, 0x8A, 0x19, 0x29, 0x49, 0x89, 0x51, 0x52, 0x54, 0x58,
    0x0E, 0x0B, 0xE0, 0xB0, 0x91, 0x92, 0x94, 0x98, 0xA1, 0xA2, 0xA4, 0xA8, 0x31, 0x32, 0x34, 0x38,
    0x13, 0x23, 0x43, 0x83, 0x1C, 0x2C, 0x4C, 0x8C, 0x61, 0x62, 0x64, 0x68, 0x07, 0x0D, 0x70, 0xD0,
};
// Split in the same way, after the first four codes.
constexpr std::uint8_t single_bit_codes[8] = {0x40, 0x80, 0x04, 0x08, 0x10, 0x20, 0x01, 0x02};
// The lower module of each bank's pair: banks 0 and 1 share modules 1 and 2, banks 6 and 7 share
// modules 7 and 8.
constexpr int bank_base[8] = {1, 1, 3, 3, 5, 5, 7, 7};

// The bit pairs 0-1, 4-5, 8-9, 12-13 packed into a byte, and the pairs 2-3, 6-7, 10-11, 14-15.
unsigned low_pairs(unsigned s) {
  // Each pair moves down next to the one before it: 0x3210 gives 0 + 0x04 + 0x20 + 0xC0 = 0xE4.
  return (s & 3) + ((s & 0x30) >> 2) + ((s & 0x300) >> 4) + ((s & 0x3000) >> 6);
}
unsigned high_pairs(unsigned s) {
  // The same packing for the other pairs: 0xC840 gives 0 + 0x04 + 0x20 + 0xC0 = 0xE4.
  return ((s & 0xC) >> 2) + ((s & 0xC0) >> 4) + ((s & 0xC00) >> 6) + ((s & 0xC000) >> 8);
}

template <std::size_t N>
int position_of(const std::uint8_t (&list)[N], std::uint8_t code) {
  for (std::size_t i = 0; i < N; ++i)
    if (list[i] == code) return static_cast<int>(i);
  return -1;
}

}  // namespace

const char* kind_name(int kind) {
  switch (kind) {
    case KIND_SYSTEM: return "System";
    case KIND_EXPANSION: return "Expansion";
    case KIND_PROCESSOR: return "Processor";
    case KIND_MEMORY: return "Memory";
    default: return "";
  }
}

int decode_bank(std::uint16_t ddr) {
  // The families read the bank bits as active low, so a clear bit in the word counts as 1. The
  // ones that the widening adds above bit 15 are removed by the masks below.
  unsigned inverted = ~static_cast<unsigned>(ddr);
  switch (mem_family) {
    case 1:
      // Bits 8 to 11: 0xFAFF inverts to 0x0500 in its low word and gives bank 5.
      return static_cast<int>((inverted >> 8) & 0xF);
    case 3:
      return static_cast<int>((inverted >> 9) & 3);
    case 2: {
      int b = static_cast<int>((inverted >> 9) & 7);
      // The number from bits 9 to 11 stands only if its bit in board_mask is set, else the next
      // one is taken. 0xF9FF gives b = 3, so the bank is 3 with bit 3 of the mask set and 4 with
      // it clear.
      return (board_mask >> b & 1u) != 0 ? b : b + 1;
    }
    default:
      // The decode class counts only when the family is none of 1, 2 and 3.
      switch (mem_decode_class) {
        case 2: case 3: case 4: case 6: case 7:
          // Here the low byte is the bank as it stands, not inverted.
          return ddr & 0xFF;
        default:
          return -1;
      }
  }
}

int decode_location(std::uint16_t syndrome, int bank, mem_location* where) {
  *where = {};
  switch (mem_family) {
    case 1:
      // Banks 0 and 1 are on the system board; above them two banks share a module, so 2 and 3
      // give module 1 and 4 and 5 give module 2.
      if (bank < 2) {
        where->kind = KIND_SYSTEM_BOARD;
      } else {
        where->kind = KIND_SYSTEM;
        where->module = bank / 2;
      }
      return 0;
    case 2: {
      where->kind = bank > 3 ? KIND_EXPANSION : KIND_SYSTEM;
      // Bit 1 of the bank picks the upper four modules: module 3 of the syndrome in bank 6 gives 3
      // + 2 * 2 = 7. A syndrome that names no module still succeeds, with NO_PLACE.
      int m = syndrome_module(syndrome);
      where->module = m == -1 ? NO_PLACE : m + (bank & 2) * 2;
      return 0;
    }
    case 3:
      where->kind = bank > 1 ? KIND_SYSTEM : KIND_SYSTEM_BOARD;
      // Only the kind is known for this family, so the caller gets it together with -1.
      return -1;
    default:
      break;
  }
  switch (mem_decode_class) {
    case 2:
      if (bank == 0) {
        where->kind = KIND_SYSTEM_BOARD;
        return 0;
      }
      // Bank 1 has no location in this class. Banks 2 to 7 are shifted down by two for
      // bank_module, so bank 2 uses the first pair, modules 1 and 2.
      if (bank < 2 || bank > 7) return -1;
      where->kind = KIND_PROCESSOR;
      where->module = bank_module(syndrome & 0xFF, bank - 2);
      return 0;
    case 3:
    case 6:
      // All eight banks are on processor boards here, so the bank is passed on unshifted.
      if (bank < 0 || bank > 7) return -1;
      where->kind = KIND_PROCESSOR;
      where->module = bank_module(syndrome & 0xFF, bank);
      return 0;
    case 4:
    case 7:
      where->module = syndrome >> 8;
      where->slot = syndrome & 0xFF;
      // In these classes the syndrome word holds the module in its high byte and the slot in its
      // low byte: 0x0203 is module 2, slot 3 on a memory board. Module 0 is tested first, so
      // 0x00FF is still the system board and not an unnamed slot.
      if (where->module == 0) {
        where->kind = KIND_SYSTEM_BOARD;
      } else if (where->slot == 0) {
        where->kind = KIND_SYSTEM;
      } else if (where->slot == NO_PLACE) {
        return -1;
      } else {
        where->kind = KIND_MEMORY;
      }
      return 0;
    default:
      return -1;
  }
}

int syndrome_module(std::uint16_t syndrome) {
  unsigned s1 = low_pairs(syndrome);
  unsigned s2 = high_pairs(syndrome);
  // No bit set in either half means that there is nothing to look up.
  if (s1 == 0 && s2 == 0) return -1;
  for (const syndrome_row& row : syndrome_table) {
    // The high pairs count only when the low ones are all zero. Syndrome 0x0003 packs to low code
    // 0x03 and uses bit_a, while 0x000C packs to high code 0x03 and uses bit_b of the same row.
    if (s1 != 0 && row.code == s1) return bit_module[row.bit_a];
    if (s1 == 0 && row.code == s2) return bit_module[row.bit_b];
  }
  return -1;
}

int bank_module(std::uint8_t code, int bank) {
  // Keeps the index inside bank_base.
  if (bank < 0 || bank > 7) return -1;
  // In bank 3 a code in the first half gives module 3 and one in the second half gives module 4.
  // The single-bit codes are tried only when this table has no match.
  if (int i = position_of(check_codes, code); i >= 0) return i < 32 ? bank_base[bank] : bank_base[bank] + 1;
  if (int j = position_of(single_bit_codes, code); j >= 0) return j < 4 ? bank_base[bank] : bank_base[bank] + 1;
  return -1;
}
