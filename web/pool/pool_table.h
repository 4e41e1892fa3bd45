// Inside the pool unit: the root table, the lock its walks take, and block addressing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "web/pool/pool.h"

#if defined(__SANITIZE_ADDRESS__)
#define POOL_ADDRESS_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POOL_ADDRESS_CHECKS 1
#endif
#endif
#ifdef POOL_ADDRESS_CHECKS
#include <sanitizer/asan_interface.h>
#endif

// Under the address sanitizer the unused part of an arena is unreachable, so that a write
// past an arena allocation is caught where the pools' headers would have caught it later.
inline void pool_poison(const void* begin, size_t size) {
#ifdef POOL_ADDRESS_CHECKS
  ASAN_POISON_MEMORY_REGION(begin, size);
#else
  (void)begin;
  (void)size;
#endif
}
inline void pool_unpoison(const void* begin, size_t size) {
#ifdef POOL_ADDRESS_CHECKS
  ASAN_UNPOISON_MEMORY_REGION(begin, size);
#else
  (void)begin;
  (void)size;
#endif
}
// Copies size bytes; bytes the sanitizer holds unreachable are left as they are in out.
inline void pool_copy_reachable(unsigned char* out, const void* from, size_t size) {
#ifdef POOL_ADDRESS_CHECKS
  auto* in = static_cast<const unsigned char*>(from);
  for (size_t i = 0; i < size; ++i)
    if (!__asan_address_is_poisoned(in + i)) out[i] = in[i];
#else
  std::memcpy(out, from, size);
#endif
}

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

// Pools in chain order, kept in one array: the section's work stays in a few cache lines
// and takes no memory from the system once the array has grown.
class pool_order_list {
 public:
  using entry = std::pair<uint64_t, pool_header*>;
  // Nothing when the order is listed already.
  void emplace(uint64_t order, pool_header* pool) {
    auto at = place(order);
    if (at == entries_.end() || at->first != order) entries_.insert(at, entry{order, pool});
  }
  void erase(uint64_t order) {
    auto at = place(order);
    if (at != entries_.end() && at->first == order) entries_.erase(at);
  }
  bool empty() const { return entries_.empty(); }
  const entry& front() const { return entries_.front(); }
  std::vector<entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<entry>::const_iterator end() const { return entries_.end(); }

 private:
  std::vector<entry>::iterator place(uint64_t order) {
    return std::lower_bound(entries_.begin(), entries_.end(), order,
                            [](const entry& e, uint64_t o) { return e.first < o; });
  }
  std::vector<entry> entries_;
};

// The first pool of each group by the group's identity: open addressing with linear probing
// in one array, so that a request's group costs no node from the system. No group is
// POOL_NEW_GROUP (the owner of free pools), which marks an empty slot.
class pool_group_table {
 public:
  // The group's first pool, null when the group holds none.
  pool_header** find(uint32_t group) {
    if (slots_.empty()) return nullptr;
    for (size_t i = home(group);; i = (i + 1) & mask()) {
      if (slots_[i].group == group) return &slots_[i].first;
      if (slots_[i].group == POOL_NEW_GROUP) return nullptr;
    }
  }
  // The group's slot, made (holding null) when it has none; valid until the next change.
  pool_header** slot(uint32_t group) {
    if (pool_header** found = find(group)) return found;
    if ((count_ + 1) * 2 > slots_.size()) grow();
    size_t i = home(group);
    while (slots_[i].group != POOL_NEW_GROUP) i = (i + 1) & mask();
    slots_[i] = {group, nullptr};
    ++count_;
    return &slots_[i].first;
  }
  void erase(uint32_t group) {
    if (slots_.empty()) return;
    size_t i = home(group);
    while (slots_[i].group != group) {
      if (slots_[i].group == POOL_NEW_GROUP) return;
      i = (i + 1) & mask();
    }
    // Later entries of the run move back so that no search stops short of them.
    for (size_t j = (i + 1) & mask(); slots_[j].group != POOL_NEW_GROUP; j = (j + 1) & mask()) {
      size_t wanted = home(slots_[j].group);
      bool stays = i <= j ? (i < wanted && wanted <= j) : (i < wanted || wanted <= j);
      if (stays) continue;
      slots_[i] = slots_[j];
      i = j;
    }
    slots_[i] = {POOL_NEW_GROUP, nullptr};
    --count_;
  }

 private:
  struct entry {
    uint32_t group;
    pool_header* first;
  };
  size_t mask() const { return slots_.size() - 1; }
  size_t home(uint32_t group) const { return (group * 0x9E3779B1u) & mask(); }
  void grow() {
    std::vector<entry> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, entry{POOL_NEW_GROUP, nullptr});
    count_ = 0;
    for (const entry& e : old)
      if (e.group != POOL_NEW_GROUP) *slot(e.group) = e.first;
  }
  std::vector<entry> slots_;
  size_t count_ = 0;
};
