// The supported-board table. The boards are the simulated controllers of this system: the
// maker's vendor id 0x7E51, then the device id. QRA boards below 0x0040, VXIS boards from
// 0x0040, SAS boards from 0x0080. The first four QRA boards predate the extended firmware;
// the low byte of a board id says more (2: a cache board, 0x10: spares, 1 and 2: drives
// numbered from 1).
#include "agents/array/boards.h"

#include <algorithm>
#include <array>

namespace {

constexpr uint32_t vendor = 0x7E51u << 16;
constexpr uint8_t ext = BOARD_EXTENDED_FW;
constexpr uint8_t perf = BOARD_PERFORMANCE;
constexpr uint8_t subsys = BOARD_SUBSYSTEM_INFO;
constexpr uint8_t offset = BOARD_SLOT_OFFSET;

// Sorted by id.
constexpr std::array boards{
    array_board{.id = vendor | 0x0001, .features = 0},
    array_board{.id = vendor | 0x0002, .features = 0},
    array_board{.id = vendor | 0x0010, .features = 0},
    array_board{.id = vendor | 0x0011, .features = 0},
    array_board{.id = vendor | 0x0020, .features = ext | perf},
    array_board{.id = vendor | 0x0021, .features = ext | perf},
    array_board{.id = vendor | 0x0022, .features = ext | perf | subsys},
    array_board{.id = vendor | 0x0023, .features = ext | perf | subsys},
    array_board{.id = vendor | 0x0024, .features = ext | perf | subsys},
    array_board{.id = vendor | 0x0025, .features = ext | perf | subsys},
    array_board{.id = vendor | 0x0026, .features = ext | perf | subsys},
    array_board{.id = vendor | 0x0027, .features = ext | perf | subsys},
    array_board{.id = vendor | 0x0028, .features = ext | perf | subsys},
    array_board{.id = vendor | 0x0029, .features = ext | perf | subsys},
    array_board{.id = vendor | 0x002A, .features = ext | perf | subsys},
    array_board{.id = vendor | 0x002B, .features = ext | perf | subsys},
    array_board{.id = vendor | 0x0040, .features = ext},
    array_board{.id = vendor | 0x0041, .features = ext | perf},
    array_board{.id = vendor | 0x0042, .features = ext | perf | subsys},
    array_board{.id = vendor | 0x0043, .features = ext | perf | subsys},
    array_board{.id = vendor | 0x0044, .features = ext | perf | subsys},
    array_board{.id = vendor | 0x0045, .features = ext | perf | subsys},
    array_board{.id = vendor | 0x0046, .features = ext | perf | subsys},
    array_board{.id = vendor | 0x0047, .features = ext | perf | subsys | offset},
    array_board{.id = vendor | 0x0080, .features = ext | perf},
    array_board{.id = vendor | 0x0081, .features = ext | perf},
    array_board{.id = vendor | 0x0082, .features = ext | perf | subsys},
    array_board{.id = vendor | 0x0083, .features = ext | perf | subsys},
    array_board{.id = vendor | 0x0084, .features = ext | perf | subsys},
    array_board{.id = vendor | 0x0085, .features = ext | perf | subsys},
    array_board{.id = vendor | 0x0086, .features = ext | perf | subsys},
    array_board{.id = vendor | 0x0087, .features = ext | perf | subsys},
};

static_assert(std::ranges::is_sorted(boards, {}, &array_board::id));

constexpr long with(uint8_t feature) {
  return std::ranges::count_if(boards, [feature](const array_board& b) {
    return (b.features & feature) != 0;
  });
}
static_assert(boards.size() == 32 && with(ext) == 28 && with(perf) == 27 &&
              with(subsys) == 22 && with(offset) == 1);

}  // namespace

const array_board* find_board(uint32_t board_id) {
  auto at = std::ranges::lower_bound(boards, board_id, {}, &array_board::id);
  return at != boards.end() && at->id == board_id ? &*at : nullptr;
}

int board_supported(uint32_t board_id) { return find_board(board_id) != nullptr ? 0 : -1; }

uint8_t board_features(uint32_t board_id) {
  const array_board* b = find_board(board_id);
  return b != nullptr ? b->features : 0;
}
