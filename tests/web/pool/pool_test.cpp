// The pool allocator: rounding, pool sizes, split and merge, groups, release by age, the
// listings, the fatal stops, and many threads at once.
#include "web/pool/pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <ctime>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/web/debug_capture.h"
#include "tests/web/pool/census.h"
#include "web/pool/pool_table.h"

namespace {

const char* const UNIT = "pool_test.cpp";
using tvk::test::root_census;
using tvk::test::walk_root;

pool_block* header_of(void* data) {
  return reinterpret_cast<pool_block*>(static_cast<char*>(data) - POOL_HEADER_SIZE);
}

// The pool of a block that is the first of its pool.
pool_header* pool_of_first(void* data) {
  return reinterpret_cast<pool_header*>(static_cast<char*>(data) - 3 * POOL_HEADER_SIZE);
}

bool in_pool(const void* data, pool_header* pool) {
  auto* at = static_cast<const char*>(data);
  auto* start = reinterpret_cast<const char*>(pool);
  return at >= start + POOL_DATA && at < start + POOL_DATA + pool->ph_size;
}

// Each test works in a root of its own, returned to the system afterwards.
class PoolTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (root_ != 0) TvkKrnoFreePools(root_, UNIT, __LINE__);
    pool_set_clock(nullptr);
  }
  void* take(uint32_t& group, size_t count, size_t size) {
    return TvkKrnoCallocMemory(&root_, &group, count, size, UNIT, __LINE__);
  }
  uint32_t root_ = 0;
};

struct rounding_case {
  size_t count;
  size_t size;
  uint32_t block;
};

TEST_F(PoolTest, RequestsAreRoundedToWholeHeaders) {
  const rounding_case cases[] = {
      {.count = 1, .size = 1, .block = 32},   {.count = 1, .size = 33, .block = 64},
      {.count = 1, .size = 32, .block = 32},  {.count = 3, .size = 11, .block = 64},
      {.count = 10, .size = 10, .block = 128}, {.count = 1, .size = 0, .block = 0},
  };
  for (const auto& c : cases) {
    uint32_t group = POOL_NEW_GROUP;
    auto* data = static_cast<unsigned char*>(take(group, c.count, c.size));
    EXPECT_EQ(header_of(data)->pb_size, c.block) << c.count << " x " << c.size;
    EXPECT_EQ(std::memcmp(header_of(data)->pb_signature, "used", 4), 0);
    for (size_t i = 0; i < c.count * c.size; ++i) ASSERT_EQ(data[i], 0);
  }
}

TEST_F(PoolTest, NewGroupIsWrittenBackAndKeepsItsPool) {
  uint32_t group = POOL_NEW_GROUP;
  char* first = static_cast<char*>(take(group, 1, 1));
  EXPECT_NE(root_, 0u);
  EXPECT_NE(group, POOL_NEW_GROUP);
  EXPECT_NE(group, POOL_SHARED_GROUP);
  uint32_t again = group;
  char* second = static_cast<char*>(take(again, 1, 33));
  EXPECT_EQ(again, group);
  // 32 bytes of data, then the second block's header.
  EXPECT_EQ(second - first, 32 + 32);
  EXPECT_EQ(header_of(second)->pb_size, 64u);
  EXPECT_EQ(pool_of_first(first)->ph_group, group);
  EXPECT_STREQ(pool_of_first(first)->ph_name, "Used Pool");
  EXPECT_EQ(PoolCount[root_], 1u);
}

TEST_F(PoolTest, LargeRequestMakesAPoolOfRequestPlus65536) {
  uint32_t group = POOL_NEW_GROUP;
  void* data = take(group, 1, 70000);
  EXPECT_EQ(header_of(data)->pb_size, 70016u);
  EXPECT_EQ(pool_of_first(data)->ph_size, 135552u);
  uint32_t small = POOL_NEW_GROUP;
  void* other = take(small, 1, 100);
  EXPECT_EQ(pool_of_first(other)->ph_size, 65536u);
  EXPECT_EQ(PoolCount[root_], 2u);
}

TEST_F(PoolTest, SmallRemainderStaysWithTheBlock) {
  uint32_t group = POOL_NEW_GROUP;
  take(group, 1, 32);
  void* middle = take(group, 1, 96);
  take(group, 1, 32);
  TvkKrnoFreeMemory(middle, UNIT, __LINE__);
  // 96 free bytes asked for 32: the 64 left over would make a block of 32 data bytes
  // with its header, so the block is taken whole.
  void* again = take(group, 1, 32);
  EXPECT_EQ(again, middle);
  EXPECT_EQ(header_of(again)->pb_size, 96u);
}

TEST_F(PoolTest, FreeingBetweenTwoFreeBlocksMergesAllThree) {
  uint32_t group = POOL_NEW_GROUP;
  void* a = take(group, 1, 32);
  void* b = take(group, 1, 64);
  void* c = take(group, 1, 32);
  take(group, 1, 32);  // keeps the pool's tail apart
  TvkKrnoFreeMemory(a, UNIT, __LINE__);
  TvkKrnoFreeMemory(c, UNIT, __LINE__);
  TvkKrnoFreeMemory(b, UNIT, __LINE__);
  pool_block* merged = header_of(a);
  EXPECT_EQ(std::memcmp(merged->pb_signature, "free", 4), 0);
  EXPECT_EQ(merged->pb_size, 32u + 64u + 32u + 2 * 32u);
  // The freed space is found again as one block.
  EXPECT_EQ(take(group, 1, 160), a);
}

TEST_F(PoolTest, FreePointerClearsItAndCheckKnowsUsedBlocks) {
  uint32_t group = POOL_NEW_GROUP;
  void* data = take(group, 1, 40);
  int local = 0;
  EXPECT_EQ(TvkKrnoCheckMemory(data, UNIT, __LINE__), 1);
  EXPECT_EQ(TvkKrnoCheckMemory(static_cast<char*>(data) + 32, UNIT, __LINE__), 0);
  EXPECT_EQ(TvkKrnoCheckMemory(&local, UNIT, __LINE__), 0);
  EXPECT_EQ(TvkKrnoCheckMemory(nullptr, UNIT, __LINE__), 0);
  TvkKrnoFreePointer(&data, UNIT, __LINE__);
  EXPECT_EQ(data, nullptr);
  TvkKrnoFreePointer(&data, UNIT, __LINE__);  // null: nothing happens
}

TEST_F(PoolTest, ClearedGroupBecomesFreePoolsThatOthersReuse) {
  uint32_t group = POOL_NEW_GROUP;
  void* first = take(group, 1, 40000);
  take(group, 1, 40000);  // a second pool for the same group
  ASSERT_EQ(PoolCount[root_], 2u);
  std::memset(first, 0xAB, 40000);
  void* after = take(group, 1, 8000);  // in the first pool, after the first block
  std::memset(after, 0xCD, 8000);
  TvkKrnoNamePool(root_, group, "10.0.0.5", UNIT, __LINE__);
  EXPECT_STREQ(pool_of_first(first)->ph_name, "10.0.0.5");

  TvkKrnoClearPool(root_, group, UNIT, __LINE__);
  pool_header* pool = pool_of_first(first);
  EXPECT_STREQ(pool->ph_name, "Free Pool");
  EXPECT_EQ(pool->ph_group, POOL_NEW_GROUP);
  EXPECT_EQ(header_of(first)->pb_size, pool->ph_size);
  EXPECT_EQ(std::memcmp(header_of(first)->pb_signature, "free", 4), 0);

  uint32_t other = POOL_NEW_GROUP;
  void* reused = take(other, 1, 50000);
  EXPECT_EQ(reused, first);
  EXPECT_NE(other, group);
  EXPECT_EQ(PoolCount[root_], 2u);
  // What the cleared blocks and their headers held is gone from the new block.
  auto* bytes = static_cast<const unsigned char*>(reused);
  EXPECT_EQ(std::count(bytes, bytes + 50000, 0), 50000);
}

TEST_F(PoolTest, GroupsOfAPoolThatFoundedOneBeforeStayApart) {
  uint32_t old_group = POOL_NEW_GROUP;
  void* a = take(old_group, 1, 60000);
  void* b = take(old_group, 1, 60000);  // the old group's second pool
  TvkKrnoFreeMemory(a, UNIT, __LINE__);
  uint32_t new_group = POOL_NEW_GROUP;
  void* c = take(new_group, 1, 100);  // reuses the emptied first pool
  EXPECT_EQ(c, a);
  EXPECT_NE(new_group, old_group);
  TvkKrnoClearPool(root_, new_group, UNIT, __LINE__);
  EXPECT_EQ(TvkKrnoCheckMemory(b, UNIT, __LINE__), 1);
}

TEST_F(PoolTest, ExistingGroupLendsItsNameToAnotherPool) {
  uint32_t group = POOL_NEW_GROUP;
  take(group, 1, 60000);
  TvkKrnoNamePool(root_, group, "TorvekHTTPServer", UNIT, __LINE__);
  void* more = take(group, 1, 60000);
  EXPECT_STREQ(pool_of_first(more)->ph_name, "TorvekHTTPServer");
}

uint32_t fake_now;
uint32_t fake_clock() { return fake_now; }
uint32_t fake_clock_later() { return static_cast<uint32_t>(std::time(nullptr)) + 5; }

TEST_F(PoolTest, ReleaseReturnsPoolsFreeLongerThanTheAge) {
  pool_set_clock(fake_clock);
  fake_now = 100000;
  uint32_t early = POOL_NEW_GROUP;
  uint32_t late = POOL_NEW_GROUP;
  take(early, 1, 60000);
  take(late, 1, 60000);
  ASSERT_EQ(PoolCount[root_], 2u);
  TvkKrnoClearPool(root_, early, UNIT, __LINE__);
  fake_now += 5;
  TvkKrnoClearPool(root_, late, UNIT, __LINE__);
  fake_now += 6;  // 11 s after the first clear, 6 s after the second
  TvkKrnoReleaseMemoryPool(10, UNIT, __LINE__);
  EXPECT_EQ(PoolCount[root_], 1u);
  fake_now += 5;
  TvkKrnoReleaseMemoryPool(10, UNIT, __LINE__);
  EXPECT_EQ(PoolCount[root_], 0u);
}

TEST_F(PoolTest, FreePoolsEmptiesTheRoot) {
  uint32_t group = POOL_NEW_GROUP;
  take(group, 1, 10);
  uint32_t root = root_;
  TvkKrnoFreePools(root, UNIT, __LINE__);
  EXPECT_EQ(PoolCount[root], 0u);
  uint32_t again = 0;
  uint32_t any = POOL_NEW_GROUP;
  TvkKrnoCallocMemory(&again, &any, 1, 1, UNIT, __LINE__);
  EXPECT_EQ(again, root);  // the lowest empty slot
}

TEST_F(PoolTest, DebugPagesListPoolsAndBlocks) {
  uint32_t group = POOL_NEW_GROUP;
  void* data = take(group, 1, 100);
  TvkKrnoNamePool(root_, group, "Listed", UNIT, __LINE__);
  std::string objects;
  TvkKrnoDumpMemoryPoolObject(&objects, tvk::test::append_to_string);
  EXPECT_NE(objects.find("= new ObjectMemoryPool(\r\n"), std::string::npos);
  EXPECT_NE(objects.find(",\r\n65536,\r\n65376,\r\n\"Listed\");\r\n"), std::string::npos) << objects;
  EXPECT_NE(objects.find("MemoryPoolCount = "), std::string::npos);

  std::string html;
  std::string query = "Root=" + std::to_string(root_ - 1);
  TvkKrnoDumpMemoryObject(&html, query.c_str(), tvk::test::append_to_string);
  char link[80];
  std::snprintf(link, sizeof link, "dbgdump.htm?Address=%016lX&Size=128",
                reinterpret_cast<unsigned long>(data));
  EXPECT_NE(html.find("Memory Root " + std::to_string(root_ - 1)), std::string::npos);
  EXPECT_NE(html.find("Name <b>Listed</b> Size <b>65536</b> bytes"), std::string::npos) << html;
  EXPECT_NE(html.find(link), std::string::npos) << html;
  EXPECT_NE(html.find("pool_test.cpp#"), std::string::npos);
  EXPECT_EQ(html.find("Total Memory"), std::string::npos);  // a selected root has no totals
}

TEST_F(PoolTest, AnEmptiedPoolReturnsToNoGroupWhenAnAllocationReachesIt) {
  uint32_t first = POOL_NEW_GROUP;
  void* a = take(first, 1, 100);
  uint32_t second = POOL_NEW_GROUP;
  take(second, 1, 60000);  // a pool of its own, after the first
  take(second, 1, 100);
  TvkKrnoFreeMemory(a, UNIT, __LINE__);
  // Emptied, the first pool still belongs to its group until a walk passes it.
  EXPECT_EQ(pool_of_first(a)->ph_group, first);
  EXPECT_EQ(pool_held_count(root_), 2u);
  TvkKrnoNamePool(root_, first, "Still Named", UNIT, __LINE__);
  EXPECT_STREQ(pool_of_first(a)->ph_name, "Still Named");
  // The walk meets the empty pool first: it returns to no group and, having room, serves
  // the second group's request before that group's own pool.
  void* c = take(second, 1, 40);
  EXPECT_EQ(c, a);
  EXPECT_EQ(pool_of_first(a)->ph_group, second);
  EXPECT_EQ(pool_held_count(root_), 2u);
  // A request that fits nowhere makes a new pool; the walk to it empties nothing held.
  uint32_t third = POOL_NEW_GROUP;
  void* d = take(third, 1, 65536);
  EXPECT_EQ(PoolCount[root_], 3u);
  EXPECT_EQ(pool_held_count(root_), 3u);
  EXPECT_EQ(pool_of_first(d)->ph_group, third);
  root_census census = walk_root(root_);
  EXPECT_TRUE(census.sound);
  EXPECT_EQ(census.pools, 3u);
  EXPECT_EQ(census.held, 3u);
}

// Hundreds of groups live at once and are cleared in a shuffled order, twice over: each
// group is still found (named; allocating in its own pool once no free pool comes first),
// cleared pools serve new groups without new pools, and the counts agree with a walk.
TEST_F(PoolTest, ManyLiveGroupsFindTheirOwnPoolsWhileOthersAreCleared) {
  constexpr int GROUPS = 300;
  struct live_group {
    uint32_t id;
    pool_header* pool;
  };
  std::vector<live_group> live;
  std::mt19937 random(17);
  auto open_groups = [&](int count) {
    for (int i = 0; i < count; ++i) {
      uint32_t group = POOL_NEW_GROUP;
      void* first = take(group, 1, 40000);  // a pool of its own
      live.push_back({group, pool_of_first(first)});
    }
  };
  auto each_finds_its_pool = [&] {
    for (const live_group& g : live) {
      uint32_t group = g.id;
      void* more = take(group, 1, 32);
      EXPECT_EQ(group, g.id);
      EXPECT_TRUE(in_pool(more, g.pool)) << "group " << g.id;
      EXPECT_EQ(g.pool->ph_group, g.id);
    }
  };
  open_groups(GROUPS);
  EXPECT_EQ(PoolCount[root_], static_cast<uint32_t>(GROUPS));
  for (int round = 0; round < 2; ++round) {
    std::shuffle(live.begin(), live.end(), random);
    for (int i = 0; i < GROUPS / 2; ++i) {
      TvkKrnoClearPool(root_, live.back().id, UNIT, __LINE__);
      live.pop_back();
    }
    EXPECT_EQ(pool_held_count(root_), live.size());
    // Free pools lie before some groups' own now, so naming finds the groups here.
    std::vector<std::string> names;
    for (const live_group& g : live) names.push_back("Group " + std::to_string(g.id));
    for (size_t i = 0; i < live.size(); ++i)
      TvkKrnoNamePool(root_, live[i].id, names[i].c_str(), UNIT, __LINE__);
    for (size_t i = 0; i < live.size(); ++i) EXPECT_STREQ(live[i].pool->ph_name, names[i].c_str());
    open_groups(GROUPS / 2);  // on the cleared pools
    EXPECT_EQ(PoolCount[root_], static_cast<uint32_t>(GROUPS));
    each_finds_its_pool();
  }
  root_census census = walk_root(root_);
  EXPECT_TRUE(census.sound);
  EXPECT_EQ(census.pools, PoolCount[root_]);
  EXPECT_EQ(census.held, pool_held_count(root_));
  for (const live_group& g : live) TvkKrnoClearPool(root_, g.id, UNIT, __LINE__);
  EXPECT_EQ(pool_held_count(root_), 0u);
}

// The group table against a map, over random insertions and removals of keys that collide
// often; every key is looked up after each change while the keys are few, now and then after.
TEST(PoolGroupTable, AgreesWithAMapOverRandomChanges) {
  struct table_case {
    uint32_t key_range;
    int operations;
  };
  const table_case cases[] = {{8, 2000}, {40, 20000}, {1000, 50000}, {5000, 50000}};
  for (const table_case& c : cases) {
    pool_group_table table;
    std::map<uint32_t, pool_header*> model;
    std::mt19937 random(c.key_range);
    for (int op = 0; op < c.operations; ++op) {
      uint32_t key = random() % c.key_range;
      if (key == 7) key = POOL_SHARED_GROUP;  // the shared group is a key like any other
      auto* value = reinterpret_cast<pool_header*>(static_cast<uintptr_t>(op + 1) * 16);
      if (random() % 3 != 0) {
        *table.slot(key) = value;
        model[key] = value;
      } else {
        table.erase(key);
        model.erase(key);
      }
      if (op % 97 != 0 && c.key_range > 40) continue;
      for (uint32_t k = 0; k < c.key_range; ++k) {
        pool_header** found = table.find(k);
        auto want = model.find(k);
        ASSERT_EQ(found != nullptr, want != model.end()) << "key " << k << " after " << op;
        if (found) {
          ASSERT_EQ(*found, want->second) << "key " << k << " after " << op;
        }
      }
    }
  }
}

// The place of the pool that holds data in the root's chain, -1 when none does.
int chain_place(uint32_t root, const void* data) {
  int place = 0;
  for (pool_header* pool = pool_root_head(root); pool; pool = pool->ph_next, ++place)
    if (in_pool(data, pool)) return place;
  return -1;
}

TEST_F(PoolTest, TheFirstPoolInChainOrderWithRoomIsChosen) {
  // Three groups of one pool each; the first and third are cleared, so the chain reads
  // free, held (480 bytes left), free.
  uint32_t groups[3] = {POOL_NEW_GROUP, POOL_NEW_GROUP, POOL_NEW_GROUP};
  for (uint32_t& group : groups) take(group, 1, 65000);
  TvkKrnoClearPool(root_, groups[2], UNIT, __LINE__);
  TvkKrnoClearPool(root_, groups[0], UNIT, __LINE__);
  uint32_t fresh = POOL_NEW_GROUP;
  struct choice_case {
    uint32_t* group;
    size_t size;
    int place;
  };
  const choice_case cases[] = {
      {.group = &groups[1], .size = 100, .place = 0},    // a free pool before the group's own
      {.group = &fresh, .size = 100, .place = 2},        // the next free pool
      {.group = &groups[1], .size = 30000, .place = 0},  // the group's first pool with room
      {.group = &groups[1], .size = 40000, .place = 3},  // room nowhere: a new pool at the end
      {.group = &fresh, .size = 65400, .place = 4},      // more than its pool has left
  };
  for (const choice_case& c : cases) {
    uint32_t before = *c.group;
    void* data = take(*c.group, 1, c.size);
    EXPECT_EQ(chain_place(root_, data), c.place) << c.size;
    if (before != POOL_NEW_GROUP) {
      EXPECT_EQ(*c.group, before) << c.size;
    }
  }
  EXPECT_EQ(PoolCount[root_], 5u);
  root_census census = walk_root(root_);
  EXPECT_TRUE(census.sound);
  EXPECT_EQ(census.held, 5u);
  EXPECT_EQ(pool_held_count(root_), 5u);
}

TEST_F(PoolTest, ManyThreadsAllocateAndFreeInTheirOwnGroups) {
  uint32_t root = 0;
  uint32_t seed = POOL_NEW_GROUP;
  TvkKrnoCallocMemory(&root, &seed, 1, 1, UNIT, __LINE__);
  std::atomic<int> damaged{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        uint32_t group = POOL_NEW_GROUP;
        std::vector<unsigned char*> blocks;
        for (int i = 0; i < 50; ++i) {
          size_t size = static_cast<size_t>(1 + (i * 37 + t) % 900);
          auto* p = static_cast<unsigned char*>(
              TvkKrnoCallocMemory(&root, &group, 1, size, UNIT, __LINE__));
          std::memset(p, t + 1, size);
          blocks.push_back(p);
          if (i % 3 == 0) {
            TvkKrnoFreeMemory(blocks.front(), UNIT, __LINE__);
            blocks.erase(blocks.begin());
          }
        }
        for (unsigned char* p : blocks)
          if (p[0] != t + 1) ++damaged;
        TvkKrnoClearPool(root, group, UNIT, __LINE__);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(damaged.load(), 0);
  TvkKrnoFreePools(root, UNIT, __LINE__);
}

// Threads allocate in groups of their own and in one shared group, free blocks of the
// shared group that other threads allocated, name and clear their groups; every block keeps
// what its owner wrote, and the pools, their links and the counts agree afterwards.
TEST_F(PoolTest, ManyThreadsShareAGroupAndClearTheirOwn) {
  uint32_t shared = POOL_NEW_GROUP;
  take(shared, 1, 1);
  uint32_t root = root_;
  struct shared_block {
    unsigned char* data;
    size_t size;
    unsigned char mark;
  };
  std::mutex handover_lock;
  std::vector<shared_block> handover;
  std::atomic<int> damaged{0};
  std::atomic<int> lost{0};
  auto intact = [](const unsigned char* data, size_t size, unsigned char mark) {
    for (size_t i = 0; i < size; ++i)
      if (data[i] != mark) return false;
    return true;
  };
  std::vector<std::thread> threads;
  constexpr int THREADS = 12;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t) * 7919u + 1);
      for (int round = 0; round < 40; ++round) {
        uint32_t group = POOL_NEW_GROUP;
        std::vector<shared_block> own;
        for (int i = 0; i < 60; ++i) {
          // Now and then a block bigger than a pool, so that pools of both sizes mix.
          size_t size = random() % 50 == 0 ? 70000 + random() % 5000 : 1 + random() % 2000;
          auto mark = static_cast<unsigned char>(1 + (t * 31 + i) % 250);
          auto* p = static_cast<unsigned char*>(TvkKrnoCallocMemory(&root, &group, 1, size, UNIT, __LINE__));
          if (!intact(p, size, 0)) ++damaged;  // handed out zeroed
          std::memset(p, mark, size);
          own.push_back({p, size, mark});
          if (random() % 4 == 0) {
            size_t victim = random() % own.size();
            if (!intact(own[victim].data, own[victim].size, own[victim].mark)) ++damaged;
            TvkKrnoFreeMemory(own[victim].data, UNIT, __LINE__);
            own.erase(own.begin() + static_cast<long>(victim));
          }
          uint32_t in_shared = shared;
          size_t shared_size = 1 + random() % 300;
          auto* q = static_cast<unsigned char*>(
              TvkKrnoCallocMemory(&root, &in_shared, 1, shared_size, UNIT, __LINE__));
          if (in_shared != shared) ++lost;
          std::memset(q, mark, shared_size);
          std::lock_guard<std::mutex> hold(handover_lock);
          handover.push_back({q, shared_size, mark});
          if (handover.size() > 40) {
            shared_block other = handover[random() % handover.size()];
            std::erase_if(handover, [&](const shared_block& b) { return b.data == other.data; });
            if (!intact(other.data, other.size, other.mark)) ++damaged;
            if (TvkKrnoCheckMemory(other.data, UNIT, __LINE__) != 1) ++lost;
            TvkKrnoFreeMemory(other.data, UNIT, __LINE__);
          }
        }
        for (const shared_block& b : own) {
          if (!intact(b.data, b.size, b.mark)) ++damaged;
          if (TvkKrnoCheckMemory(b.data, UNIT, __LINE__) != 1) ++lost;
        }
        TvkKrnoNamePool(root, group, "Stress", UNIT, __LINE__);
        TvkKrnoClearPool(root, group, UNIT, __LINE__);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(damaged.load(), 0);
  EXPECT_EQ(lost.load(), 0);
  for (const shared_block& b : handover) EXPECT_TRUE(intact(b.data, b.size, b.mark));
  root_census census = walk_root(root);
  EXPECT_TRUE(census.sound);
  EXPECT_EQ(census.pools, PoolCount[root]);
  EXPECT_EQ(census.held, pool_held_count(root));
  EXPECT_EQ(census.used, handover.size() + 1);  // with the first shared block
  // Only the shared group holds pools now; releasing the others leaves exactly those.
  TvkKrnoReleaseMemoryPool(0, UNIT, __LINE__);  // nothing is free for more than 0 s yet
  pool_set_clock(fake_clock_later);
  TvkKrnoReleaseMemoryPool(0, UNIT, __LINE__);
  EXPECT_EQ(PoolCount[root], census.held);
  EXPECT_TRUE(walk_root(root).sound);
  for (const shared_block& b : handover) TvkKrnoFreeMemory(b.data, UNIT, __LINE__);
}

// The fatal stops: the process ends with status 1 and its message, which reaches the
// debug output, the console file and standard error.
class PoolDeathTest : public ::testing::Test {
 protected:
  tvk::test::test_root root_;
};

TEST_F(PoolDeathTest, DoubleFreeStopsTheProcess) {
  EXPECT_EXIT(
      {
        uint32_t root = 0;
        uint32_t group = POOL_NEW_GROUP;
        void* p = TvkKrnoCallocMemory(&root, &group, 1, 10, UNIT, __LINE__);
        TvkKrnoFreeMemory(p, UNIT, __LINE__);
        TvkKrnoFreeMemory(p, UNIT, 4711);
      },
      ::testing::ExitedWithCode(1), "TvkKrnoFreeMemory: already free [0-9A-F]{16}.* pool_test.cpp#4711");
  std::string console = tvk::test::read_file(root_ / "/var/spool/torvek/wbem/console.bug");
  EXPECT_NE(console.find("TvkKrnoPoolCallocExit pool_test.cpp#4711\n"), std::string::npos);
  EXPECT_NE(console.find("already free"), std::string::npos);
}

TEST_F(PoolDeathTest, FreeingABlockWhoseHeaderWasOverwrittenStopsTheProcess) {
  EXPECT_EXIT(
      {
        uint32_t root = 0;
        uint32_t group = POOL_NEW_GROUP;
        auto* first = static_cast<char*>(TvkKrnoCallocMemory(&root, &group, 1, 64, UNIT, __LINE__));
        void* second = TvkKrnoCallocMemory(&root, &group, 1, 64, UNIT, __LINE__);
        TvkKrnoCallocMemory(&root, &group, 1, 64, UNIT, __LINE__);
        std::memset(first, 0x41, 64 + 8);  // runs over into the next header's size
        TvkKrnoFreeMemory(second, UNIT, 4712);
      },
      ::testing::ExitedWithCode(1), "TvkKrnoFreeMemory: bad [0-9A-F]{16} signature .* pool_test.cpp#4712");
}

TEST_F(PoolDeathTest, PointerOutsideThePoolsStopsTheProcess) {
  EXPECT_EXIT(
      {
        int local = 0;
        TvkKrnoFreeMemory(&local, UNIT, __LINE__);
      },
      ::testing::ExitedWithCode(1), "TvkKrnoFreeMemory: bad [0-9A-F]{16} signature");
}

TEST_F(PoolDeathTest, RootOutOfRangeStopsWithBothMessages) {
  tvk::test::debug_capture capture(root_);
  EXPECT_EXIT(
      {
        uint32_t root = 50;
        uint32_t group = POOL_NEW_GROUP;
        TvkKrnoCallocMemory(&root, &group, 1, 10, UNIT, __LINE__);
      },
      ::testing::ExitedWithCode(1), "TvkKrnoCallocMemory: fail 1/10 root 0");
  std::string text = capture.text();
  size_t range = text.find("TvkKrnoCallocMemory: root 50 out of range pool_test.cpp#");
  size_t fail = text.find("TvkKrnoCallocMemory: fail 1/10 root 0 group 00000000FFFFFFFF");
  EXPECT_NE(range, std::string::npos) << text;
  EXPECT_NE(fail, std::string::npos) << text;
  EXPECT_LT(range, fail);
}

}  // namespace
