// Threads over pthreads, events over POSIX semaphores, the nine numbered critical sections
// and the sleep rules of the library.
#include "web/os/thread.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "web/debug/debug.h"
#include "web/pool/pool.h"

namespace {

// The hand-over record of a new thread. OSStartThread allocates it and run_thread frees it; only
// when pthread_create fails does OSStartThread delete it itself.
struct thread_start {
  OSThreadEntry entry;
  void* argument;
  char name[16];  // the kernel keeps 15 characters
};

std::atomic<uint32_t> thread_ids{0};

void* run_thread(void* p) {
  // The record is copied and freed before entry runs, because entry may end the thread through
  // OSEndThread and then nothing after the call would run.
  thread_start start = *static_cast<thread_start*>(p);
  delete static_cast<thread_start*>(p);
  // The thread names itself: it is detached, so its creator could be holding a pthread_t that has
  // already ended.
  pthread_setname_np(pthread_self(), start.name);
  return start.entry(start.argument);
}

// The sections live as long as the library: a host that initialises them again while a
// server runs must not free a section under its holder.
struct section_table {
  // Each semaphore starts at 1 and serves as a lock: entering takes the count to 0, leaving puts
  // it back.
  sem_t sem[KRNO_CS_COUNT];
  section_table() {
    for (auto& s : sem) sem_init(&s, 0, 1);
  }
};

// The table is built by whichever call comes first, and the language lets only one thread build
// it, so a section can be entered before OSInitializeCriticalSections was called.
section_table& sections() {
  static section_table table;
  return table;
}

// A signal can end sem_wait with EINTR without a count having been taken. Going back to wait keeps
// such a return from passing for an entered section or a signalled event.
void wait_semaphore(sem_t* s) {
  while (sem_wait(s) != 0 && errno == EINTR) {
  }
}

// The sections guard short stretches: trying a moment costs less than sleeping in the
// kernel and being woken, above all where system calls are dear.
constexpr int SECTION_SPINS = 200;

// Tries up to SECTION_SPINS times without blocking, then waits in the kernel. There is no queue,
// so a spinning thread may get in before one that has slept longer.
void enter_section(sem_t* s) {
  for (int i = 0; i < SECTION_SPINS; ++i) {
    if (sem_trywait(s) == 0) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  wait_semaphore(s);
}

unsigned long address_of(const void* p) { return reinterpret_cast<unsigned long>(p); }

// nanosleep stores the time still to go in left, so a sleep broken by a signal goes on with the
// remainder instead of starting over.
void sleep_for(time_t seconds, long nanoseconds) {
  timespec left{.tv_sec = seconds, .tv_nsec = nanoseconds};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

extern "C" {

uint32_t OSStartThread(const char* name, OSThreadEntry entry, uint32_t stack_size,
                       void* argument) {
  if (DebugCategory(DEBUG_THREADS))
    DebugOutput("OSStartThread '%s' %08lX StackSize %d\n", name ? name : "",
                reinterpret_cast<unsigned long>(entry), static_cast<int>(stack_size));
  auto* start = new thread_start{.entry = entry, .argument = argument, .name = {}};
  // At most 15 characters are copied into the zeroed array, so the last byte stays NUL: a name of
  // 20 characters keeps its first 15.
  if (name) std::strncpy(start->name, name, sizeof start->name - 1);

  size_t stack = stack_size;
  // A request of 32768 becomes 262144, while one of 1048576 stays as it is. The system's own
  // minimum is compared next and may raise the size again.
  if (stack < KRNO_MINIMUM_STACK) stack = KRNO_MINIMUM_STACK;
  if (stack < static_cast<size_t>(PTHREAD_STACK_MIN)) stack = PTHREAD_STACK_MIN;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nobody joins these threads; detached, each gives back its stack and bookkeeping when it ends.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
  if (pthread_attr_setstacksize(&attr, stack) != 0)
    pthread_attr_setstacksize(&attr, KRNO_MINIMUM_STACK);
  pthread_t thread;
  // Once this succeeds the record belongs to the new thread, which may have deleted it already:
  // start must not be touched on that path.
  int rc = pthread_create(&thread, &attr, run_thread, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return 0;
  }
  // Callers keep the id only as a mark that the thread runs: any nonzero number will do.
  uint32_t id;
  // The counter wraps after 4294967295, which gives 0, the value that means failure; the loop then
  // takes the next number, 1.
  do {
    id = thread_ids.fetch_add(1) + 1;
  } while (id == 0);
  return id;
}

void OSEndThread(const char* name) {
  if (DebugCategory(DEBUG_THREADS)) DebugOutput("OSEndThread '%s'\n", name ? name : "");
  pthread_exit(nullptr);
}

SemaphoreEvent OSCreateSemaphoreEvent(uint32_t* root, uint32_t* group, const char* file,
                                      int line) {
  auto* event = static_cast<sem_t*>(TvkKrnoCallocMemory(root, group, 1, sizeof(sem_t), file, line));
  // With a count of 0 the first wait blocks until a signal. A signal sent before anyone waits is
  // kept in the count and not lost.
  sem_init(event, 0, 0);
  if (DebugCategory(DEBUG_THREADS))
    DebugOutput("OSCreateSemaphoreEvent '%08lX' %s#%d\n", address_of(event), file, line);
  return event;
}

void OSCloseSemaphoreEvent(SemaphoreEvent* event, const char* file, int line) {
  if (event == nullptr || *event == nullptr) return;
  if (DebugCategory(DEBUG_THREADS))
    DebugOutput("OSCloseSemaphoreEvent '%08lX' %s#%d\n", address_of(*event), file, line);
  // No thread may still be waiting here: the semaphore is destroyed before its memory goes back to
  // the pool.
  sem_destroy(*event);
  TvkKrnoFreePointer(reinterpret_cast<void**>(event), file, line);
}

int OSSignalSemaphoreEvent(SemaphoreEvent event, const char* file, int line) {
  if (event == nullptr) return 0;
  if (DebugCategory(DEBUG_THREADS))
    DebugOutput("OSSignalSemaphoreEvent '%08lX' %s#%d\n", address_of(event), file, line);
  return sem_post(event);
}

int OSWaitForSemaphoreEvent(SemaphoreEvent event, const char* file, int line) {
  if (event == nullptr) return 0;
  // Read once, so that the lines before and after the wait come as a pair even if the category is
  // switched meanwhile.
  bool trace = DebugCategory(DEBUG_THREADS) != 0;
  if (trace)
    DebugOutput("OSWaitForSemaphoreEvent '%08lX' %s#%d waiting...\n", address_of(event), file,
                line);
  wait_semaphore(event);
  if (trace)
    DebugOutput("OSWaitForSemaphoreEvent '%08lX' %s#%d continue...\n", address_of(event), file,
                line);
  return 0;
}

void OSInitializeCriticalSections(const char* file, int line) {
  sections();
  if (DebugCategory(DEBUG_THREADS))
    for (int i = 0; i < KRNO_CS_COUNT; ++i)
      TvkKrnoUnsafeDebugOutput("OSInitializeCriticalSections %d %s#%d\n", i, file, line);
}

// Writes trace lines only. No semaphore is destroyed, so a thread still inside a section can leave
// it afterwards.
void OSReleaseCriticalSections(const char* file, int line) {
  if (DebugCategory(DEBUG_THREADS))
    for (int i = 0; i < KRNO_CS_COUNT; ++i)
      TvkKrnoUnsafeDebugOutput("OSReleaseCriticalSections %d %s#%d\n", i, file, line);
}

void OSCriticalSection(int section, const char* file, int line) {
  if (section < 0 || section >= KRNO_CS_COUNT) {
    TvkKrnoUnsafeDebugOutput("OSCriticalSection %d %s#%d invalid\n", section, file, line);
    return;
  }
  bool trace = section >= KRNO_CS_WORKING_SET && DebugCategory(DEBUG_THREADS);
  if (trace) TvkKrnoUnsafeDebugOutput("OSCriticalSection %d %s#%d waiting...\n", section, file, line);
  enter_section(&sections().sem[section]);
  if (trace)
    TvkKrnoUnsafeDebugOutput("OSCriticalSection %d %s#%d continue...\n", section, file, line);
}

// Must match exactly one OSCriticalSection: nothing checks who holds the section, and a second
// post would raise the count to 2 and let two threads in.
void OSEndCriticalSection(int section, const char* file, int line) {
  if (section < 0 || section >= KRNO_CS_COUNT) {
    TvkKrnoUnsafeDebugOutput("OSEndCriticalSection %d %s#%d invalid\n", section, file, line);
    return;
  }
  if (section >= KRNO_CS_WORKING_SET && DebugCategory(DEBUG_THREADS))
    TvkKrnoUnsafeDebugOutput("OSEndCriticalSection %d %s#%d\n", section, file, line);
  sem_post(&sections().sem[section]);
}

// The result is coarse: 5 sleeps a full second, 10 sleeps 10 ms, and 2999 sleeps 2 seconds because
// the division drops the rest.
void OSSleep(uint32_t milliseconds) {
  if (milliseconds == 0)
    sched_yield();
  else if (milliseconds == 10)
    sleep_for(0, 10L * 1000 * 1000);
  else if (milliseconds <= 1000)
    sleep_for(1, 0);
  else
    sleep_for(milliseconds / 1000, 0);
}

}  // extern "C"
