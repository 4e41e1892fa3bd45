// Request threads that outlive their connections: starting and ending a thread for every
// connection cost more than the request itself. A thread parks on its own semaphore
// between connections; the accept thread hands it the next request and its id. Lock order:
// section 2 before a pool's lock, the registry's lock apart from both.
#include "web/server/workers.h"

#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

#include "web/debug/debug.h"
#include "web/os/socket.h"
#include "web/os/system.h"
#include "web/os/thread.h"
#include "web/server/connection.h"

struct request_worker {
  request_workers* owner = nullptr;
  sem_t wake{};
  uint32_t id = 0;
  // Under the pool's lock: the request being served (null while parked) and its address.
  HTTPRequestPacket* request = nullptr;
  uint32_t peer = 0;
  std::atomic<uint64_t> waiting_since{0};
};

struct request_workers {
  KRNOWorkingSet* ws = nullptr;
  std::mutex lock;
  std::vector<request_worker*> all;     // every thread not ended
  std::vector<request_worker*> parked;  // the latest parked first out: its stack is warm
  std::atomic<uint32_t> alive{0};
  bool stopping = false;
  sem_t ended{};  // one count per request that ended
};

namespace {

std::mutex registry_lock;
std::vector<request_workers*>& registry() {
  static std::vector<request_workers*> pools;
  return pools;
}

thread_local request_worker* current = nullptr;

void wait_semaphore(sem_t* s) {
  while (sem_wait(s) != 0 && errno == EINTR) {
  }
}

void destroy(request_workers* pool) {
  {
    std::lock_guard guard(registry_lock);
    auto& pools = registry();
    pools.erase(std::remove(pools.begin(), pools.end(), pool), pools.end());
  }
  sem_destroy(&pool->ended);
  delete pool;
}

// The end of a thread: the last one of a stopped pool takes the pool with it.
void end_worker(request_worker* worker) {
  request_workers* pool = worker->owner;
  bool last;
  {
    std::lock_guard guard(pool->lock);
    pool->all.erase(std::remove(pool->all.begin(), pool->all.end(), worker), pool->all.end());
    last = pool->alive.fetch_sub(1) == 1 && pool->stopping;
  }
  sem_destroy(&worker->wake);
  delete worker;
  if (last) destroy(pool);
}

void* worker_main(void* argument) {
  auto* worker = static_cast<request_worker*>(argument);
  request_workers* pool = worker->owner;
  KRNOWorkingSet* ws = pool->ws;
  current = worker;
  os_wait_mark_bind(&worker->waiting_since);
  for (;;) {
    wait_semaphore(&worker->wake);
    HTTPRequestPacket* request;
    {
      std::lock_guard guard(pool->lock);
      request = worker->request;
    }
    if (request == nullptr) break;
    HTTPRequestThread(request);
    // Parked before the count drops: an accept thread that sees the room finds the thread.
    bool stop;
    {
      std::lock_guard guard(pool->lock);
      stop = pool->stopping;
      if (!stop) pool->parked.push_back(worker);
    }
    {
      os_section_guard hold(KRNO_CS_WORKING_SET);
      if (ws->ws_request_threads > 0) --ws->ws_request_threads;
    }
    sem_post(&pool->ended);
    if (stop) break;
  }
  os_wait_mark_bind(nullptr);
  current = nullptr;
  end_worker(worker);
  return nullptr;
}

uint32_t address_of(const HTTPRequestPacket* request) {
  uint32_t address = 0;
  std::memcpy(&address, request->rq_peer_address, sizeof address);
  return address;
}

uint64_t waiting_since(const request_worker* worker) {
  return worker->request != nullptr ? worker->waiting_since.load(std::memory_order_relaxed) : 0;
}

}  // namespace

request_workers* request_workers_open(KRNOWorkingSet* ws) {
  auto* pool = new request_workers;
  pool->ws = ws;
  sem_init(&pool->ended, 0, 0);
  std::lock_guard guard(registry_lock);
  registry().push_back(pool);
  return pool;
}

bool request_workers_hand(request_workers* pool, HTTPRequestPacket* request) {
  request_worker* worker = nullptr;
  {
    std::lock_guard guard(pool->lock);
    if (!pool->parked.empty()) {
      worker = pool->parked.back();
      pool->parked.pop_back();
    }
  }
  if (worker == nullptr) {
    worker = new request_worker;
    worker->owner = pool;
    sem_init(&worker->wake, 0, 0);
    {
      std::lock_guard guard(pool->lock);
      pool->all.push_back(worker);
      pool->alive.fetch_add(1);
    }
    // The new thread waits for its first request like a parked one.
    uint32_t id = OSStartThread("HTTPRequestThread", worker_main, pool->ws->ws_stack_size, worker);
    if (id == 0) {
      {
        std::lock_guard guard(pool->lock);
        pool->all.erase(std::remove(pool->all.begin(), pool->all.end(), worker), pool->all.end());
        pool->alive.fetch_sub(1);
      }
      sem_destroy(&worker->wake);
      delete worker;
      return false;
    }
    worker->id = id;
  }
  {
    std::lock_guard guard(pool->lock);
    worker->request = request;
    worker->peer = address_of(request);
    worker->waiting_since.store(0, std::memory_order_relaxed);
  }
  request->rq_thread_id = worker->id;
  sem_post(&worker->wake);
  return true;
}

uint32_t request_workers_shed(request_workers* pool) {
  uint64_t now = os_monotonic_ms();
  std::lock_guard guard(pool->lock);
  std::vector<std::pair<uint64_t, request_worker*>> waiting;
  for (request_worker* worker : pool->all)
    if (uint64_t since = waiting_since(worker)) waiting.emplace_back(since, worker);
  // By address, the longest waiting first: those keep their connections.
  std::sort(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) {
    if (a.second->peer != b.second->peer) return a.second->peer < b.second->peer;
    return a.first < b.first;
  });
  uint32_t shed = 0;
  for (size_t first = 0, end; first < waiting.size(); first = end) {
    uint32_t peer = waiting[first].second->peer;
    uint32_t seasoned = 0;
    for (end = first; end < waiting.size() && waiting[end].second->peer == peer; ++end)
      if (now >= waiting[end].first + WAIT_COUNTS_AFTER_MS) ++seasoned;
    if (seasoned < PEER_WAITING_LIMIT) continue;
    for (size_t i = first + PEER_WAITING_LIMIT; i < end; ++i) {
      HTTPRequestPacket* request = waiting[i].second->request;
      if (request->rq_socket == -1) continue;
      if (DebugCategory(DEBUG_SOCKET))
        DebugOutput("%s[%d]: %s keeps too many connections waiting, closing\n", "KRNOConnection",
                    request->rq_connection, request->rq_peer_text);
      OSShutdownOnly(request->rq_socket);
      waiting[i].second->waiting_since.store(0, std::memory_order_relaxed);
      ++shed;
    }
  }
  return shed;
}

void request_workers_await_end(request_workers* pool, uint32_t milliseconds) {
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  until.tv_sec += static_cast<time_t>(milliseconds / 1000 + until.tv_nsec / 1000000000L);
  until.tv_nsec %= 1000000000L;
  while (sem_clockwait(&pool->ended, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR) {
  }
}

void request_workers_stop(request_workers* pool) {
  std::vector<request_worker*> parked;
  bool none;
  {
    std::lock_guard guard(pool->lock);
    pool->stopping = true;
    parked.swap(pool->parked);
    for (request_worker* worker : parked) worker->request = nullptr;
    none = pool->alive.load() == 0;
  }
  for (request_worker* worker : parked) sem_post(&worker->wake);
  if (none) destroy(pool);
}

uint32_t request_workers_alive(const KRNOWorkingSet* ws) {
  std::lock_guard guard(registry_lock);
  uint32_t alive = 0;
  for (const request_workers* pool : registry())
    if (pool->ws == ws) alive += pool->alive.load();
  return alive;
}

void request_workers_release(HTTPRequestPacket* request) {
  request_worker* worker = current;
  if (worker == nullptr) return;
  std::lock_guard guard(worker->owner->lock);
  if (worker->request != request) return;
  worker->request = nullptr;
  worker->peer = 0;
  worker->waiting_since.store(0, std::memory_order_relaxed);
}
