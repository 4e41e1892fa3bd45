// The pool tests' look at a root.
#pragma once

#include <cstdint>
#include <cstring>

#include "web/pool/pool.h"
#include "web/pool/pool_table.h"

namespace tvk::test {

// What a walk along a root's pools and blocks finds, every link checked on the way.
struct root_census {
  uint32_t pools = 0;
  uint32_t held = 0;
  uint32_t used = 0;
  bool sound = true;
};

inline root_census walk_root(uint32_t root) {
  root_census census;
  for (pool_header* pool = pool_root_head(root); pool; pool = pool->ph_next) {
    ++census.pools;
    if (pool->ph_group != POOL_NEW_GROUP) ++census.held;
    uint32_t previous = POOL_BASE;
    uint32_t free_link = POOL_BASE;
    uint32_t largest = 0;
    for (uint32_t offset = POOL_FIRST; offset != 0; offset = pool_after(pool, offset)) {
      pool_block* block = pool_block_at(pool, offset);
      if (block->pb_previous != previous) census.sound = false;
      if (std::memcmp(block->pb_signature, "used", 4) == 0) {
        ++census.used;
        if (TvkKrnoCheckMemory(reinterpret_cast<char*>(block) + POOL_HEADER_SIZE, "census.h", __LINE__) != 1)
          census.sound = false;
      } else if (std::memcmp(block->pb_signature, "free", 4) == 0) {
        // Free blocks are linked in address order and never lie side by side.
        if (pool_block_at(pool, free_link)->pb_next != offset) census.sound = false;
        if (free_link != POOL_BASE && free_link == previous) census.sound = false;
        if (block->pb_size > largest) largest = block->pb_size;
        free_link = offset;
      } else {
        census.sound = false;
      }
      previous = offset;
    }
    if (pool_block_at(pool, free_link)->pb_next != 0) census.sound = false;
    if (pool_base(pool)->pb_size != largest) census.sound = false;
  }
  return census;
}

}  // namespace tvk::test
