// The processor caches pass and the cache sizes of the maker's EISA system boards.
#include "agents/stdeq/cpu_cache.h"

#include <cstring>
#include <span>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agents/stdeq/cpu.h"
#include "agents/stdeq/reads.h"
#include "agents/stdeq/sit_cache.h"
#include "agents/stdeq/stdeq.h"
#include "agents/stdeq/tables.h"

namespace {

// Adds level-2 and level-3 cache rows for processors that already have a row. processor_caches
// gathers the unit numbers from object_list, and cpu_cache_sizes picks one source for each unit:
// the "!SIT" cache record, else the ISA system id when EISA is unavailable, else the board tables
// by product number. What it finds goes through record_cache, which creates the row, fills it and
// writes it. A cache row made by an earlier source stays as it was.
struct board_cache {
  std::uint32_t product;
  std::uint8_t units;  // 64 KB each
};

// System boards and their level-2 cache; later revisions of a board are in the second
// table, which wins.
constexpr board_cache board_caches[] = {
    {.product = 0x0710, .units = 4},  {.product = 0x0711, .units = 4},
    {.product = 0x0720, .units = 8},  {.product = 0x0730, .units = 2},
    {.product = 0x0740, .units = 16},
};
constexpr board_cache board_cache_revisions[] = {
    {.product = 0x0720, .units = 16},
    {.product = 0x0740, .units = 32},
};

const board_cache* find_board(std::span<const board_cache> table, std::uint16_t product) {
  for (const auto& row : table)
    if (row.product == product) return &row;
  return nullptr;
}

// The "!SIT" cache record 6: level 2 in bytes 2-4, level 3 for units 0-3 in the nibbles of
// bytes 10-11 and the words at 13.
void sit_record_caches(int unit) {
  const std::uint8_t* r = sit_cache.record6.data;
  if ((r[2] & 0x02) != 0) {
    // Bit 1 decides whether there is a row at all, bit 0 whether it has a size. Size counts 16 KB
    // steps: a byte of 32 becomes 512 KB. Without bit 0 the row is still made, with size and speed
    // 0.
    bool present = (r[2] & 0x01) != 0;
    record_cache(unit, 2, present ? r[3] * 16u : 0u, present ? r[4] : 0u, 1);
  }
  // Level 3 needs the full 21 bytes: the word of unit 3 starts at 13 + 2 * 3 = 19 and ends at byte
  // 20, the last one.
  if (sit_cache.record6.length != 21 || unit < 0 || unit > 3) return;
  // Two units share a byte, the even one in the low nibble: unit 3 uses the high nibble of byte
  // 11.
  std::uint8_t byte = r[10 + unit / 2];
  std::uint8_t nibble = unit % 2 == 0 ? byte & 0x0F : byte >> 4;
  if ((nibble & 0x01) == 0) return;
  std::uint32_t size = 0, speed = 0;
  if ((nibble & 0x02) != 0) {
    const std::uint8_t* word = r + 13 + 2 * unit;
    size = word[0] * 64u;
    speed = word[1];
  }
  record_cache(unit, 3, size, speed, 1);
}

}  // namespace

std::uint16_t system_board_product() {
  if (eisa_unavailable != 0 || system_id_status != 0) return 0;
  // Id bytes 0x07 and 0x40 make product 0x0740.
  return static_cast<std::uint16_t>(system_board_id[3] << 8 | system_board_id[4]);
}

int board_cache_units(std::uint16_t product) {
  const board_cache* row = find_board(board_caches, product);
  if (row == nullptr) return 0;
  // The revision table is consulted only for a product in the first table; a board listed in the
  // second alone would give 0. Product 0x0740 gives 32 units, that is 2048 KB.
  const board_cache* revision = find_board(board_cache_revisions, product);
  return revision != nullptr ? revision->units : row->units;
}

int record_cache(int unit, int level, std::uint32_t size, std::uint32_t speed,
                 std::uint32_t status) {
  OBJECT_T* row = cache_object(ROW_CREATE, unit, level);
  if (row == nullptr) return -1;
  item_set_u32(row_attribute(row, CACHE_SIZE), size);
  item_set_u32(row_attribute(row, CACHE_SPEED), speed);
  item_set_u32(row_attribute(row, CACHE_STATUS), status);
  // Creation already wrote the row with zero sizes; this second write puts the values set above
  // into the file.
  cache_object(ROW_WRITE, unit, level);
  return 0;
}

int cpu_cache_sizes(int unit) {
  load_sit_cache();
  if (sit_absent == 0 && sit_cache.record6.length > 0) {
    sit_record_caches(unit);
    return 0;
  }
  if (eisa_unavailable != 0) {
    std::uint16_t w = 0, other = 0;
    if (get_isa_system_id(&w, &other) != 0) return -1;
    // Accepts ids 0x10-0x1F and 0x30-0x3F; bit 3 then selects the size, so 0x18 gives 64 KB and
    // 0x12 a row with size 0.
    if ((w & 0xFFF0) == 0x10 || (w & 0xFFF0) == 0x30)
      record_cache(unit, 2, (w & 0x08) != 0 ? 64u : 0u, 0, 1);
    return 0;
  }
  int units = board_cache_units(system_board_product());
  if (units != 0) record_cache(unit, 2, static_cast<std::uint32_t>(units) * 64u, 0, 1);
  return 0;
}

int processor_caches() {
  // The rows are collected first: the pass adds cache rows to the list it walks.
  std::vector<int> units;
  if (object_list != nullptr) {
    // The list is a ring, so the walk ends on returning to its head; an empty list is null and has
    // to be excluded before the do loop.
    list_node* node = object_list;
    do {
      auto* object = static_cast<OBJECT_T*>(node->data);
      const char* name = object->name;
      // Only the last path component is compared, so the directory prefix of a row's name does not
      // matter.
      const char* last = std::strrchr(name, '/');
      last = last != nullptr ? last + 1 : name;
      if (std::strncmp(last, "cpu.", 4) == 0)
        units.push_back(static_cast<int>(item_get_u32(row_attribute(object, CPU_UNIT_INDEX))));
      node = node->next;
    } while (node != object_list);
  }
  for (int unit : units) cpu_cache_sizes(unit);
  return 0;
}
