// The request arena: which allocations it serves, what a free or a check of its memory does,
// its further blocks and its end with the group, and many request threads at once beside
// threads that free what others allocated.
#include "web/pool/arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/web/debug_capture.h"
#include "tests/web/pool/census.h"
#include "web/pool/pool.h"
#include "web/pool/pool_table.h"
#include "web/pool/strings.h"

namespace {

const char* const UNIT = "arena_test.cpp";
using tvk::test::root_census;
using tvk::test::walk_root;

// A record as the server makes one: its group word, a room for the group's name, data.
struct record {
  uint32_t group;
  char name[24];
  char data[200];
};
constexpr size_t ARENA = 6000;

pool_header* pool_holding(const void* data) {
  pool_guard hold(UNIT, __LINE__);
  for (uint32_t root = 1; root < POOL_ROOTS; ++root)
    for (pool_header* pool = pool_root_head(root); pool; pool = pool->ph_next) {
      auto* at = static_cast<const char*>(data);
      auto* start = reinterpret_cast<const char*>(pool);
      if (at >= start + POOL_DATA && at < start + POOL_DATA + pool->ph_size) return pool;
    }
  return nullptr;
}

// A record with its arena bound to this thread, in a new group of the root.
record* open_record(uint32_t& root, const char* name = "10.1.2.3") {
  uint32_t group = POOL_NEW_GROUP;
  char text[sizeof record::name] = {};
  std::strncpy(text, name, sizeof text - 1);
  const pool_record_name room{offsetof(record, name), text, sizeof text};
  auto* r = static_cast<record*>(pool_calloc_with_arena(&root, &group, sizeof(record), ARENA, &room, UNIT, __LINE__));
  r->group = group;
  pool_arena_bind(&root, &r->group, reinterpret_cast<char*>(r) + pool_arena_round(sizeof(record)), ARENA);
  return r;
}

class ArenaTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (root_ != 0) TvkKrnoFreePools(root_, UNIT, __LINE__);
  }
  void* take(uint32_t* group, size_t count, size_t size) {
    return TvkKrnoCallocMemory(&root_, group, count, size, UNIT, __LINE__);
  }
  uint32_t root_ = 0;
};

TEST_F(ArenaTest, TheRecordIsAPoolBlockOfANamedGroupAndItsArenaFollowsIt) {
  record* r = open_record(root_, "192.168.7.21");
  EXPECT_EQ(TvkKrnoCheckMemory(r, UNIT, __LINE__), 1);
  EXPECT_STREQ(r->name, "192.168.7.21");
  pool_header* pool = pool_holding(r);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->ph_group, r->group);
  EXPECT_EQ(pool->ph_name, r->name);  // the copy in the record, not the caller's text
  EXPECT_EQ(PoolCount[root_], 1u);
  EXPECT_EQ(pool_held_count(root_), 1u);
  EXPECT_EQ(walk_root(root_).used, 1u);
  // Every byte but the name's room comes zeroed.
  EXPECT_EQ(std::count(r->data, r->data + sizeof r->data, 0), static_cast<long>(sizeof r->data));

  auto* first = static_cast<char*>(take(&r->group, 1, 10));
  EXPECT_EQ(first, reinterpret_cast<char*>(r) + pool_arena_round(sizeof(record)));
  EXPECT_EQ(walk_root(root_).used, 1u);  // no block of its own
  EXPECT_EQ(pool_held_count(root_), 1u);
}

struct route_case {
  const char* what;
  size_t count;
  size_t size;
  bool copy_of_group;  // through a copy of the group word instead of the word itself
  uint32_t debug;      // debug categories while allocating
  bool arena;
};

TEST_F(ArenaTest, OnlySmallAllocationsThroughTheBoundWordsComeFromTheArena) {
  tvk::test::test_root fs;
  const route_case cases[] = {
      {.what = "small", .count = 1, .size = 100, .copy_of_group = false, .debug = 0, .arena = true},
      {.what = "array", .count = 8, .size = 24, .copy_of_group = false, .debug = 0, .arena = true},
      {.what = "largest", .count = 1, .size = POOL_ARENA_LARGEST, .copy_of_group = false, .debug = 0,
       .arena = true},
      {.what = "larger", .count = 1, .size = POOL_ARENA_LARGEST + 1, .copy_of_group = false, .debug = 0,
       .arena = false},
      {.what = "count that wraps", .count = SIZE_MAX / 4 + 2, .size = 4, .copy_of_group = false, .debug = 0,
       .arena = false},
      {.what = "empty", .count = 1, .size = 0, .copy_of_group = false, .debug = 0, .arena = false},
      {.what = "copy of the word", .count = 1, .size = 100, .copy_of_group = true, .debug = 0, .arena = false},
      {.what = "memory trace", .count = 1, .size = 100, .copy_of_group = false, .debug = DEBUG_MEMORYTRACE,
       .arena = false},
  };
  for (const route_case& c : cases) {
    record* r = open_record(root_);
    uint32_t copy = r->group;
    uint32_t* group = c.copy_of_group ? &copy : &r->group;
    uint32_t before = walk_root(root_).used;
    tvk::test::debug_capture capture(fs);
    if (c.debug) DebugSetCategoryForm(("category=" + std::to_string(c.debug)).c_str());
    if (c.count > SIZE_MAX / 8) {
      // Too much for any pool: the fatal stop, not a wrapped size from the arena.
      EXPECT_EXIT(take(group, c.count, c.size), ::testing::ExitedWithCode(1), "fail") << c.what;
      TvkKrnoClearPool(root_, r->group, UNIT, __LINE__);
      continue;
    }
    auto* data = static_cast<unsigned char*>(take(group, c.count, c.size));
    DebugSetCategoryForm("category=512");
    EXPECT_EQ(arena_holds(data), c.arena) << c.what;
    EXPECT_EQ(TvkKrnoCheckMemory(data, UNIT, __LINE__), c.arena ? 0 : 1) << c.what;
    EXPECT_EQ(walk_root(root_).used, before + (c.arena ? 0 : 1)) << c.what;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % POOL_ARENA_ALIGN, 0u) << c.what;
    EXPECT_EQ(std::count(data, data + c.count * c.size, 0), static_cast<long>(c.count * c.size)) << c.what;
    TvkKrnoClearPool(root_, r->group, UNIT, __LINE__);
  }
  EXPECT_EQ(pool_held_count(root_), 0u);
}

TEST_F(ArenaTest, FreesAndChecksOfArenaMemoryLeaveItInPlace) {
  record* r = open_record(root_);
  auto* a = static_cast<char*>(take(&r->group, 1, 40));
  auto* b = static_cast<char*>(take(&r->group, 1, 40));
  std::strcpy(a, "first");
  std::strcpy(b, "second");
  uint32_t used = walk_root(root_).used;
  TvkKrnoFreeMemory(a, UNIT, __LINE__);
  void* pointer = b;
  TvkKrnoFreePointer(&pointer, UNIT, __LINE__);
  EXPECT_EQ(pointer, nullptr);
  pool_free_if_used(b, UNIT, __LINE__);
  // On another thread, which has no arena of its own: found through the pool's record.
  std::thread([&] {
    EXPECT_FALSE(arena_holds(a));
    TvkKrnoFreeMemory(a, UNIT, __LINE__);
    EXPECT_EQ(TvkKrnoCheckMemory(b, UNIT, __LINE__), 0);
  }).join();
  EXPECT_STREQ(a, "first");
  EXPECT_STREQ(b, "second");
  EXPECT_EQ(walk_root(root_).used, used);
  // A copy of a string into arena memory replaces it without freeing anything.
  char* text = a;
  TvkKrnoCopyString(&text, "replaced", &root_, &r->group, UNIT, __LINE__);
  EXPECT_TRUE(arena_holds(text));
  EXPECT_STREQ(a, "first");
  EXPECT_STREQ(text, "replaced");
}

TEST_F(ArenaTest, ABadFreeInsideAnOrdinaryBlockStillStops) {
  EXPECT_EXIT(
      {
        record* r = open_record(root_);
        uint32_t other = POOL_NEW_GROUP;
        auto* block = static_cast<char*>(take(&other, 1, 200));
        take(&r->group, 1, 16);
        TvkKrnoFreeMemory(block + 64, UNIT, 4713);
      },
      ::testing::ExitedWithCode(1), "TvkKrnoFreeMemory: bad [0-9A-F]{16} signature .* arena_test.cpp#4713");
}

#ifdef POOL_ADDRESS_CHECKS
// Under the address sanitizer a write past an arena allocation stops at once, though no
// pool header lies behind it.
TEST_F(ArenaTest, AWritePastAnArenaAllocationIsCaught) {
  record* r = open_record(root_);
  auto* data = static_cast<char*>(take(&r->group, 1, 20));
  data[19] = 'x';
  EXPECT_DEATH(data[20] = 'x', "use-after-poison");
}
#endif

TEST_F(ArenaTest, TheArenaGrowsByBlocksOfItsGroupUpToItsLimitThenUsesThePools) {
  record* r = open_record(root_);
  size_t arena_bytes = 0;
  size_t pool_blocks = 0;
  std::vector<std::pair<char*, size_t>> taken;
  for (int i = 0; i < 200; ++i) {
    size_t size = 100 + static_cast<size_t>(i % 7) * 50;
    auto* data = static_cast<char*>(take(&r->group, 1, size));
    std::memset(data, 'a' + i % 26, size);
    taken.emplace_back(data, size);
    if (arena_holds(data))
      arena_bytes += pool_arena_round(size);
    else
      ++pool_blocks;
  }
  EXPECT_GT(arena_bytes, ARENA);
  EXPECT_LE(arena_bytes, POOL_ARENA_LIMIT);
  EXPECT_GT(pool_blocks, 0u);
  // The further blocks are blocks of the record's group; none of the memory overlaps.
  for (auto& [data, size] : taken) EXPECT_EQ(pool_holding(data)->ph_group, r->group);
  std::sort(taken.begin(), taken.end());
  for (size_t i = 1; i < taken.size(); ++i) EXPECT_LE(taken[i - 1].first + taken[i - 1].second, taken[i].first);
  // The record's block, three further blocks (the fourth would pass the limit), the rest.
  EXPECT_GT(arena_bytes, ARENA + 2 * POOL_ARENA_BLOCK);
  root_census c = walk_root(root_);
  EXPECT_TRUE(c.sound);
  EXPECT_EQ(c.used, 1 + 3 + pool_blocks);
  EXPECT_EQ(c.held, pool_held_count(root_));
}

TEST_F(ArenaTest, ClearingTheGroupEndsTheArena) {
  record* r = open_record(root_);
  char* before = static_cast<char*>(take(&r->group, 1, 50));
  ASSERT_TRUE(arena_holds(before));
  uint32_t group = r->group;
  TvkKrnoClearPool(root_, group, UNIT, __LINE__);
  EXPECT_FALSE(arena_holds(before));
  EXPECT_EQ(pool_held_count(root_), 0u);
  // The words are the arena's no longer: the pools serve them, and reuse the cleared pool.
  uint32_t word = group;
  char* after = static_cast<char*>(take(&word, 1, 50));
  EXPECT_FALSE(arena_holds(after));
  EXPECT_EQ(TvkKrnoCheckMemory(after, UNIT, __LINE__), 1);
  EXPECT_EQ(PoolCount[root_], 1u);
  // Freeing the record's block ends an arena as well.
  record* again = open_record(root_);
  char* inside = static_cast<char*>(take(&again->group, 1, 50));
  TvkKrnoFreeMemory(again, UNIT, __LINE__);
  EXPECT_FALSE(arena_holds(inside));
  TvkKrnoClearPool(root_, word, UNIT, __LINE__);
  EXPECT_EQ(walk_root(root_).used, 0u);
}

// Request threads, each with a record and its arena per round, allocate small and large
// blocks, free some of their own and hand some to a list from which other threads free them;
// some rounds run past the arena's limit. Each thread clears its group at the round's end
// while the others go on. Every block keeps what its owner wrote, arena blocks never overlap,
// and the pools' counts agree with a walk at the end, with nothing held.
TEST_F(ArenaTest, ManyRequestThreadsAllocateFreeAndClearAtOnce) {
  uint32_t seed_group = POOL_NEW_GROUP;
  take(&seed_group, 1, 1);
  TvkKrnoClearPool(root_, seed_group, UNIT, __LINE__);
  uint32_t root = root_;
  struct block {
    unsigned char* data;
    size_t size;
    unsigned char mark;
    int owner;
  };
  std::mutex handover_lock;
  std::vector<block> handover;
  std::atomic<int> damaged{0};
  std::atomic<int> overlapping{0};
  std::atomic<int> misplaced{0};
  std::atomic<long> from_arena{0};
  std::atomic<long> from_pools{0};
  auto intact = [](const block& b) {
    for (size_t i = 0; i < b.size; ++i)
      if (b.data[i] != b.mark) return false;
    return true;
  };
  constexpr int THREADS = 12;
  constexpr int ROUNDS = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t) * 104729u + 3);
      for (int round = 0; round < ROUNDS; ++round) {
        record* r = open_record(root, "stress");
        std::vector<block> own;
        // Every fourth round asks for far more than the arena holds.
        int count = round % 4 == 0 ? 400 : 60;
        for (int i = 0; i < count; ++i) {
          size_t size = random() % 40 == 0 ? POOL_ARENA_LARGEST + 1 + random() % 3000 : 1 + random() % 300;
          auto mark = static_cast<unsigned char>(1 + (t * 37 + i) % 250);
          auto* p = static_cast<unsigned char*>(TvkKrnoCallocMemory(&root, &r->group, 1, size, UNIT, __LINE__));
          block b{p, size, 0, t};
          if (!intact(b)) ++damaged;  // handed out zeroed
          b.mark = mark;
          std::memset(p, mark, size);
          if (arena_holds(p)) {
            ++from_arena;
            if (reinterpret_cast<uintptr_t>(p) % POOL_ARENA_ALIGN) ++misplaced;
          } else {
            ++from_pools;
          }
          if (pool_header* pool = pool_holding(p); pool == nullptr || pool->ph_group != r->group) ++misplaced;
          switch (random() % 5) {
            case 0:  // freed at once: arena memory stays, a pool block goes
              TvkKrnoFreeMemory(p, UNIT, __LINE__);
              if (arena_holds(p) && !intact(b)) ++damaged;
              break;
            case 1: {  // freed later by whichever thread takes it
              std::lock_guard<std::mutex> hold(handover_lock);
              handover.push_back(b);
              break;
            }
            default:
              own.push_back(b);
          }
          if (random() % 3 == 0) {
            std::lock_guard<std::mutex> hold(handover_lock);
            if (!handover.empty()) {
              size_t pick = random() % handover.size();
              block other = handover[pick];
              handover.erase(handover.begin() + static_cast<long>(pick));
              if (!intact(other)) ++damaged;
              TvkKrnoFreeMemory(other.data, UNIT, __LINE__);
            }
          }
        }
        for (const block& b : own)
          if (!intact(b)) ++damaged;
        std::sort(own.begin(), own.end(), [](const block& a, const block& b) { return a.data < b.data; });
        for (size_t i = 1; i < own.size(); ++i)
          if (own[i - 1].data + own[i - 1].size > own[i].data) ++overlapping;
        {
          // What others have not freed yet goes with the group.
          std::lock_guard<std::mutex> hold(handover_lock);
          std::erase_if(handover, [&](const block& b) {
            if (b.owner != t) return false;
            if (!intact(b)) ++damaged;
            return true;
          });
        }
        TvkKrnoClearPool(root, r->group, UNIT, __LINE__);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(damaged.load(), 0);
  EXPECT_EQ(overlapping.load(), 0);
  EXPECT_EQ(misplaced.load(), 0);
  EXPECT_GT(from_arena.load(), from_pools.load());
  EXPECT_GT(from_pools.load(), 0);
  EXPECT_TRUE(handover.empty());
  root_census c = walk_root(root);
  EXPECT_TRUE(c.sound);
  EXPECT_EQ(c.pools, PoolCount[root]);
  EXPECT_EQ(c.held, 0u);
  EXPECT_EQ(pool_held_count(root), 0u);
  EXPECT_EQ(c.used, 0u);
}

}  // namespace
