// Threads, events, the critical sections and the sleep rules.
#include "web/os/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/web/debug_capture.h"
#include "web/pool/pool.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// Starts real threads against the OS layer and watches them through atomic flags and counters.
// Where something must happen, a test polls a flag or joins the thread; where something must not
// happen, it sleeps briefly and then checks that the flag is still false. The section tests also
// search the captured debug output for this unit name, which the calls pass along with a line
// number. Events are allocated from a pool root, which the event fixture gives back after each
// test.
const char* const UNIT = "thread_test.cpp";

// Waits until the flag is set, at most a few seconds.
bool eventually(const std::atomic<bool>& flag) {
  // 500 sleeps of 10 ms make about 5 seconds. The return reads the flag once more, so a set during
  // the last sleep still counts.
  for (int i = 0; i < 500 && !flag; ++i) std::this_thread::sleep_for(10ms);
  return flag;
}

// Filled in by the started thread and read by the test. The other fields are plain, so they may be
// read only after ran is seen true.
struct start_probe {
  std::atomic<bool> ran{false};
  void* argument = nullptr;
  size_t stack = 0;
  // Linux limits a thread name to 16 bytes with its terminator; "KRNOConnection" needs 15.
  char name[16] = "";
};

void* probe_entry(void* argument) {
  auto* probe = static_cast<start_probe*>(argument);
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  pthread_attr_getstacksize(&attr, &probe->stack);
  pthread_attr_destroy(&attr);
  pthread_getname_np(pthread_self(), probe->name, sizeof probe->name);
  probe->argument = argument;
  // Must stay the last access to the probe: the atomic store publishes the plain writes before it,
  // and once the test sees it the probe may go out of scope.
  probe->ran = true;
  return nullptr;
}

TEST(ThreadTest, StartedThreadRunsWithAtLeastTheMinimumStack) {
  struct request {
    uint32_t stack;
    size_t at_least;
  };
  // Requests of 32768 and 0 must both give at least the minimum stack, while 1 << 20 (1048576
  // bytes) must not be cut down.
  for (request r : {request{.stack = 32768, .at_least = KRNO_MINIMUM_STACK},
                    request{.stack = 0, .at_least = KRNO_MINIMUM_STACK},
                    request{.stack = 1 << 20, .at_least = 1 << 20}}) {
    start_probe probe;
    uint32_t id = OSStartThread("KRNOConnection", probe_entry, r.stack, &probe);
    EXPECT_NE(id, 0u);
    ASSERT_TRUE(eventually(probe.ran));
    EXPECT_EQ(probe.argument, &probe);
    EXPECT_GE(probe.stack, r.at_least) << r.stack;
    EXPECT_STREQ(probe.name, "KRNOConnection");
  }
}

std::atomic<bool> after_end{false};
std::atomic<bool> ended{false};

void* ending_entry(void*) {
  ended = true;
  // Must not return. If it did, the next line would set after_end and the test would see it.
  OSEndThread("Ending");
  after_end = true;
  return nullptr;
}

TEST(ThreadTest, EndThreadEndsTheCallingThread) {
  OSStartThread("HTTPRequestThread", ending_entry, 0, nullptr);
  ASSERT_TRUE(eventually(ended));
  // Leaves the thread time to reach the store to after_end, since ended is set before the call
  // under test.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(after_end);
}

// Which thread holds each section, to prove that no two are inside one at a time.
std::array<std::atomic<int>, KRNO_CS_COUNT> holders;

// The orders in which the library's callers nest the sections.
const std::vector<std::vector<int>> lock_paths = {
    {5, 6},    {5, 2, 4}, {5, 2, 0, 1}, {2, 4},    {2, 0},    {3, 0, 1}, {7, 0, 1},
    {6, 1},    {8, 1},    {4, 1},       {5, 2, 1}, {3},       {7},       {0, 1},
};

// 16 threads each walk 150 randomly picked lock paths, entering the sections in path order and
// leaving them in reverse. A path that broke the common order could deadlock the threads, and the
// joins would then hang.
TEST(CriticalSectionTest, ManyThreadsTakeSectionsInTheLockOrder) {
  tvk::test::test_root root;
  tvk::test::debug_capture capture(root);
  DebugSetCategoryForm("category=8");  // threads: the section trace is written too
  // -1 means nobody is inside. The zero that static storage starts with would read as thread 0.
  for (auto& h : holders) h = -1;
  std::atomic<int> overlaps{0};
  std::atomic<long> entries{0};
  uint32_t pool_root = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&, t] {
      // Seeding with the thread number repeats the same choice of paths on every run; the
      // interleaving still varies.
      std::mt19937 random(static_cast<unsigned>(t));
      for (int round = 0; round < 150; ++round) {
        const auto& path = lock_paths[random() % lock_paths.size()];
        for (int section : path) {
          // Sections are not recursive, so entering this one here as well would leave the thread
          // waiting for itself inside the pool call. On the path {5, 2, 0, 1} the allocation and
          // the free run with 5 and 2 held.
          if (section == KRNO_CS_POOL) {
            // The pools take section 0 themselves.
            uint32_t group = POOL_NEW_GROUP;
            void* p = TvkKrnoCallocMemory(&pool_root, &group, 1, 64, UNIT, __LINE__);
            TvkKrnoFreeMemory(p, UNIT, __LINE__);
            continue;
          }
          if (section == KRNO_CS_DEBUG) {
            DebugOutput("thread %d round %d\n", t, round);
            continue;
          }
          OSCriticalSection(section, UNIT, __LINE__);
          // The exchange returns the previous holder; anything but -1 means another thread was
          // still inside.
          if (holders[section].exchange(t) != -1) ++overlaps;
          ++entries;
        }
        // Yielding with the sections held makes it likelier that other threads run into them,
        // which the check for a waiting line below relies on.
        std::this_thread::yield();
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
          if (*it == KRNO_CS_POOL || *it == KRNO_CS_DEBUG) continue;
          // Cleared before the section is freed. The other way round, the next thread could enter,
          // find the old number and count a false overlap, or have its own mark wiped.
          holders[*it] = -1;
          OSEndCriticalSection(*it, UNIT, __LINE__);
        }
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  // Without this, a run that entered no section would pass the overlap check.
  EXPECT_GT(entries.load(), 0);
  std::string text = capture.text();
  EXPECT_NE(text.find("OSCriticalSection 5 thread_test.cpp#"), std::string::npos);
  EXPECT_NE(text.find(" waiting...\n"), std::string::npos);
  EXPECT_NE(text.find("OSEndCriticalSection 2 thread_test.cpp#"), std::string::npos);
  EXPECT_EQ(text.find("OSCriticalSection 0 "), std::string::npos);  // 0 and 1 are not traced
  EXPECT_EQ(text.find("OSCriticalSection 1 "), std::string::npos);
  TvkKrnoFreePools(pool_root, UNIT, __LINE__);
}

TEST(CriticalSectionTest, InvalidSectionDoesNotBlockAndIsReported) {
  tvk::test::test_root root;
  tvk::test::debug_capture capture(root);
  DebugSetCategoryForm("category=0");  // the line is written whatever the categories
  // Two entries without an end between them would block on a real section; getting past the loop
  // shows that 9 does not. The fixed numbers 12 to 14 stand in for __LINE__ so that the expected
  // text can be spelled out.
  for (int pass = 0; pass < 2; ++pass) OSCriticalSection(9, UNIT, 12);
  OSEndCriticalSection(9, UNIT, 13);
  OSCriticalSection(-1, UNIT, 14);
  std::string text = capture.text();
  EXPECT_NE(text.find("OSCriticalSection 9 thread_test.cpp#12 invalid\n"), std::string::npos);
  EXPECT_NE(text.find("OSEndCriticalSection 9 thread_test.cpp#13 invalid\n"), std::string::npos);
  EXPECT_NE(text.find("OSCriticalSection -1 thread_test.cpp#14 invalid\n"), std::string::npos);
}

TEST(CriticalSectionTest, EnteringAHeldSectionBlocksEvenForItsHolder) {
  OSInitializeCriticalSections(UNIT, __LINE__);
  std::atomic<bool> first{false};
  std::atomic<bool> second{false};
  std::thread holder([&] {
    OSCriticalSection(KRNO_CS_FORM, UNIT, __LINE__);
    first = true;
    OSCriticalSection(KRNO_CS_FORM, UNIT, __LINE__);  // not recursive: waits
    second = true;
    // Pairs with the second entry; the test thread's end pairs with the first, so the section is
    // free again before the release.
    OSEndCriticalSection(KRNO_CS_FORM, UNIT, __LINE__);
  });
  ASSERT_TRUE(eventually(first));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(second);
  // A section is a semaphore: any thread may free it.
  OSEndCriticalSection(KRNO_CS_FORM, UNIT, __LINE__);
  holder.join();
  EXPECT_TRUE(second);
  OSReleaseCriticalSections(UNIT, __LINE__);
}

// The first create writes the new root and group back into the members, so later events join the
// same group. Freeing the root also covers events that a failed assertion left open.
class EventTest : public ::testing::Test {
 protected:
  void TearDown() override { TvkKrnoFreePools(root_, UNIT, __LINE__); }
  SemaphoreEvent create() { return OSCreateSemaphoreEvent(&root_, &group_, UNIT, __LINE__); }
  uint32_t root_ = 0;
  uint32_t group_ = POOL_NEW_GROUP;
};

TEST_F(EventTest, EventsCarrySignalsBetweenThreads) {
  SemaphoreEvent ping = create();
  SemaphoreEvent pong = create();
  std::atomic<int> seen{0};
  std::thread other([&] {
    for (int i = 0; i < 1000; ++i) {
      OSWaitForSemaphoreEvent(ping, UNIT, __LINE__);
      ++seen;
      OSSignalSemaphoreEvent(pong, UNIT, __LINE__);
    }
  });
  for (int i = 0; i < 1000; ++i) {
    OSSignalSemaphoreEvent(ping, UNIT, __LINE__);
    OSWaitForSemaphoreEvent(pong, UNIT, __LINE__);
    // Exact because the other thread cannot count again before the next ping: after the first
    // pong, seen is 1.
    ASSERT_EQ(seen.load(), i + 1);
  }
  other.join();
  OSCloseSemaphoreEvent(&ping, UNIT, __LINE__);
  OSCloseSemaphoreEvent(&pong, UNIT, __LINE__);
}

TEST_F(EventTest, SignalsAreCountedAndAWaitWithoutOneBlocks) {
  SemaphoreEvent event = create();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(OSSignalSemaphoreEvent(event, UNIT, __LINE__), 0);
  // Uses up the three stored signals. If signals were merged into one, the second wait would hang
  // here.
  for (int i = 0; i < 3; ++i) OSWaitForSemaphoreEvent(event, UNIT, __LINE__);
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    OSWaitForSemaphoreEvent(event, UNIT, __LINE__);
    woke = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(woke);
  OSSignalSemaphoreEvent(event, UNIT, __LINE__);
  waiter.join();
  EXPECT_TRUE(woke);
  OSCloseSemaphoreEvent(&event, UNIT, __LINE__);
}

TEST_F(EventTest, ClosingTwiceFreesOnceAndNullHandlesReturnAtOnce) {
  SemaphoreEvent event = create();
  // Keeps the address, because closing nulls the handle; afterwards it is only handed to the pool
  // check, never dereferenced.
  void* memory = event;
  EXPECT_EQ(TvkKrnoCheckMemory(memory, UNIT, __LINE__), 1);
  OSCloseSemaphoreEvent(&event, UNIT, __LINE__);
  EXPECT_EQ(event, nullptr);
  EXPECT_EQ(TvkKrnoCheckMemory(memory, UNIT, __LINE__), 0);
  OSCloseSemaphoreEvent(&event, UNIT, __LINE__);  // would stop the process if freed again
  EXPECT_EQ(OSSignalSemaphoreEvent(nullptr, UNIT, __LINE__), 0);
  EXPECT_EQ(OSWaitForSemaphoreEvent(nullptr, UNIT, __LINE__), 0);
  OSCloseSemaphoreEvent(nullptr, UNIT, __LINE__);
}

// The measured time must lie in the range from at_least up to, but not including, below.
struct sleep_case {
  uint32_t milliseconds;
  std::chrono::milliseconds at_least;
  std::chrono::milliseconds below;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter in failure
// messages.
void PrintTo(const sleep_case& c, std::ostream* out) { *out << c.milliseconds << " ms"; }

class SleepTest : public ::testing::TestWithParam<sleep_case> {};

TEST_P(SleepTest, SleepFollowsTheIntervalRules) {
  auto start = clock_type::now();
  OSSleep(GetParam().milliseconds);
  auto took = clock_type::now() - start;
  EXPECT_GE(took, GetParam().at_least);
  EXPECT_LT(took, GetParam().below);
}

// A request of 500 must last at least 1000 ms, so sleeping exactly as asked would fail. One of
// 2500 may end after 2000 ms, and its bound of 2900 rules out rounding up to 3 seconds. The upper
// bounds leave room for scheduling delays.
INSTANTIATE_TEST_SUITE_P(
    Intervals, SleepTest,
    ::testing::Values(sleep_case{.milliseconds = 0, .at_least = 0ms, .below = 200ms},
                      sleep_case{.milliseconds = 10, .at_least = 10ms, .below = 500ms},
                      sleep_case{.milliseconds = 500, .at_least = 1000ms, .below = 1900ms},
                      sleep_case{.milliseconds = 2500, .at_least = 2000ms, .below = 2900ms}),
    [](const ::testing::TestParamInfo<sleep_case>& info) {
      // Parameter names may hold only letters, digits and underscores, so 500 becomes "500ms"
      // without a space.
      return std::to_string(info.param.milliseconds) + "ms";
    });

}  // namespace
