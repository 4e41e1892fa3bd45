// The pool allocator: 49 roots of pool chains, groups of pools released at once, first-fit
// blocks in address order with split and merge, and the fatal stop when memory is damaged
// or exhausted. Every operation runs under critical section 0 (an allocation zeroes its block
// after leaving it), and finds its pools through lists kept beside the chains rather than by
// walking them. A request thread's small allocations come from its arena (arena.cpp) first.
#include "web/pool/pool.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "web/debug/debug.h"
#include "web/os/system.h"
#include "web/os/thread.h"
#include "web/pool/arena.h"
#include "web/pool/pool_table.h"

uint32_t PoolCount[POOL_ROOTS];

namespace {

// A remainder of this many bytes or fewer stays with the block it was cut from.
constexpr uint32_t SPLIT_SLACK = 64;

pool_header* roots[POOL_ROOTS];
uint32_t group_ids;         // the last group identity handed out
uint32_t previous_request;  // for the memorysummary line
bool busy;                  // a pool operation is in progress
thread_local int depth;     // this thread's nesting inside pool operations

// Arenas in one pool: a pool holds one group's blocks, and a group's arena at most this many.
constexpr uint32_t POOL_ARENAS = 1 + POOL_ARENA_LIMIT / POOL_ARENA_BLOCK;

// What the allocator keeps of a pool outside its data, in the area just before its header
// (the area starts with the block-start bits, then this record, then the pool): its place in
// the root's chain, the next pool of its group, where arenas lie in it (so that a free of
// arena memory on a thread other than the arena's own is told from a bad pointer), and one
// bit per 32-byte step of the data that marks where a block header starts, so a pointer is
// placed without walking blocks.
struct alignas(16) pool_side {
  uint64_t order;           // rises along the root's chain
  pool_header* group_next;  // the group's next pool in chain order
  uint32_t root;
  uint32_t words;           // 64-bit words of block-start bits
  uint32_t arenas;          // arena spans in use below
  uint32_t arena_begin[POOL_ARENAS];  // offsets from the pool's start
  uint32_t arena_end[POOL_ARENAS];
};
static_assert(sizeof(pool_side) % 16 == 0);

pool_side* side_of(pool_header* pool) { return reinterpret_cast<pool_side*>(pool) - 1; }
uint64_t* starts_of(pool_header* pool) { return reinterpret_cast<uint64_t*>(side_of(pool)) - side_of(pool)->words; }
void* area_of(pool_header* pool) { return starts_of(pool); }

uint32_t offset_in(pool_header* pool, const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer) - reinterpret_cast<uintptr_t>(pool));
}
bool in_arena(pool_header* pool, const void* pointer) {
  pool_side* side = side_of(pool);
  uint32_t at = offset_in(pool, pointer);
  for (uint32_t i = 0; i < side->arenas; ++i)
    if (at >= side->arena_begin[i] && at < side->arena_end[i]) return true;
  return false;
}
// Arenas that start inside the memory from begin for size bytes are gone.
void drop_arenas(pool_header* pool, const void* begin, size_t size) {
  pool_side* side = side_of(pool);
  uint32_t low = offset_in(pool, begin);
  for (uint32_t i = 0; i < side->arenas;)
    if (side->arena_begin[i] >= low && side->arena_begin[i] - low < size) {
      --side->arenas;
      side->arena_begin[i] = side->arena_begin[side->arenas];
      side->arena_end[i] = side->arena_end[side->arenas];
    } else {
      ++i;
    }
}

uint32_t start_bit(uint32_t offset) { return (offset - POOL_FIRST) / POOL_HEADER_SIZE; }
bool is_start(pool_header* pool, uint32_t offset) {
  uint32_t bit = start_bit(offset);
  return (starts_of(pool)[bit / 64] >> (bit % 64)) & 1;
}
void mark_start(pool_header* pool, uint32_t offset, bool on) {
  uint32_t bit = start_bit(offset);
  uint64_t mask = uint64_t{1} << (bit % 64);
  if (on)
    starts_of(pool)[bit / 64] |= mask;
  else
    starts_of(pool)[bit / 64] &= ~mask;
}
// The nearest block start after offset, 0 when none.
uint32_t start_after(pool_header* pool, uint32_t offset) {
  uint64_t* words = starts_of(pool);
  uint32_t count = side_of(pool)->words;
  uint32_t bit = start_bit(offset) + 1;
  for (uint32_t word = bit / 64; word < count; ++word) {
    uint64_t bits = words[word];
    if (word == bit / 64) bits &= ~uint64_t{0} << (bit % 64);
    if (bits) return POOL_FIRST + (word * 64 + static_cast<uint32_t>(__builtin_ctzll(bits))) * POOL_HEADER_SIZE;
  }
  return 0;
}
// The nearest block start before offset, POOL_BASE when none.
uint32_t start_before(pool_header* pool, uint32_t offset) {
  uint64_t* words = starts_of(pool);
  uint32_t bit = start_bit(offset);
  for (uint32_t word = bit / 64 + 1; word-- > 0;) {
    uint64_t bits = words[word];
    if (word == bit / 64) bits &= bit % 64 ? ~uint64_t{0} >> (64 - bit % 64) : 0;
    if (bits) return POOL_FIRST + (word * 64 + 63 - static_cast<uint32_t>(__builtin_clzll(bits))) * POOL_HEADER_SIZE;
  }
  return POOL_BASE;
}

// Each root's pools sorted by what the allocation walk looks for: pools of no group, pools
// of a group that hold nothing (returned to no group when a walk reaches them), and the
// first pool of each group. The lists are in chain order.
struct root_lists {
  pool_header* tail = nullptr;
  uint64_t next_order = 0;
  pool_order_list free_pools;
  pool_order_list idle_pools;
  pool_group_table groups;
};

// Kept for the life of the process: request threads may still allocate while it ends.
root_lists* root_table() {
  static auto* table = new root_lists[POOL_ROOTS];
  return table;
}
// Every pool of every root by address, for placing a pointer.
std::vector<pool_header*>& pool_index() {
  static auto* index = new std::vector<pool_header*>;
  return *index;
}

void index_add(pool_header* pool) {
  auto& index = pool_index();
  index.insert(std::upper_bound(index.begin(), index.end(), pool, std::less<>()), pool);
}
void index_remove(pool_header* pool) {
  auto& index = pool_index();
  auto at = std::lower_bound(index.begin(), index.end(), pool, std::less<>());
  if (at != index.end() && *at == pool) index.erase(at);
}

// The group's pools, in chain order.
void link_group(root_lists& lists_of_root, pool_header* pool) {
  pool_header** link = lists_of_root.groups.slot(pool->ph_group);
  uint64_t order = side_of(pool)->order;
  while (*link && side_of(*link)->order < order) link = &side_of(*link)->group_next;
  side_of(pool)->group_next = *link;
  *link = pool;
}
void unlink_group(root_lists& lists_of_root, pool_header* pool) {
  pool_header** head = lists_of_root.groups.find(pool->ph_group);
  if (head == nullptr) return;
  for (pool_header** link = head; *link; link = &side_of(*link)->group_next)
    if (*link == pool) {
      *link = side_of(pool)->group_next;
      break;
    }
  side_of(pool)->group_next = nullptr;
  if (*head == nullptr) lists_of_root.groups.erase(pool->ph_group);
}

uint32_t system_clock() { return static_cast<uint32_t>(std::time(nullptr)); }
uint32_t (*clock_now)() = system_clock;

const char* const CALLOC = "TvkKrnoCallocMemory";
const char* const FREE = "TvkKrnoFreeMemory";

bool signature_is(const char* signature, const char* want) {
  return std::memcmp(signature, want, 4) == 0;
}
void set_signature(char* signature, const char* value) { std::memcpy(signature, value, 4); }

void stamp(pool_block* block, const char* unit, int line) {
  block->pb_unit = unit;
  block->pb_line = static_cast<uint32_t>(line);
  block->pb_time = clock_now();
}

void set_pool_count(uint32_t root, uint32_t value) {
  std::atomic_ref<uint32_t>(PoolCount[root]).store(value, std::memory_order_relaxed);
}

// Pools of each root that a group holds: free pools, cleared ones at once, are not counted.
uint32_t held_pools[POOL_ROOTS];

void add_held(uint32_t root, int change) {
  std::atomic_ref<uint32_t>(held_pools[root]).store(static_cast<uint32_t>(static_cast<int>(held_pools[root]) + change),
                                                    std::memory_order_relaxed);
}

char* data_of(pool_block* block) { return reinterpret_cast<char*>(block) + POOL_HEADER_SIZE; }

// The whole data of the pool as one free block after the base block. What the blocks held
// stays behind: nothing reads free data (the listings follow the headers and copy used data
// only), and an allocation zeroes its block once it is out of the pools' section.
void reset_blocks(pool_header* pool, const char* unit, int line) {
  pool_unpoison(reinterpret_cast<char*>(pool) + POOL_DATA, pool->ph_size);
  side_of(pool)->arenas = 0;
  std::memset(starts_of(pool), 0, side_of(pool)->words * sizeof(uint64_t));
  mark_start(pool, POOL_FIRST, true);
  pool_block* block = pool_block_at(pool, POOL_FIRST);
  set_signature(block->pb_signature, "free");
  block->pb_size = pool->ph_size;
  block->pb_previous = POOL_BASE;
  block->pb_next = 0;
  stamp(block, unit, line);
  pool_block* base = pool_base(pool);
  base->pb_next = POOL_FIRST;
  base->pb_size = pool->ph_size;
}

// A group identity that no pool carries: the pool that founds a group cannot lend its own,
// since an earlier group founded by it may still own other pools.
uint32_t new_group_id() {
  do {
    ++group_ids;
  } while (group_ids == POOL_SHARED_GROUP || group_ids == POOL_NEW_GROUP);
  return group_ids;
}

void enter_busy(const char* unit, int line) {
  if (busy) TvkKrnoPoolCallocExit(unit, line, "%s: not blocking %s#%d\n", CALLOC, unit, line);
  busy = true;
}

struct busy_mark {
  busy_mark(const char* unit, int line) { enter_busy(unit, line); }
  ~busy_mark() { busy = false; }
};

void check_pool(pool_header* pool, uint32_t root, const char* unit, int line) {
  if (pool_base(pool)->pb_size > pool->ph_size)
    TvkKrnoPoolCallocExit(unit, line, "%s: improper size (%d > %d) root %d group %016lX %s#%d\n",
                          CALLOC, static_cast<int>(pool_base(pool)->pb_size),
                          static_cast<int>(pool->ph_size), static_cast<int>(root),
                          static_cast<unsigned long>(pool->ph_group), unit, line);
}

// The next free block after the one at offset, checked: it lies further on, inside the
// pool, on a block boundary, and is marked free.
uint32_t next_free(pool_header* pool, uint32_t offset, uint32_t root, const char* unit, int line) {
  pool_block* block = pool_block_at(pool, offset);
  uint32_t next = block->pb_next;
  if (next == 0) return 0;
  if (next <= offset || next >= POOL_DATA + pool->ph_size || (next - POOL_FIRST) % POOL_HEADER_SIZE)
    TvkKrnoPoolCallocExit(unit, line, "%s: bad link (%016lX/%5d > %016lX) root %d group %016lX %s#%d\n",
                          CALLOC, pool_address(block), static_cast<int>(block->pb_size),
                          pool_address(pool_block_at(pool, next)), static_cast<int>(root),
                          static_cast<unsigned long>(pool->ph_group), unit, line);
  if (!signature_is(pool_block_at(pool, next)->pb_signature, "free"))
    TvkKrnoPoolCallocExit(unit, line, "%s: bad link %016lX root %d pool %016lX group %016lX %s#%d\n",
                          CALLOC, pool_address(pool_block_at(pool, next)), static_cast<int>(root),
                          pool_address(pool), static_cast<unsigned long>(pool->ph_group), unit, line);
  return next;
}

const char* group_name(uint32_t root, uint32_t group, const pool_header* except) {
  if (pool_header** head = root_table()[root].groups.find(group))
    for (pool_header* pool = *head; pool; pool = side_of(pool)->group_next)
      if (pool != except) return pool->ph_name;
  return "Used Pool";
}

pool_header* new_pool(uint32_t root, uint32_t request, const char* unit, int line) {
  uint32_t size = request <= POOL_DATA_SIZE ? POOL_DATA_SIZE : request + POOL_DATA_SIZE;
  // A bit for each header place, and one for the end of the data (where a search stops).
  uint32_t words = (size / POOL_HEADER_SIZE + 2 + 63) / 64;
  words += words % 2;  // keeps the pool on a 16-byte boundary
  size_t prefix = words * sizeof(uint64_t) + sizeof(pool_side);
  auto* area = static_cast<char*>(std::calloc(1, prefix + size + POOL_DATA));
  if (area == nullptr) {
    DebugOutput("%s: error calloc failed %s#%d\n", CALLOC, unit, line);
    return nullptr;
  }
  auto* pool = reinterpret_cast<pool_header*>(area + prefix);
  root_lists& r = root_table()[root];
  pool_side* side = side_of(pool);
  side->order = r.next_order++;
  side->root = root;
  side->words = words;
  set_signature(pool->ph_signature, "pool");
  pool->ph_size = size;
  pool->ph_group = POOL_NEW_GROUP;
  pool->ph_name = "New Pool";
  set_signature(pool_base(pool)->pb_signature, "base");
  reset_blocks(pool, unit, line);
  if (r.tail)
    r.tail->ph_next = pool;
  else
    roots[root] = pool;
  r.tail = pool;
  r.free_pools.emplace(side->order, pool);
  index_add(pool);
  set_pool_count(root, PoolCount[root] + 1);
  if (DebugCategory(DEBUG_MEMORY))
    DebugOutput("%s: new pool %016lX/%d root %d %s#%d\n", CALLOC, pool_address(pool),
                static_cast<int>(size), static_cast<int>(root), unit, line);
  return pool;
}

// A pool of a group that holds nothing returns to no group.
void release_idle(root_lists& r, uint32_t root, pool_header* pool) {
  r.idle_pools.erase(side_of(pool)->order);
  unlink_group(r, pool);
  pool->ph_group = POOL_NEW_GROUP;
  r.free_pools.emplace(side_of(pool)->order, pool);
  add_held(root, -1);
}

// The first pool of the list, before the order limit, with room for the request.
pool_header* first_with_room(const pool_order_list& pools, uint64_t limit,
                             uint32_t request) {
  for (auto& [order, pool] : pools) {
    if (order >= limit) break;
    if (pool_base(pool)->pb_size >= request) return pool;
  }
  return nullptr;
}

// The pool the walk along the root's chain would stop at: the first that belongs to the
// group or to no group (a pool that holds nothing counts as no group's) and has room.
// The pools that hold nothing before it (all of them when none has room) return to no group.
pool_header* choose_pool(uint32_t root, uint32_t group, uint32_t request, const char* unit, int line) {
  root_lists& r = root_table()[root];
  uint64_t limit = UINT64_MAX;
  pool_header* chosen = nullptr;
  if (group != POOL_NEW_GROUP) {
    if (pool_header** head = r.groups.find(group))
      for (pool_header* pool = *head; pool; pool = side_of(pool)->group_next) {
        check_pool(pool, root, unit, line);
        if (pool_base(pool)->pb_size >= request) {
          chosen = pool;
          limit = side_of(pool)->order;
          break;
        }
      }
  }
  for (auto* pools : {&r.free_pools, &r.idle_pools})
    if (pool_header* pool = first_with_room(*pools, limit, request)) {
      chosen = pool;
      limit = side_of(pool)->order;
    }
  if (chosen) check_pool(chosen, root, unit, line);
  while (!r.idle_pools.empty() && r.idle_pools.front().first <= limit)
    release_idle(r, root, r.idle_pools.front().second);
  return chosen;
}

// First fit along the pool's free list; the pool's largest free block is recomputed.
pool_block* take_block(pool_header* pool, uint32_t root, uint32_t request, const char* unit,
                       int line) {
  pool_block* used = nullptr;
  uint32_t largest = 0;
  uint32_t previous = POOL_BASE;
  for (uint32_t offset = next_free(pool, POOL_BASE, root, unit, line); offset != 0;) {
    pool_block* block = pool_block_at(pool, offset);
    uint32_t following = next_free(pool, offset, root, unit, line);
    if (used != nullptr || block->pb_size < request) {
      if (block->pb_size > largest) largest = block->pb_size;
      previous = offset;
      offset = following;
      continue;
    }
    if (block->pb_size - request <= SPLIT_SLACK) {
      pool_block_at(pool, previous)->pb_next = following;
    } else {
      uint32_t rest_offset = offset + POOL_HEADER_SIZE + request;
      pool_block* rest = pool_block_at(pool, rest_offset);
      set_signature(rest->pb_signature, "free");
      rest->pb_size = block->pb_size - request - POOL_HEADER_SIZE;
      rest->pb_previous = offset;
      rest->pb_next = following;
      rest->pb_unit = block->pb_unit;
      rest->pb_line = block->pb_line;
      rest->pb_time = block->pb_time;
      mark_start(pool, rest_offset, true);
      if (uint32_t beyond = pool_after(pool, rest_offset))
        pool_block_at(pool, beyond)->pb_previous = rest_offset;
      pool_block_at(pool, previous)->pb_next = rest_offset;
      block->pb_size = request;
      if (rest->pb_size > largest) largest = rest->pb_size;
      previous = rest_offset;
    }
    set_signature(block->pb_signature, "used");
    block->pb_next = pool_after(pool, offset);
    stamp(block, unit, line);
    used = block;
    offset = following;
  }
  pool_base(pool)->pb_size = largest;
  return used;
}

// The block's data is not zeroed yet: its size is left in zero_size for the caller, who
// clears it outside the section.
void* allocate(uint32_t root, uint32_t& group, size_t count, size_t size, uint32_t& zero_size,
               const char* unit, int line) {
  if (size != 0 && count > (UINT32_MAX - 2 * POOL_DATA_SIZE) / size) return nullptr;
  uint32_t request = static_cast<uint32_t>(count * size);
  request = (request + POOL_HEADER_SIZE - 1) & ~(POOL_HEADER_SIZE - 1);

  pool_header* chosen = choose_pool(root, group, request, unit, line);
  if (chosen == nullptr) chosen = new_pool(root, request, unit, line);
  if (chosen == nullptr) return nullptr;

  if (chosen->ph_group == POOL_NEW_GROUP) {
    add_held(root, 1);
    root_table()[root].free_pools.erase(side_of(chosen)->order);
    if (group == POOL_NEW_GROUP) {
      chosen->ph_group = new_group_id();
      chosen->ph_name = "Used Pool";
    } else {
      chosen->ph_name = group_name(root, group, chosen);
      chosen->ph_group = group;
    }
    link_group(root_table()[root], chosen);
  }
  stamp(pool_base(chosen), unit, line);
  group = chosen->ph_group;

  pool_block* block = take_block(chosen, root, request, unit, line);
  if (block == nullptr) return nullptr;
  void* data = data_of(block);
  zero_size = block->pb_size;
  if (DebugCategory(DEBUG_MEMORY | DEBUG_MEMORYTRACE) ||
      (request > previous_request && DebugCategory(DEBUG_MEMORYSUMMARY)))
    DebugOutput("%s: used %016lX %d/%d group %016lX %s#%d\n", CALLOC, pool_address(data),
                static_cast<int>(size), static_cast<int>(count), static_cast<unsigned long>(group),
                unit, line);
  previous_request = request;
  return data;
}

// The pool whose data holds the pointer, null when none.
pool_header* pool_holding(const void* pointer) {
  auto address = reinterpret_cast<uintptr_t>(pointer);
  auto& index = pool_index();
  auto after = std::upper_bound(index.begin(), index.end(), address,
                                [](uintptr_t a, pool_header* p) { return a < reinterpret_cast<uintptr_t>(p); });
  if (after == index.begin()) return nullptr;
  pool_header* pool = *(after - 1);
  auto start = reinterpret_cast<uintptr_t>(pool);
  if (address < start + POOL_DATA || address >= start + POOL_DATA + pool->ph_size) return nullptr;
  return pool;
}

// The pool and block offset of a data pointer; false when no pool holds it on a block
// boundary.
bool find_block(const void* pointer, pool_header** pool_out, uint32_t* root_out,
                uint32_t* offset_out) {
  auto address = reinterpret_cast<uintptr_t>(pointer);
  pool_header* pool = pool_holding(pointer);
  if (pool == nullptr) return false;
  auto start = reinterpret_cast<uintptr_t>(pool);
  // Only a block boundary counts, never a place inside data.
  auto offset = static_cast<uint32_t>(address - start - POOL_HEADER_SIZE);
  if ((offset - POOL_FIRST) % POOL_HEADER_SIZE != 0 || !is_start(pool, offset)) return false;
  *pool_out = pool;
  *root_out = side_of(pool)->root;
  *offset_out = offset;
  return true;
}

// The block's header agrees with the block starts around it: its size reaches the next
// start (or the end), and its previous block is the start before it.
bool block_in_place(pool_header* pool, uint32_t offset) {
  pool_block* block = pool_block_at(pool, offset);
  uint64_t reach = uint64_t{offset} + POOL_HEADER_SIZE + block->pb_size;
  uint32_t next = start_after(pool, offset);
  if (next != 0 ? reach != next : reach != POOL_DATA + pool->ph_size) return false;
  return block->pb_previous == start_before(pool, offset);
}

void free_block(pool_header* pool, uint32_t root, uint32_t offset, const char* unit, int line) {
  pool_block* block = pool_block_at(pool, offset);
  set_signature(block->pb_signature, "free");
  stamp(block, unit, line);
  // An arena in the block goes with it.
  drop_arenas(pool, data_of(block), block->pb_size);
  arena_forget_span(data_of(block), block->pb_size);
  pool_unpoison(data_of(block), block->pb_size);
  std::memset(data_of(block), 0, block->pb_size);

  // The nearest free blocks before and after it.
  uint32_t before = POOL_BASE;
  uint32_t following = next_free(pool, POOL_BASE, root, unit, line);
  while (following != 0 && following < offset) {
    before = following;
    following = next_free(pool, following, root, unit, line);
  }
  uint32_t physical_next = pool_after(pool, offset);
  if (physical_next != 0 && physical_next == following) {
    pool_block* next = pool_block_at(pool, following);
    block->pb_size += next->pb_size + POOL_HEADER_SIZE;
    block->pb_next = next->pb_next;
    std::memset(next, 0, POOL_HEADER_SIZE);
    mark_start(pool, following, false);
  } else {
    block->pb_next = following;
  }
  uint32_t result = offset;
  pool_block* previous = pool_block_at(pool, before);
  if (before != POOL_BASE && block->pb_previous == before) {
    previous->pb_size += block->pb_size + POOL_HEADER_SIZE;
    previous->pb_next = block->pb_next;
    stamp(previous, unit, line);
    std::memset(block, 0, POOL_HEADER_SIZE);
    mark_start(pool, offset, false);
    result = before;
  } else {
    previous->pb_next = offset;
  }
  if (uint32_t beyond = pool_after(pool, result)) pool_block_at(pool, beyond)->pb_previous = result;
  uint32_t merged = pool_block_at(pool, result)->pb_size;
  if (merged > pool_base(pool)->pb_size) pool_base(pool)->pb_size = merged;
  if (merged == pool->ph_size && pool->ph_group != POOL_NEW_GROUP)
    root_table()[root].idle_pools.emplace(side_of(pool)->order, pool);
}

void free_memory(void* pointer, const char* unit, int line) {
  if (pointer == nullptr) {
    DebugOutput("%s: %016lX %s#%d\n", FREE, 0UL, unit, line);
    DebugBreakPoint(unit, line, "...stopping\n");
    return;
  }
  pool_header* pool = nullptr;
  uint32_t root = 0;
  uint32_t offset = 0;
  if (!find_block(pointer, &pool, &root, &offset)) {
    // Arena memory goes with its group.
    if (pool_header* holder = pool_holding(pointer); holder && in_arena(holder, pointer)) return;
    TvkKrnoPoolCallocExit(unit, line, "%s: bad %016lX signature (%016lX:'%4.4s') %s#%d\n", FREE,
                          pool_address(pointer), 0UL, "----", unit, line);
  }
  pool_block* block = pool_block_at(pool, offset);
  if (signature_is(block->pb_signature, "free")) {
    TvkKrnoDumpPools(1);
    TvkKrnoPoolCallocExit(unit, line, "%s: already free %016lX(%016lX) %s#%d\n", FREE,
                          pool_address(pointer), pool_address(block), unit, line);
  }
  if (!signature_is(block->pb_signature, "used") || !block_in_place(pool, offset))
    TvkKrnoPoolCallocExit(unit, line, "%s: bad %016lX signature (%016lX:'%4.4s') %s#%d\n", FREE,
                          pool_address(pointer), pool_address(block), block->pb_signature, unit,
                          line);
  free_block(pool, root, offset, unit, line);
}

bool valid_root(uint32_t root, const char* name, const char* unit, int line) {
  if (root != 0 && root < POOL_ROOTS) return true;
  DebugOutput("%s: invalid root %d %s#%d\n", name, static_cast<int>(root), unit, line);
  return false;
}

}  // namespace

void* locked_calloc(uint32_t* root, uint32_t* group, size_t count, size_t size, uint32_t& zero_size,
                    const char* unit, int line) {
  pool_guard guard(unit, line);
  busy_mark mark(unit, line);
  uint32_t wanted = group ? *group : POOL_SHARED_GROUP;
  uint32_t slot = 0;
  void* data = nullptr;
  if (root == nullptr) {
    DebugOutput("%s: no root pointer %s#%d\n", CALLOC, unit, line);
  } else {
    if (*root == 0) {
      for (uint32_t i = 1; i < POOL_ROOTS && *root == 0; ++i)
        if (roots[i] == nullptr) *root = i;
      if (*root == 0) DebugOutput("%s: no roots available %s#%d\n", CALLOC, unit, line);
    }
    if (*root == 0 || *root >= POOL_ROOTS) {
      DebugOutput("%s: root %d out of range %s#%d\n", CALLOC, static_cast<int>(*root), unit, line);
      *root = 0;
    } else {
      slot = *root;
      data = allocate(slot, wanted, count, size, zero_size, unit, line);
      if (data != nullptr && group != nullptr) *group = wanted;
    }
  }
  if (data == nullptr)
    TvkKrnoPoolCallocExit(unit, line, "%s: fail %d/%d root %d group %016lX %s#%d\n", CALLOC,
                          static_cast<int>(count), static_cast<int>(size), static_cast<int>(slot),
                          static_cast<unsigned long>(wanted), unit, line);
  return data;
}

pool_guard::pool_guard(const char* unit, int line) : unit_(unit), line_(line) {
  if (depth++ == 0) OSCriticalSection(KRNO_CS_POOL, unit_, line_);
}

pool_guard::~pool_guard() {
  if (--depth == 0) OSEndCriticalSection(KRNO_CS_POOL, unit_, line_);
}

uint32_t pool_held_count(uint32_t root) {
  return root < POOL_ROOTS ? std::atomic_ref<uint32_t>(held_pools[root]).load(std::memory_order_relaxed) : 0;
}

pool_header* pool_root_head(uint32_t root) { return root < POOL_ROOTS ? roots[root] : nullptr; }

void pool_set_clock(uint32_t (*now)()) { clock_now = now ? now : system_clock; }

extern "C" {

// Only the bookkeeping runs under the section; the block is zeroed after it is left (the
// block is the caller's from then on, and free data may hold what it held before).
void* TvkKrnoCallocMemory(uint32_t* root, uint32_t* group, size_t count, size_t size,
                          const char* unit, int line) {
  if (void* data = arena_take(root, group, count, size, unit, line)) return data;
  uint32_t zero_size = 0;
  void* data = locked_calloc(root, group, count, size, zero_size, unit, line);
  std::memset(data, 0, zero_size);
  return data;
}

int TvkKrnoCheckMemory(const void* pointer, const char* unit, int line) {
  if (pointer == nullptr || arena_holds(pointer)) return 0;
  pool_guard guard(unit, line);
  pool_header* pool = nullptr;
  uint32_t root = 0;
  uint32_t offset = 0;
  if (!find_block(pointer, &pool, &root, &offset)) return 0;
  return signature_is(pool_block_at(pool, offset)->pb_signature, "used") ? 1 : 0;
}

void TvkKrnoFreeMemory(void* pointer, const char* unit, int line) {
  if (pointer != nullptr && arena_holds(pointer)) return;
  pool_guard guard(unit, line);
  busy_mark mark(unit, line);
  free_memory(pointer, unit, line);
}

void TvkKrnoFreePointer(void** pointer, const char* unit, int line) {
  if (pointer == nullptr || *pointer == nullptr) return;
  TvkKrnoFreeMemory(*pointer, unit, line);
  *pointer = nullptr;
}

void TvkKrnoClearPool(uint32_t root, uint32_t group, const char* unit, int line) {
  pool_guard guard(unit, line);
  busy_mark mark(unit, line);
  if (!valid_root(root, "TvkKrnoClearPool", unit, line)) return;
  if (group == POOL_SHARED_GROUP || group == POOL_NEW_GROUP) return;
  arena_forget_group(root, group);
  root_lists& r = root_table()[root];
  pool_header** head = r.groups.find(group);
  if (head == nullptr) return;
  pool_header* pool = *head;
  r.groups.erase(group);
  while (pool) {
    pool_header* next = side_of(pool)->group_next;
    side_of(pool)->group_next = nullptr;
    r.idle_pools.erase(side_of(pool)->order);
    r.free_pools.emplace(side_of(pool)->order, pool);
    pool->ph_group = POOL_NEW_GROUP;
    add_held(root, -1);
    pool->ph_name = "Free Pool";
    stamp(pool_base(pool), unit, line);
    reset_blocks(pool, unit, line);
    if (DebugCategory(DEBUG_MEMORY | DEBUG_MEMORYTRACE))
      DebugOutput("%s: pool %016lX group %016lX '%s' %s#%d\n", "TvkKrnoClearPool",
                  pool_address(pool), static_cast<unsigned long>(group), pool->ph_name, unit, line);
    pool = next;
  }
}

void TvkKrnoNamePool(uint32_t root, uint32_t group, const char* name, const char* unit, int line) {
  pool_guard guard(unit, line);
  busy_mark mark(unit, line);
  if (!valid_root(root, "TvkKrnoNamePool", unit, line)) return;
  root_lists& r = root_table()[root];
  if (group == POOL_NEW_GROUP) {
    for (auto& [order, pool] : r.free_pools) pool->ph_name = name;
    return;
  }
  pool_header** head = r.groups.find(group);
  if (head == nullptr) return;
  for (pool_header* pool = *head; pool; pool = side_of(pool)->group_next) pool->ph_name = name;
}

void TvkKrnoFreePools(uint32_t root, const char* unit, int line) {
  pool_guard guard(unit, line);
  busy_mark mark(unit, line);
  if (!valid_root(root, "TvkKrnoFreePools", unit, line)) return;
  arena_forget_root(root);
  for (pool_header* pool = roots[root]; pool;) {
    pool_header* next = pool->ph_next;
    pool_unpoison(reinterpret_cast<char*>(pool) + POOL_DATA, pool->ph_size);
    index_remove(pool);
    std::free(area_of(pool));
    pool = next;
  }
  roots[root] = nullptr;
  root_table()[root] = root_lists{.tail = nullptr, .next_order = root_table()[root].next_order, .free_pools = {},
                           .idle_pools = {}, .groups = {}};
  set_pool_count(root, 0);
  std::atomic_ref<uint32_t>(held_pools[root]).store(0, std::memory_order_relaxed);
}

void TvkKrnoReleaseMemoryPool(uint32_t age, const char* unit, int line) {
  pool_guard guard(unit, line);
  busy_mark mark(unit, line);
  uint32_t now = clock_now();
  for (uint32_t root = 1; root < POOL_ROOTS; ++root) {
    root_lists& r = root_table()[root];
    pool_header* previous = nullptr;
    for (pool_header** link = &roots[root]; *link;) {
      pool_header* pool = *link;
      uint32_t stamped = pool_base(pool)->pb_time;
      if (pool->ph_group != POOL_NEW_GROUP || stamped == 0 || now - stamped <= age) {
        previous = pool;
        link = &pool->ph_next;
        continue;
      }
      if (DebugCategory(DEBUG_MEMORYSUMMARY)) {
        char date[64];
        time_t when = stamped;
        DebugOutput("%s: %016lX %s#%d %s\n", "TvkKrnoReleaseMemoryPool", pool_address(pool),
                    pool_base(pool)->pb_unit ? pool_base(pool)->pb_unit : "unknown",
                    static_cast<int>(pool_base(pool)->pb_line), os_local_date(when, date, sizeof date));
      }
      *link = pool->ph_next;
      if (r.tail == pool) r.tail = previous;
      r.free_pools.erase(side_of(pool)->order);
      index_remove(pool);
      std::free(area_of(pool));
      set_pool_count(root, PoolCount[root] - 1);
    }
  }
}

void TvkKrnoPoolCallocExit(const char* unit, int line, const char* format, ...) {
  char message[1024];
  int used = std::snprintf(message, sizeof message, "TvkKrnoPoolCallocExit %s#%d\n",
                           unit ? unit : "unknown", line);
  va_list args;
  va_start(args, format);
  std::vsnprintf(message + used, sizeof message - static_cast<size_t>(used), format, args);
  va_end(args);
  DebugOutput("%s", message);
  OSOutputConsole(message);
  // The host's operators see the last words too, whatever the debug settings.
  std::fputs(message, stderr);
  DebugBreakPoint(unit, line, "...stopping\n");
  OSHandleOutOfMemory();
}

}  // extern "C"

// The look and the free in one hold of the section.
void pool_free_if_used(void* pointer, const char* unit, int line) {
  if (pointer == nullptr || arena_holds(pointer)) return;
  pool_guard guard(unit, line);
  if (TvkKrnoCheckMemory(pointer, unit, line)) TvkKrnoFreeMemory(pointer, unit, line);
}


void* pool_calloc_with_arena(uint32_t* root, uint32_t* group, size_t record_size, size_t arena_size,
                             const pool_record_name* name, const char* unit, int line) {
  size_t head = pool_arena_round(record_size);
  uint32_t zero_size = 0;
  char* data;
  {
    pool_guard guard(unit, line);
    data = static_cast<char*>(locked_calloc(root, group, 1, head + arena_size, zero_size, unit, line));
    pool_header* pool = pool_holding(data);
    pool_side* side = side_of(pool);
    if (side->arenas == POOL_ARENAS)
      TvkKrnoPoolCallocExit(unit, line, "%s: too many arenas in pool %016lX group %016lX %s#%d\n", CALLOC,
                            pool_address(pool), static_cast<unsigned long>(*group), unit, line);
    side->arena_begin[side->arenas] = offset_in(pool, data + head);
    side->arena_end[side->arenas] = offset_in(pool, data + head + arena_size);
    ++side->arenas;
    if (name != nullptr) {
      std::memcpy(data + name->offset, name->text, name->size);
      TvkKrnoNamePool(*root, *group, data + name->offset, unit, line);
    }
  }
  if (name == nullptr) {
    std::memset(data, 0, zero_size);
  } else {
    std::memset(data, 0, name->offset);
    std::memset(data + name->offset + name->size, 0, zero_size - name->offset - name->size);
  }
  return data;
}
