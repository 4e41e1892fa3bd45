// Inside the pool unit: the root table, the lock its walks take, and block addressing.
#pragma once

#include <cstdint>

#include "web/pool/pool.h"

// Offsets in a pool area.
constexpr uint32_t POOL_BASE = 32;   // the base block
constexpr uint32_t POOL_FIRST = 64;  // the first block's header
constexpr uint32_t POOL_DATA = 96;   // the first block's data

// Holds critical section 0 for its lifetime, unless this thread is inside a pool operation
// already (a fatal stop that lists the pools, the console reached from it).
class pool_guard {
 public:
  pool_guard(const char* unit, int line);
  explicit pool_guard(krno_place where = krno_place::current())
      : pool_guard(where.file_name(), krno_line(where)) {}
  ~pool_guard();
  pool_guard(const pool_guard&) = delete;
  pool_guard& operator=(const pool_guard&) = delete;

 private:
  const char* unit_;
  int line_;
};

// The first pool of a root (1 to 49); read under a pool_guard.
pool_header* pool_root_head(uint32_t root);

inline pool_block* pool_block_at(pool_header* pool, uint32_t offset) {
  return reinterpret_cast<pool_block*>(reinterpret_cast<char*>(pool) + offset);
}
inline pool_block* pool_base(pool_header* pool) { return pool_block_at(pool, POOL_BASE); }
// The offset of the block physically after the one at offset, 0 after the last.
inline uint32_t pool_after(pool_header* pool, uint32_t offset) {
  uint32_t next = offset + POOL_HEADER_SIZE + pool_block_at(pool, offset)->pb_size;
  return next < POOL_DATA + pool->ph_size ? next : 0;
}
inline unsigned long pool_address(const void* p) { return reinterpret_cast<unsigned long>(p); }
