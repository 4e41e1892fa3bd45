// A request's arena: the small allocations one thread makes in its request's group come
// from blocks of that group by moving a pointer, without the pools' section. The group's
// clearing takes the arena with the group's pools; a free of arena memory does nothing, and
// a check of it answers 0, as for memory that is not a pool block.
//
// Only allocations through the very root and group words the arena was bound with, on the
// thread that bound it, use it: memory that another thread allocates in the group, or that
// lives in another group, comes from the pools as before. The group must be cleared by the
// thread that bound the arena.
#pragma once

#include <cstddef>
#include <cstdint>

#include "web/krno.h"

constexpr size_t POOL_ARENA_LARGEST = 4096;  // larger allocations come from the pools
constexpr size_t POOL_ARENA_BLOCK = 8192;    // the arena bytes of each further block
constexpr size_t POOL_ARENA_LIMIT = 32768;   // arena bytes of one group; then the pools
constexpr size_t POOL_ARENA_ALIGN = 16;

constexpr size_t pool_arena_round(size_t size) { return (size + POOL_ARENA_ALIGN - 1) & ~(POOL_ARENA_ALIGN - 1); }

// A text stored in the record under the same hold of the pools' section that names the
// group's pools after it: nobody who lists the pools sees the name's room unwritten.
struct pool_record_name {
  size_t offset;     // of the room in the record
  const char* text;  // size bytes, the text and its NUL among them
  size_t size;
};

// Zeroed memory for a record of record_size bytes followed (at pool_arena_round(record_size))
// by arena_size bytes for an arena, in one block of the group (*group as for
// TvkKrnoCallocMemory). With a name, the group's pools are named by the copy in the record.
void* pool_calloc_with_arena(uint32_t* root, uint32_t* group, size_t record_size, size_t arena_size,
                             const pool_record_name* name, const char* unit, int line);
inline void* pool_calloc_with_arena(uint32_t* root, uint32_t* group, size_t record_size, size_t arena_size,
                                    const pool_record_name* name, krno_place where = krno_place::current()) {
  return pool_calloc_with_arena(root, group, record_size, arena_size, name, where.file_name(), krno_line(where));
}

// From now until the group is cleared, this thread's allocations through these two words
// (not copies of them) come from the size bytes at begin, which must be the arena of a block
// from pool_calloc_with_arena in that group, and then from further blocks of the group
// (POOL_ARENA_BLOCK each, POOL_ARENA_LIMIT in all). Replaces an arena bound before.
void pool_arena_bind(uint32_t* root, uint32_t* group, void* begin, size_t size);

// Inside the pool unit.
// Memory from this thread's arena when the words are its own and the request fits; null
// otherwise (the caller goes to the pools).
void* arena_take(uint32_t* root, uint32_t* group, size_t count, size_t size, const char* unit, int line);
// The pointer lies in this thread's arena.
bool arena_holds(const void* pointer);
// This thread's arena ends when its group is cleared, its root emptied or a block it lies in
// freed.
void arena_forget_group(uint32_t root, uint32_t group);
void arena_forget_root(uint32_t root);
void arena_forget_span(const void* begin, size_t size);
