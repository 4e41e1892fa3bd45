// The web library's memory: roots of pools, pools owned by groups, first-fit blocks with
// split and merge, release of whole groups, and the fatal stop on damaged or exhausted memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include "web/krno.h"

constexpr uint32_t POOL_ROOTS = 50;              // slot 0 is never used
constexpr uint32_t POOL_NEW_GROUP = 0xFFFFFFFF;  // asks for a new group; owner of a free pool
constexpr uint32_t POOL_SHARED_GROUP = 0;        // one group shared by all who pass 0
constexpr uint32_t POOL_DATA_SIZE = 65536;       // data bytes of an ordinary pool
constexpr uint32_t POOL_HEADER_SIZE = 32;        // every header: pool, base block, block

// One header before each block's data, and the pool's base block (the head of its free
// list). Links are byte offsets from the pool's start, 0 for none.
struct pool_block {
  char pb_signature[4];  // "free", "used" or "base"
  uint32_t pb_size;      // data bytes; in the base block the largest free block
  uint32_t pb_previous;  // the physically previous block (the base block for the first)
  uint32_t pb_next;      // free: next free block in address order; used: physically next
  const char* pb_unit;   // last allocation or release; in the base block the pool's
  uint32_t pb_line;
  uint32_t pb_time;
};
static_assert(sizeof(pool_block) == POOL_HEADER_SIZE);

// The start of every pool area: this header, the base block, then the blocks.
struct pool_header {
  char ph_signature[4];  // "pool"
  uint32_t ph_size;      // bytes for blocks and their headers
  uint32_t ph_group;     // owner, POOL_NEW_GROUP when free
  uint32_t ph_reserved;
  pool_header* ph_next;  // next pool of the root
  const char* ph_name;   // referenced, not copied
};
static_assert(sizeof(pool_header) == POOL_HEADER_SIZE);

extern "C" {

// The number of pools in each root.
KRNO_EXPORT extern uint32_t PoolCount[POOL_ROOTS];

// Zeroed memory for count x size bytes in the group. Root 0 takes a new root, group
// POOL_NEW_GROUP a new group; both are written back. Never returns null: a failure stops
// the process.
void* TvkKrnoCallocMemory(uint32_t* root, uint32_t* group, size_t count, size_t size,
                          const char* unit, int line);
// 1 when the pointer is the data of a used block.
int TvkKrnoCheckMemory(const void* pointer, const char* unit, int line);
void TvkKrnoFreeMemory(void* pointer, const char* unit, int line);
// Frees the block the pointer names, when it is not null, and clears the pointer.
void TvkKrnoFreePointer(void** pointer, const char* unit, int line);
// Every pool of the group becomes a free pool of the root; groups 0 and -1 are ignored.
void TvkKrnoClearPool(uint32_t root, uint32_t group, const char* unit, int line);
void TvkKrnoNamePool(uint32_t root, uint32_t group, const char* name, const char* unit, int line);
// Returns every pool of the root to the system.
void TvkKrnoFreePools(uint32_t root, const char* unit, int line);
// Returns to the system every free pool that has been free for more than age seconds.
void TvkKrnoReleaseMemoryPool(uint32_t age, const char* unit, int line);
[[noreturn]] void TvkKrnoPoolCallocExit(const char* unit, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Listings: the root's pools on the debug output; the pools as script objects and as HTML
// for the debug pages.
void TvkKrnoDumpPools(uint32_t root);
void TvkKrnoDumpMemoryPoolObject(void* context, KRNOWriter writer);
void TvkKrnoDumpMemoryObject(void* context, const char* query, KRNOWriter writer);

}

// The forms above with the caller's place.
inline void* TvkKrnoCallocMemory(uint32_t* root, uint32_t* group, size_t count, size_t size,
                                 krno_place where = krno_place::current()) {
  return TvkKrnoCallocMemory(root, group, count, size, where.file_name(), krno_line(where));
}
inline int TvkKrnoCheckMemory(const void* pointer, krno_place where = krno_place::current()) {
  return TvkKrnoCheckMemory(pointer, where.file_name(), krno_line(where));
}
inline void TvkKrnoFreeMemory(void* pointer, krno_place where = krno_place::current()) {
  TvkKrnoFreeMemory(pointer, where.file_name(), krno_line(where));
}
inline void TvkKrnoFreePointer(void** pointer, krno_place where = krno_place::current()) {
  TvkKrnoFreePointer(pointer, where.file_name(), krno_line(where));
}
inline void TvkKrnoClearPool(uint32_t root, uint32_t group, krno_place where = krno_place::current()) {
  TvkKrnoClearPool(root, group, where.file_name(), krno_line(where));
}
inline void TvkKrnoNamePool(uint32_t root, uint32_t group, const char* name,
                            krno_place where = krno_place::current()) {
  TvkKrnoNamePool(root, group, name, where.file_name(), krno_line(where));
}
inline void TvkKrnoFreePools(uint32_t root, krno_place where = krno_place::current()) {
  TvkKrnoFreePools(root, where.file_name(), krno_line(where));
}
inline void TvkKrnoReleaseMemoryPool(uint32_t age, krno_place where = krno_place::current()) {
  TvkKrnoReleaseMemoryPool(age, where.file_name(), krno_line(where));
}

// Frees the pointer's block when it is the data of a used block: texts a host or another
// owner may have put in place of a pool copy are left alone.
void pool_free_if_used(void* pointer, const char* unit, int line);
inline void pool_free_if_used(void* pointer, krno_place where = krno_place::current()) {
  pool_free_if_used(pointer, where.file_name(), krno_line(where));
}

// The pools of the root that a group holds; a cleared pool is free at once. Read without
// the pools' section: a figure of the moment.
uint32_t pool_held_count(uint32_t root);

// The bytes from address into out: those inside the data of a used block as they are, every
// other byte 0xFF. Read under the pools' lock.
void pool_copy_used(const void* address, size_t size, unsigned char* out);

// The clock the pools stamp with (seconds since 1970); replaceable for the release rules.
void pool_set_clock(uint32_t (*now)());
