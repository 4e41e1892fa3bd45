// The pool allocator: 49 roots of pool chains, groups of pools released at once, first-fit
// blocks in address order with split and merge, and the fatal stop when memory is damaged
// or exhausted. Every operation runs under critical section 0.
#include "web/pool/pool.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "web/debug/debug.h"
#include "web/os/system.h"
#include "web/os/thread.h"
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

// The whole data of the pool as one zeroed free block after the base block. Free data is
// kept zeroed (a freed block is cleared, a merged header too), so only the stretch up to the
// header of a trailing free block can hold anything but zeros.
void reset_blocks(pool_header* pool, const char* unit, int line) {
  uint32_t end = POOL_DATA + pool->ph_size;
  uint32_t last = POOL_FIRST;
  for (uint32_t offset = POOL_FIRST; offset != 0; offset = pool_after(pool, offset)) last = offset;
  uint32_t dirty = signature_is(pool_block_at(pool, last)->pb_signature, "free") ? last + POOL_HEADER_SIZE : end;
  if (dirty > end) dirty = end;
  std::memset(pool_block_at(pool, POOL_FIRST), 0, dirty - POOL_FIRST);
  pool_block* block = pool_block_at(pool, POOL_FIRST);
  set_signature(block->pb_signature, "free");
  block->pb_size = pool->ph_size;
  block->pb_previous = POOL_BASE;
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
  for (pool_header* pool = roots[root]; pool; pool = pool->ph_next)
    if (pool != except && pool->ph_group == group) return pool->ph_name;
  return "Used Pool";
}

pool_header* new_pool(uint32_t root, uint32_t request, const char* unit, int line) {
  uint32_t size = request <= POOL_DATA_SIZE ? POOL_DATA_SIZE : request + POOL_DATA_SIZE;
  auto* pool = static_cast<pool_header*>(std::calloc(1, size + POOL_DATA));
  if (pool == nullptr) {
    DebugOutput("%s: error calloc failed %s#%d\n", CALLOC, unit, line);
    return nullptr;
  }
  set_signature(pool->ph_signature, "pool");
  pool->ph_size = size;
  pool->ph_group = POOL_NEW_GROUP;
  pool->ph_name = "New Pool";
  set_signature(pool_base(pool)->pb_signature, "base");
  reset_blocks(pool, unit, line);
  pool_header** tail = &roots[root];
  while (*tail) tail = &(*tail)->ph_next;
  *tail = pool;
  set_pool_count(root, PoolCount[root] + 1);
  if (DebugCategory(DEBUG_MEMORY))
    DebugOutput("%s: new pool %016lX/%d root %d %s#%d\n", CALLOC, pool_address(pool),
                static_cast<int>(size), static_cast<int>(root), unit, line);
  return pool;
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
      if (uint32_t beyond = pool_after(pool, rest_offset))
        pool_block_at(pool, beyond)->pb_previous = rest_offset;
      pool_block_at(pool, previous)->pb_next = rest_offset;
      block->pb_size = request;
      if (rest->pb_size > largest) largest = rest->pb_size;
      previous = rest_offset;
    }
    set_signature(block->pb_signature, "used");
    block->pb_next = pool_after(pool, offset);
    std::memset(data_of(block), 0, block->pb_size);
    stamp(block, unit, line);
    used = block;
    offset = following;
  }
  pool_base(pool)->pb_size = largest;
  return used;
}

void* allocate(uint32_t root, uint32_t& group, size_t count, size_t size, const char* unit,
               int line) {
  if (size != 0 && count > (UINT32_MAX - 2 * POOL_DATA_SIZE) / size) return nullptr;
  uint32_t request = static_cast<uint32_t>(count * size);
  request = (request + POOL_HEADER_SIZE - 1) & ~(POOL_HEADER_SIZE - 1);

  pool_header* chosen = nullptr;
  for (pool_header* pool = roots[root]; pool; pool = pool->ph_next) {
    check_pool(pool, root, unit, line);
    if (pool_base(pool)->pb_size == pool->ph_size && pool->ph_group != POOL_NEW_GROUP) {
      pool->ph_group = POOL_NEW_GROUP;
      add_held(root, -1);
    }
    if (pool->ph_group != group && pool->ph_group != POOL_NEW_GROUP) continue;
    if (pool_base(pool)->pb_size >= request) {
      chosen = pool;
      break;
    }
  }
  if (chosen == nullptr) chosen = new_pool(root, request, unit, line);
  if (chosen == nullptr) return nullptr;

  if (chosen->ph_group == POOL_NEW_GROUP) {
    add_held(root, 1);
    if (group == POOL_NEW_GROUP) {
      chosen->ph_group = new_group_id();
      chosen->ph_name = "Used Pool";
    } else {
      chosen->ph_name = group_name(root, group, chosen);
      chosen->ph_group = group;
    }
  }
  stamp(pool_base(chosen), unit, line);
  group = chosen->ph_group;

  pool_block* block = take_block(chosen, root, request, unit, line);
  if (block == nullptr) return nullptr;
  void* data = data_of(block);
  if (DebugCategory(DEBUG_MEMORY | DEBUG_MEMORYTRACE) ||
      (request > previous_request && DebugCategory(DEBUG_MEMORYSUMMARY)))
    DebugOutput("%s: used %016lX %d/%d group %016lX %s#%d\n", CALLOC, pool_address(data),
                static_cast<int>(size), static_cast<int>(count), static_cast<unsigned long>(group),
                unit, line);
  previous_request = request;
  return data;
}

// The pool and block offset of a data pointer; false when no pool holds it on a block
// boundary.
bool find_block(const void* pointer, pool_header** pool_out, uint32_t* root_out,
                uint32_t* offset_out) {
  auto address = reinterpret_cast<uintptr_t>(pointer);
  for (uint32_t root = 1; root < POOL_ROOTS; ++root)
    for (pool_header* pool = roots[root]; pool; pool = pool->ph_next) {
      auto start = reinterpret_cast<uintptr_t>(pool);
      if (address < start + POOL_DATA || address >= start + POOL_DATA + pool->ph_size) continue;
      // Only a block boundary reached along the blocks counts, never a place inside data.
      auto offset = static_cast<uint32_t>(address - start - POOL_HEADER_SIZE);
      uint32_t walk = POOL_FIRST;
      while (walk != 0 && walk < offset) walk = pool_after(pool, walk);
      if (walk != offset) return false;
      *pool_out = pool;
      *root_out = root;
      *offset_out = offset;
      return true;
    }
  return false;
}

void free_block(pool_header* pool, uint32_t root, uint32_t offset, const char* unit, int line) {
  pool_block* block = pool_block_at(pool, offset);
  set_signature(block->pb_signature, "free");
  stamp(block, unit, line);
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
    result = before;
  } else {
    previous->pb_next = offset;
  }
  if (uint32_t beyond = pool_after(pool, result)) pool_block_at(pool, beyond)->pb_previous = result;
  uint32_t merged = pool_block_at(pool, result)->pb_size;
  if (merged > pool_base(pool)->pb_size) pool_base(pool)->pb_size = merged;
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
  if (!find_block(pointer, &pool, &root, &offset))
    TvkKrnoPoolCallocExit(unit, line, "%s: bad %016lX signature (%016lX:'%4.4s') %s#%d\n", FREE,
                          pool_address(pointer), 0UL, "----", unit, line);
  pool_block* block = pool_block_at(pool, offset);
  if (signature_is(block->pb_signature, "free")) {
    TvkKrnoDumpPools(1);
    TvkKrnoPoolCallocExit(unit, line, "%s: already free %016lX(%016lX) %s#%d\n", FREE,
                          pool_address(pointer), pool_address(block), unit, line);
  }
  if (!signature_is(block->pb_signature, "used"))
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

void* TvkKrnoCallocMemory(uint32_t* root, uint32_t* group, size_t count, size_t size,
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
      data = allocate(slot, wanted, count, size, unit, line);
      if (data != nullptr && group != nullptr) *group = wanted;
    }
  }
  if (data == nullptr)
    TvkKrnoPoolCallocExit(unit, line, "%s: fail %d/%d root %d group %016lX %s#%d\n", CALLOC,
                          static_cast<int>(count), static_cast<int>(size), static_cast<int>(slot),
                          static_cast<unsigned long>(wanted), unit, line);
  return data;
}

int TvkKrnoCheckMemory(const void* pointer, const char* unit, int line) {
  if (pointer == nullptr) return 0;
  pool_guard guard(unit, line);
  pool_header* pool = nullptr;
  uint32_t root = 0;
  uint32_t offset = 0;
  if (!find_block(pointer, &pool, &root, &offset)) return 0;
  return signature_is(pool_block_at(pool, offset)->pb_signature, "used") ? 1 : 0;
}

void TvkKrnoFreeMemory(void* pointer, const char* unit, int line) {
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
  for (pool_header* pool = roots[root]; pool; pool = pool->ph_next) {
    if (pool->ph_group != group) continue;
    pool->ph_group = POOL_NEW_GROUP;
    add_held(root, -1);
    pool->ph_name = "Free Pool";
    stamp(pool_base(pool), unit, line);
    reset_blocks(pool, unit, line);
    if (DebugCategory(DEBUG_MEMORY | DEBUG_MEMORYTRACE))
      DebugOutput("%s: pool %016lX group %016lX '%s' %s#%d\n", "TvkKrnoClearPool",
                  pool_address(pool), static_cast<unsigned long>(group), pool->ph_name, unit, line);
  }
}

void TvkKrnoNamePool(uint32_t root, uint32_t group, const char* name, const char* unit, int line) {
  pool_guard guard(unit, line);
  busy_mark mark(unit, line);
  if (!valid_root(root, "TvkKrnoNamePool", unit, line)) return;
  for (pool_header* pool = roots[root]; pool; pool = pool->ph_next)
    if (pool->ph_group == group) pool->ph_name = name;
}

void TvkKrnoFreePools(uint32_t root, const char* unit, int line) {
  pool_guard guard(unit, line);
  busy_mark mark(unit, line);
  if (!valid_root(root, "TvkKrnoFreePools", unit, line)) return;
  for (pool_header* pool = roots[root]; pool;) {
    pool_header* next = pool->ph_next;
    std::free(pool);
    pool = next;
  }
  roots[root] = nullptr;
  set_pool_count(root, 0);
  std::atomic_ref<uint32_t>(held_pools[root]).store(0, std::memory_order_relaxed);
}

void TvkKrnoReleaseMemoryPool(uint32_t age, const char* unit, int line) {
  pool_guard guard(unit, line);
  busy_mark mark(unit, line);
  uint32_t now = clock_now();
  for (uint32_t root = 1; root < POOL_ROOTS; ++root) {
    for (pool_header** link = &roots[root]; *link;) {
      pool_header* pool = *link;
      uint32_t stamped = pool_base(pool)->pb_time;
      if (pool->ph_group != POOL_NEW_GROUP || stamped == 0 || now - stamped <= age) {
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
      std::free(pool);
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

void pool_free_if_used(void* pointer, const char* unit, int line) {
  if (pointer != nullptr && TvkKrnoCheckMemory(pointer, unit, line)) TvkKrnoFreeMemory(pointer, unit, line);
}

