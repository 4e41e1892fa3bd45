// The memory location decoders by family and decode class, the given rows of the syndrome
// and check-code tables, and the texts of correctable log entries built on them.
#include "agents/health/mem_decode.h"

#include <gtest/gtest.h>

#include "agents/health/classify.h"
#include "agents/health/corr_log.h"
#include "agents/health/rom_log.h"
#include "tests/agents/health/log_entries.h"

namespace {

// boards defaults to 0, so rows that don't depend on fitted boards leave it out.
struct platform {
  int family;
  int decode_class;
  std::uint8_t boards = 0;
};

// The decoders read the platform from globals rather than from arguments. SetUp begins with no
// family and class 0, and TearDown drops the classification so that it doesn't reach other tests
// in the program.
class mem_decode : public ::testing::Test {
 protected:
  void SetUp() override { set({MEM_FAMILY_NONE, 0}); }
  void TearDown() override { forget_classification(); }
  // Sets all four globals together, so a row inherits nothing from the row before it. The
  // threshold of 5 is what separates counts 4 and 5 in the description tests.
  static void set(const platform& p) {
    mem_family = p.family;
    mem_decode_class = p.decode_class;
    board_mask = p.boards;
    corr_threshold = 5;
  }
};

// Family 1 takes the inverted high byte as a number: 0xFD becomes 2 and 0xF0 becomes 15. In family
// 3 the position of the clear bit counts: 0xFB has bit 2 clear, giving bank 2. Family 2 also looks
// at board_mask, so the same 0xFB gives 2 with bit 2 of the mask set and 3 without it. Classes 2
// and 7 use the low byte, and -1 means that the platform has no bank decoding.
TEST_F(mem_decode, bank_by_family_and_class) {
  struct row {
    platform on;
    std::uint16_t ddr;
    int bank;
  } rows[] = {
      {{1, 0}, 0xFD00, 2},         {{1, 0}, 0xF0FF, 15},      {{3, 0}, 0xFBFF, 2},
      {{2, 0, 0x04}, 0xFBFF, 2},   {{2, 0, 0x00}, 0xFBFF, 3},  // an unfitted board counts one on
      {{MEM_FAMILY_NONE, 2}, 0x1234, 0x34}, {{MEM_FAMILY_NONE, 7}, 0x0005, 5},
      {{MEM_FAMILY_NONE, 0}, 0x1234, -1},   {{MEM_FAMILY_NONE, 5}, 0x1234, -1},
      {{MEM_FAMILY_NONE, 8}, 0x1234, -1},
  };
  for (const auto& r : rows) {
    set(r.on);
    EXPECT_EQ(decode_bank(r.ddr), r.bank) << r.on.family << "/" << r.on.decode_class << " " << r.ddr;
  }
}

// The same syndrome can name different places by bank: in family 2, 0x2100 is system module 2 in
// bank 1 but expansion module 6 in bank 6. Classes 4 and 7 read the module from the high byte and
// the slot from the low byte, so 0x0302 is module 3 in slot 2.
TEST_F(mem_decode, location_by_family_and_class) {
  struct row {
    platform on;
    std::uint16_t syndrome;
    int bank;
    int result, kind, module, slot;
  } rows[] = {
      {{1, 0}, 0, 1, 0, KIND_SYSTEM_BOARD, 0, 0},
      {{1, 0}, 0, 5, 0, KIND_SYSTEM, 2, 0},
      {{2, 0}, 0x2100, 6, 0, KIND_EXPANSION, 6, 0},  // code 0x90 of the low pairs: module 2
      {{2, 0}, 0x2100, 1, 0, KIND_SYSTEM, 2, 0},
      {{2, 0}, 0x0000, 1, 0, KIND_SYSTEM, NO_PLACE, 0},
      {{3, 0}, 0, 2, -1, KIND_SYSTEM, 0, 0},
      {{3, 0}, 0, 1, -1, KIND_SYSTEM_BOARD, 0, 0},
      {{MEM_FAMILY_NONE, 2}, 0x16, 0, 0, KIND_SYSTEM_BOARD, 0, 0},
      {{MEM_FAMILY_NONE, 2}, 0x16, 1, -1, 0, 0, 0},
      {{MEM_FAMILY_NONE, 2}, 0x16, 3, 0, KIND_PROCESSOR, 1, 0},
      {{MEM_FAMILY_NONE, 2}, 0x16, 8, -1, 0, 0, 0},
      {{MEM_FAMILY_NONE, 3}, 0xE0, 7, 0, KIND_PROCESSOR, 8, 0},
      {{MEM_FAMILY_NONE, 6}, 0x16, 8, -1, 0, 0, 0},
      {{MEM_FAMILY_NONE, 4}, 0x0000, 0, 0, KIND_SYSTEM_BOARD, 0, 0},
      {{MEM_FAMILY_NONE, 4}, 0x0300, 0, 0, KIND_SYSTEM, 3, 0},
      {{MEM_FAMILY_NONE, 7}, 0x0302, 0, 0, KIND_MEMORY, 3, 2},
      {{MEM_FAMILY_NONE, 7}, 0x03FF, 0, -1, 0, 3, 0xFF},
      {{MEM_FAMILY_NONE, 0}, 0x0302, 0, -1, 0, 0, 0},
  };
  for (const auto& r : rows) {
    set(r.on);
    // A fresh location per row keeps fields from carrying over. They are compared even when the
    // result is -1, since a failed decode may have filled some of them: 0x03FF in class 7 leaves
    // module 3 and slot 0xFF.
    mem_location where;
    SCOPED_TRACE(testing::Message() << r.on.family << "/" << r.on.decode_class << " " << r.syndrome
                                    << " bank " << r.bank);
    EXPECT_EQ(decode_location(r.syndrome, r.bank, &where), r.result);
    EXPECT_EQ(where.kind, r.kind);
    EXPECT_EQ(where.module, r.module);
    EXPECT_EQ(where.slot, r.slot);
  }
}

TEST_F(mem_decode, syndrome_and_check_code_tables) {
  struct syndrome_case {
    std::uint16_t syndrome;
    int module;
  } syndromes[] = {
      {0x2100, 2},  // low pairs 0x90: bit A 0
      {0x3200, 2},  // low pairs 0xE0: bit A 0
      {0x4C00, 2},  // high pairs 0x70: bit B 3
      {0x0000, -1},
      {0x3333, -1},  // low pairs 0xFF: no row
  };
  for (const auto& s : syndromes) EXPECT_EQ(syndrome_module(s.syndrome), s.module) << s.syndrome;
  // The last two cases repeat code 0x16, which decodes in bank 0, so only the bank being outside
  // the range can cause their -1.
  struct code_case {
    std::uint8_t code;
    int bank, module;
  } codes[] = {
      {0x16, 0, 1}, {0x58, 2, 3}, {0x0E, 2, 4}, {0xD0, 7, 8},  // list 1: first and second half
      {0x40, 2, 3}, {0x08, 5, 5}, {0x10, 5, 6}, {0x02, 0, 2},  // list 2
      {0x00, 0, -1}, {0xFF, 3, -1}, {0x16, 8, -1}, {0x16, -1, -1},
  };
  // The cast makes the code print as a number in a failure message; a std::uint8_t would be
  // written as a character.
  for (const auto& c : codes) EXPECT_EQ(bank_module(c.code, c.bank), c.module) << int{c.code} << " " << c.bank;
}

// The two-digit year turns over at 80: 79 is read as 2079 and 80 as 1980. Hours are shown on a
// 12-hour clock where midnight is 0am, noon 12pm and 13 becomes 1pm.
TEST_F(mem_decode, entry_dates_and_hours) {
  struct row {
    int hour, year_value, year;
    const char* text;
  } rows[] = {
      {0, 79, 2079, " \t12/20/2079  0am\tCorrected Memory Event"},
      {12, 80, 1980, " \t12/20/1980 12pm\tCorrected Memory Event"},
      {13, 26, 2026, " \t12/20/2026  1pm\tCorrected Memory Event"},
      {11, 99, 1999, " \t12/20/1999 11am\tCorrected Memory Event"},
  };
  set({MEM_FAMILY_NONE, 2});
  for (const auto& r : rows) {
    // For the 2026 row the first word packs to 0x06B28D01, stored low byte first as 01 8D B2 06. A
    // count of 1 is under the threshold, which selects the general event text.
    auto e = health_test::entry_bytes({.low = 1, .hour = r.hour, .day = 20, .month = 12, .year = r.year_value,
                                       .word1 = health_test::syndrome_ddr(0x16, 3)});
    EXPECT_EQ(time_of(e.data()).year, r.year);
    // Starts as true, so the check below passes only if corr_description itself clears the flag.
    bool replace = true;
    EXPECT_EQ(corr_description(e.data(), &replace), r.text);
    EXPECT_FALSE(replace);
  }
}

// The count picks the wording: 0 reports a module as replaced, 1 to 4 is a plain event, and 5 or
// more asks for a replacement and sets the flag. A system board location without a module shows
// its count instead. The text is empty when no bank, location or module can be named, even if the
// count is over the threshold; syndrome 0x0000 in family 2 decodes with result 0 but has NO_PLACE
// as its module.
TEST_F(mem_decode, correctable_descriptions) {
  struct row {
    platform on;
    int count;
    std::uint16_t syndrome, ddr;
    bool replace;
    const char* text;
  } rows[] = {
      {{MEM_FAMILY_NONE, 2}, 5, 0x16, 3, true, "!\t12/20/2026  9am\tProcessor board, Replace Memory Module 1"},
      {{MEM_FAMILY_NONE, 2}, 4, 0x16, 3, false, " \t12/20/2026  9am\tCorrected Memory Event"},
      {{MEM_FAMILY_NONE, 2}, 0, 0x16, 3, false, " \t12/20/2026  9am\tProcessor board, Memory Module 1 Replaced"},
      {{MEM_FAMILY_NONE, 2}, 4, 0x16, 0, false, " \t12/20/2026   9am\tSystem board (Count = 004)"},
      {{MEM_FAMILY_NONE, 4}, 7, 0x0302, 0, true, "!\t12/20/2026  9am\tMemory board slot 2, Replace Memory Module 3"},
      {{MEM_FAMILY_NONE, 7}, 7, 0x0302, 0, true,
       "!\t12/20/2026  9am\tMemory board slot 2, Replace Memory Module in Pair 3"},
      {{MEM_FAMILY_NONE, 7}, 0, 0x0302, 0, false, "\t12/20/2026  9am\tMemory board slot 2, Memory Module in Pair 3 Replaced"},
      {{MEM_FAMILY_NONE, 4}, 0, 0x0302, 0, false, " \t12/20/2026  9am\tMemory board slot 2, Memory Module 3 Replaced"},
      {{MEM_FAMILY_NONE, 7}, 0, 0x0300, 0, false, "\t12/20/2026  9am\tSystem board, Memory Module in Pair 3 Replaced"},
      {{MEM_FAMILY_NONE, 7}, 9, 0x0300, 0, true, "!\t12/20/2026  9am\tSystem board, Replace Memory Module in Pair 3"},
      {{2, 0}, 6, 0x2100, 0xF5FF, true, "!\t12/20/2026  9am\tExpansion board, Replace Memory Module 6"},
      {{2, 0}, 6, 0x0000, 0xF5FF, false, ""},  // no module named
      {{MEM_FAMILY_NONE, 0}, 6, 0x16, 3, false, ""},  // no bank
      {{MEM_FAMILY_NONE, 7}, 6, 0x03FF, 0, false, ""},  // no slot
  };
  for (const auto& r : rows) {
    set(r.on);
    auto e = health_test::entry_bytes({.low = static_cast<std::uint8_t>(r.count), .hour = 9, .day = 20,
                                       .month = 12, .year = 26, .word1 = health_test::syndrome_ddr(r.syndrome, r.ddr)});
    // Starts as false, so rows expecting true prove that the flag was set by the call.
    bool replace = false;
    EXPECT_EQ(corr_description(e.data(), &replace), r.text) << r.count << " " << r.syndrome;
    EXPECT_EQ(replace, r.replace) << r.text;
  }
}

}  // namespace
