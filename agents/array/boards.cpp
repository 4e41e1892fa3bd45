// The supported-board table. The boards are the simulated controllers of this system: the
// maker's vendor id 0x7E51, then the device id. QRA boards below 0x0040, VXIS boards from
// 0x0040, SAS boards from 0x0080. The first four QRA boards predate the extended firmware;
// the low byte of a board id says more (2: a cache board, 0x10: spares, 1 and 2: drives
// numbered from 1). Model codes follow the table's order.
#include "agents/array/boards.h"

#include <algorithm>
#include <array>

namespace {

// Maps a 32-bit board id to a constant row of features and model codes, and checks the whole table
// while it compiles. Every lookup is a binary search, so the rows must stay in id order. The
// static_asserts pin that order, the number of rows, the count of each feature flag and the model
// codes, so a new row does not build until the figures beside the table are brought up to date.
// Nothing here changes at run time, so callers share one table and may call in any order.
constexpr uint32_t vendor = 0x7E51u << 16;
constexpr uint8_t ext = BOARD_EXTENDED_FW;
constexpr uint8_t perf = BOARD_PERFORMANCE;
constexpr uint8_t subsys = BOARD_SUBSYSTEM_INFO;
constexpr uint8_t offset = BOARD_SLOT_OFFSET;
constexpr uint8_t keeps_interrupt = MODEL_KEEPS_INTERRUPT;
constexpr uint8_t revision_c = MODEL_REVISION_C;

// Sorted by id.
constexpr std::array boards{
    array_board{.id = vendor | 0x0001, .features = 0, .model = 2, .model_flags = keeps_interrupt},
    array_board{.id = vendor | 0x0002, .features = 0, .model = 3, .model_flags = keeps_interrupt},
    array_board{.id = vendor | 0x0010, .features = 0, .model = 4, .model_flags = revision_c},
    array_board{.id = vendor | 0x0011, .features = 0, .model = 5, .model_flags = revision_c},
    array_board{.id = vendor | 0x0020, .features = ext | perf, .model = 6, .model_flags = 0},
    array_board{.id = vendor | 0x0021, .features = ext | perf, .model = 7, .model_flags = 0},
    array_board{.id = vendor | 0x0022, .features = ext | perf | subsys, .model = 8, .model_flags = 0},
    array_board{.id = vendor | 0x0023, .features = ext | perf | subsys, .model = 9, .model_flags = 0},
    array_board{.id = vendor | 0x0024, .features = ext | perf | subsys, .model = 10, .model_flags = 0},
    array_board{.id = vendor | 0x0025, .features = ext | perf | subsys, .model = 12, .model_flags = 0},
    array_board{.id = vendor | 0x0026, .features = ext | perf | subsys, .model = 13, .model_flags = 0},
    array_board{.id = vendor | 0x0027, .features = ext | perf | subsys, .model = 14, .model_flags = 0},
    array_board{.id = vendor | 0x0028, .features = ext | perf | subsys, .model = 15, .model_flags = 0},
    array_board{.id = vendor | 0x0029, .features = ext | perf | subsys, .model = 16, .model_flags = 0},
    array_board{.id = vendor | 0x002A, .features = ext | perf | subsys, .model = 17, .model_flags = 0},
    array_board{.id = vendor | 0x002B, .features = ext | perf | subsys, .model = 18, .model_flags = 0},
    array_board{.id = vendor | 0x0040, .features = ext, .model = 19, .model_flags = 0},
    array_board{.id = vendor | 0x0041, .features = ext | perf, .model = 20, .model_flags = 0},
    array_board{.id = vendor | 0x0042, .features = ext | perf | subsys, .model = 21, .model_flags = 0},
    array_board{.id = vendor | 0x0043, .features = ext | perf | subsys, .model = 22, .model_flags = 0},
    array_board{.id = vendor | 0x0044, .features = ext | perf | subsys, .model = 23, .model_flags = 0},
    array_board{.id = vendor | 0x0045, .features = ext | perf | subsys, .model = 24, .model_flags = 0},
    array_board{.id = vendor | 0x0046, .features = ext | perf | subsys, .model = 25, .model_flags = 0},
    array_board{.id = vendor | 0x0047, .features = ext | perf | subsys | offset, .model = 26, .model_flags = 0},
    array_board{.id = vendor | 0x0080, .features = ext | perf, .model = 27, .model_flags = 0},
    array_board{.id = vendor | 0x0081, .features = ext | perf, .model = 28, .model_flags = 0},
    array_board{.id = vendor | 0x0082, .features = ext | perf | subsys, .model = 29, .model_flags = 0},
    array_board{.id = vendor | 0x0083, .features = ext | perf | subsys, .model = 30, .model_flags = 0},
    array_board{.id = vendor | 0x0084, .features = ext | perf | subsys, .model = 31, .model_flags = 0},
    array_board{.id = vendor | 0x0085, .features = ext | perf | subsys, .model = 32, .model_flags = 0},
    array_board{.id = vendor | 0x0086, .features = ext | perf | subsys, .model = 33, .model_flags = 0},
    array_board{.id = vendor | 0x0087, .features = ext | perf | subsys, .model = 34, .model_flags = 0},
};

// lookup and listed halve the table at each step, so a row out of place could hide boards that are
// present; this stops the build instead. Equal ids count as sorted, so uniqueness has to be kept
// by hand.
static_assert(std::ranges::is_sorted(boards, {}, &array_board::id));

// Counts the rows that have the flag. With a mask of several bits, a row with at least one of them
// would count.
constexpr long with(uint8_t feature) {
  return std::ranges::count_if(boards, [feature](const array_board& b) {
    return (b.features & feature) != 0;
  });
}
// The 32 rows less the first four give 28 with ext. Board 0x0040 has ext without perf, which
// leaves 27, and only 0x0047 has offset.
static_assert(boards.size() == 32 && with(ext) == 28 && with(perf) == 27 &&
              with(subsys) == 22 && with(offset) == 1);

// Model codes run from 2 to 34, each once; 11 is the revision-C form of two boards.
constexpr bool models_distinct() {
  for (std::size_t i = 0; i < boards.size(); ++i) {
    // The range 2 to 34 has 33 values, 32 without 11, and the table has 32 rows. Distinct codes
    // therefore use up the range, and one more row needs a wider limit here.
    if (boards[i].model < 2 || boards[i].model > 34 || boards[i].model == 11) return false;
    // Comparing with earlier rows only is enough: each pair is met once, and a row is not compared
    // with itself.
    for (std::size_t j = 0; j < i; ++j)
      if (boards[j].model == boards[i].model) return false;
  }
  return true;
}
constexpr long model_flagged(uint8_t flag) {
  return std::ranges::count_if(boards, [flag](const array_board& b) {
    return (b.model_flags & flag) != 0;
  });
}
// The two interrupt rows are 0x0001 and 0x0002, the two revision-C rows 0x0010 and 0x0011.
static_assert(models_distinct() && model_flagged(keeps_interrupt) == 2 &&
              model_flagged(revision_c) == 2);

constexpr const array_board* lookup(uint32_t id) {
  // Finds the first row whose id is not below the one asked for, which need not be a match: device
  // 0x0030 lands on the row of 0x0040.
  auto at = std::ranges::lower_bound(boards, id, {}, &array_board::id);
  // The end test must come first, because an id above the last row, such as device 0x0090, leaves
  // nothing to read. The pointer leads into the static table, so it stays valid and is not to be
  // freed.
  return at != boards.end() && at->id == id ? &*at : nullptr;
}

// The boards named on their own are boards of the table; the extra serial-number board is
// not in the subsystem list.
constexpr bool listed(uint32_t id) {
  return std::ranges::binary_search(boards, id, {}, &array_board::id);
}
// The listed tests stand before the lookup, so its result is not null when features is read.
static_assert(listed(BOARD_TAPE_PROBE) && listed(BOARD_ACCESS_MODULES) &&
              listed(BOARD_DAUGHTER_BOARD) && listed(BOARD_EXTRA_SERIAL) &&
              (lookup(BOARD_EXTRA_SERIAL)->features & subsys) == 0);

}  // namespace

const array_board* find_board(uint32_t board_id) { return lookup(board_id); }

// 0 means supported, so the result must be compared with 0 and not used as a truth value.
int board_supported(uint32_t board_id) { return find_board(board_id) != nullptr ? 0 : -1; }

uint8_t board_features(uint32_t board_id) {
  const array_board* b = find_board(board_id);
  // 0 is also the answer for a known board without features, such as 0x0001; find_board tells the
  // two apart.
  return b != nullptr ? b->features : 0;
}

bool board_has_serial_number(uint32_t board_id) {
  // BOARD_EXTRA_SERIAL has features 3 (ext and perf), so the flag test alone would answer false
  // for it.
  return board_id == BOARD_EXTRA_SERIAL || (board_features(board_id) & BOARD_SUBSYSTEM_INFO) != 0;
}
