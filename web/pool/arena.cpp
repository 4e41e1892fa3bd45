// The request arena: a thread's own bump pointer through blocks of its request's group.
// Nothing here takes the pools' section except the making of a further block; the blocks'
// places are known to the pool unit as well, so that a free of arena memory on another
// thread is recognised there and does nothing.
#include "web/pool/arena.h"

#include <cstring>

#include "web/debug/debug.h"
#include "web/pool/pool.h"
#include "web/pool/pool_table.h"

namespace {

// A further block keeps this many bytes before its arena, so that no arena allocation is the
// block's own data pointer (which a free on another thread would release whole).
constexpr size_t GROWTH_HEAD = POOL_ARENA_ALIGN;
constexpr size_t MAX_SPANS = 1 + POOL_ARENA_LIMIT / POOL_ARENA_BLOCK;

struct span {
  char* begin;
  char* end;
};

struct arena_state {
  uint32_t* root_word = nullptr;  // null: no arena
  uint32_t* group_word = nullptr;
  uint32_t root = 0;
  uint32_t group = 0;
  char* next = nullptr;
  char* end = nullptr;
  size_t bytes = 0;  // arena bytes of all its blocks
  size_t spans = 0;
  span blocks[MAX_SPANS] = {};
};

thread_local arena_state arena;

void add_span(arena_state& a, char* begin, size_t size) {
  a.blocks[a.spans++] = span{begin, begin + size};
  a.bytes += size;
  a.next = begin;
  a.end = begin + size;
}

bool grow(arena_state& a, const char* unit, int line) {
  if (a.spans == MAX_SPANS || a.bytes + POOL_ARENA_BLOCK > POOL_ARENA_LIMIT) return false;
  auto* data = static_cast<char*>(pool_calloc_with_arena(a.root_word, a.group_word, GROWTH_HEAD,
                                                         POOL_ARENA_BLOCK, nullptr, unit, line));
  char* begin = data + GROWTH_HEAD;
  pool_poison(begin, POOL_ARENA_BLOCK);
  add_span(a, begin, POOL_ARENA_BLOCK);
  return true;
}

}  // namespace

void pool_arena_bind(uint32_t* root, uint32_t* group, void* begin, size_t size) {
  arena = arena_state{};
  if (root == nullptr || group == nullptr || begin == nullptr) return;
  arena.root_word = root;
  arena.group_word = group;
  arena.root = *root;
  arena.group = *group;
  pool_poison(begin, size);
  add_span(arena, static_cast<char*>(begin), size);
}

void* arena_take(uint32_t* root, uint32_t* group, size_t count, size_t size, const char* unit, int line) {
  arena_state& a = arena;
  if (group == nullptr || group != a.group_word || root != a.root_word) return nullptr;
  if (*group != a.group || *root != a.root) return nullptr;
  if (size == 0 || count == 0 || count > POOL_ARENA_LARGEST / size) return nullptr;
  // Memory traces list every allocation with its place: those come from the pools.
  if (DebugCategory(DEBUG_MEMORY | DEBUG_MEMORYTRACE | DEBUG_MEMORYSUMMARY)) return nullptr;
  size_t bytes = count * size;
  size_t rounded = pool_arena_round(bytes);
  if (static_cast<size_t>(a.end - a.next) < rounded && !grow(a, unit, line)) return nullptr;
  char* data = a.next;
  a.next += rounded;
  pool_unpoison(data, bytes);
  return data;
}

bool arena_holds(const void* pointer) {
  const arena_state& a = arena;
  auto* p = static_cast<const char*>(pointer);
  for (size_t i = 0; i < a.spans; ++i)
    if (p >= a.blocks[i].begin && p < a.blocks[i].end) return true;
  return false;
}

void arena_forget_group(uint32_t root, uint32_t group) {
  if (arena.root_word != nullptr && arena.root == root && arena.group == group) arena = arena_state{};
}

void arena_forget_root(uint32_t root) {
  if (arena.root_word != nullptr && arena.root == root) arena = arena_state{};
}

void arena_forget_span(const void* begin, size_t size) {
  auto* low = static_cast<const char*>(begin);
  for (size_t i = 0; i < arena.spans; ++i)
    if (arena.blocks[i].begin < low + size && low < arena.blocks[i].end) {
      arena = arena_state{};
      return;
    }
}
