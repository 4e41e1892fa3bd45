// Request threads that outlive their connections and accept them themselves: a thread that
// ends a request takes the next connection from the listening socket, so that a connection
// costs at most the one wake-up of the thread the kernel picks, and none when one is queued
// already. At most LISTENERS threads wait in accept (the kernel wakes the one that waited
// longest, so more would only take turns and go cold); further threads park, the latest
// parked first out. The accept thread brings parked or new threads in when connections wait
// and nobody accepts them. Lock order: section 2 before a pool's lock, the registry's lock
// apart from both.
#include "web/server/workers.h"

#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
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
  std::atomic<uint32_t> id{0};  // 0 until the thread was started
  // Under section 2: the request being served (null between connections) and its address.
  HTTPRequestPacket* request = nullptr;
  uint32_t peer = 0;
  std::atomic<uint64_t> waiting_since{0};
  // Counted in the pool's listeners; the thread's own, but set by the accept thread for a
  // thread it takes from the parked ones or starts.
  bool listens = false;
  bool serves = false;  // counted in the pool's serving threads; the thread's own
  std::atomic<uint32_t> unparked{0};  // set when a parked thread is to go on
};

struct request_workers {
  KRNOWorkingSet* ws = nullptr;
  int wake = -1;  // the accept thread sleeps on it
  std::mutex lock;
  std::vector<request_worker*> all;     // every thread not ended; under the lock
  std::vector<request_worker*> parked;  // under the lock; the latest parked last
  std::atomic<uint32_t> alive{0};
  // Threads in accept, on their way to it or waiting for a socket; and threads serving.
  std::atomic<uint32_t> listeners{0};
  std::atomic<uint32_t> serving{0};
  // Set while the accept thread sleeps until no thread listens: the last to leave wakes it.
  std::atomic<bool> watching{false};
  std::atomic<int> listening{-1};
  // Threads between reading the socket and leaving their accept: the socket stays open
  // while there are any, so that none accepts on a number that went to another descriptor.
  std::atomic<uint32_t> accepting{0};
  // One more for every socket published and at the stop; threads that found the socket
  // failed wait for it to change.
  std::atomic<uint32_t> generation{0};
  std::atomic<bool> stopping{false};
  int failure = 0;       // under the lock: an error of the current socket
  uint32_t quiet = 0;    // the accept thread's: its turns since a connection waited unwatched
  uint64_t last_shed = 0;
};

namespace {

// Threads that wait in accept at most.
constexpr uint32_t LISTENERS = 4;
// While threads serve and none listens, the accept thread looks this often for connections
// left waiting; after QUIET_TURNS turns in which threads listened it sleeps until none does.
constexpr int TURN_MS = 10;
constexpr uint32_t QUIET_TURNS = 100;
// While the server is full, clients that keep their connections waiting are looked at this
// often; also the pause when no thread can be started.
constexpr uint64_t ROOM_CHECK_MS = 100;

std::mutex registry_lock;
std::vector<request_workers*>& registry() {
  static std::vector<request_workers*> pools;
  return pools;
}

thread_local request_worker* current = nullptr;

void wake(request_workers* pool) {
  uint64_t one = 1;
  while (write(pool->wake, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// The accept thread's sleep, until it is woken or the time has passed (-1: no limit), with
// the listening socket's events when one is given. Those events.
short sleep_on(request_workers* pool, int listening, int milliseconds) {
  pollfd watched[2] = {{pool->wake, POLLIN, 0}, {listening, POLLIN, 0}};
  if (poll(watched, listening == -1 ? 1 : 2, milliseconds) <= 0) return 0;
  if (watched[0].revents & POLLIN) {
    uint64_t count;
    while (read(pool->wake, &count, sizeof count) < 0 && errno == EINTR) {
    }
  }
  return listening == -1 ? 0 : watched[1].revents;
}

// Connections in the listen queue, 0 when none (at least 1 when the count is not known).
uint32_t queued(int socket) {
  pollfd watched{socket, POLLIN, 0};
  if (poll(&watched, 1, 0) <= 0 || (watched.revents & POLLIN) == 0) return 0;
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || info.tcpi_unacked == 0) return 1;
  return info.tcpi_unacked;
}

// What an accept on a socket that stopped listening would say.
int socket_error(int socket) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error == 0) error = EINVAL;
  return error;
}

void destroy(request_workers* pool) {
  {
    std::lock_guard guard(registry_lock);
    auto& pools = registry();
    pools.erase(std::remove(pools.begin(), pools.end(), pool), pools.end());
  }
  close(pool->wake);
  delete pool;
}

// A thread that leaves accept with a connection; the last listener wakes the accept thread
// if it sleeps.
void leave_listeners(request_worker* worker) {
  if (!worker->listens) return;
  worker->listens = false;
  request_workers* pool = worker->owner;
  if (pool->listeners.fetch_sub(1) == 1 && pool->watching.exchange(false)) wake(pool);
}

// The end of a thread: the last one of a stopped pool takes the pool with it.
void end_worker(request_worker* worker) {
  request_workers* pool = worker->owner;
  leave_listeners(worker);
  bool last;
  {
    std::lock_guard guard(pool->lock);
    pool->all.erase(std::remove(pool->all.begin(), pool->all.end(), worker), pool->all.end());
    pool->parked.erase(std::remove(pool->parked.begin(), pool->parked.end(), worker), pool->parked.end());
    last = pool->alive.fetch_sub(1) == 1 && pool->stopping.load();
  }
  delete worker;
  if (last) destroy(pool);
}

// Parks the thread until the accept thread needs it (it is then a listener) or the pool
// stops. False at the stop.
bool park(request_worker* worker) {
  request_workers* pool = worker->owner;
  {
    std::lock_guard guard(pool->lock);
    if (pool->stopping.load()) return false;
    pool->parked.push_back(worker);
  }
  for (;;) {
    if (worker->unparked.exchange(0) != 0) break;
    worker->unparked.wait(0);
  }
  return !pool->stopping.load() || worker->listens;
}

void unpark(request_worker* worker) {
  worker->unparked.store(1);
  worker->unparked.notify_one();
}

// A thread that found the socket failed tells the accept thread, unless the socket has
// changed since, and waits for the next one.
void report_failure(request_workers* pool, uint32_t generation, int error) {
  {
    std::lock_guard guard(pool->lock);
    if (pool->generation.load() == generation && pool->failure == 0) pool->failure = error;
  }
  wake(pool);
}

int take_failure(request_workers* pool) {
  std::lock_guard guard(pool->lock);
  return std::exchange(pool->failure, 0);
}

// The listening thread's next connection; -1 once the pool stops.
int take_connection(request_worker* worker, sockaddr_in* peer) {
  request_workers* pool = worker->owner;
  KRNOWorkingSet* ws = pool->ws;
  for (;;) {
    uint32_t generation = pool->generation.load();
    if (pool->stopping.load()) return -1;
    pool->accepting.fetch_add(1);
    int listening = pool->listening.load();
    int socket = -1;
    int error = 0;
    int saved = 0;
    if (listening != -1) {
      if (DebugCategory(DEBUG_STARTUP | DEBUG_SOCKET))
        DebugOutput("%s[%dw]: waiting\n", "KRNOConnection", ws_listen_port(ws));
      socklen_t length = sizeof *peer;
      socket = OSAccept(listening, reinterpret_cast<sockaddr*>(peer), &length);
      saved = errno;
      if (socket < 0) error = OSGetLastSocketError("accept");
    }
    if (pool->accepting.fetch_sub(1) == 1 && pool->listening.load() == -1) wake(pool);
    if (socket >= 0) {
      worker->serves = true;
      pool->serving.fetch_add(1);
      leave_listeners(worker);
      return socket;
    }
    if (listening != -1 && error == 0) {
      if (DebugCategory(DEBUG_PORT | DEBUG_SOCKET))
        DebugOutput("%s[%dw]: ignore %d\n", "KRNOConnection", ws_listen_port(ws), saved);
      continue;
    }
    if (listening != -1) report_failure(pool, generation, error);
    pool->generation.wait(generation);
  }
}

// A thread done with its connection listens again while fewer than LISTENERS do, else it
// parks; decided before its request is counted out, so that whoever sees the room finds it.
void end_serving(request_worker* worker) {
  if (!worker->serves) return;
  worker->serves = false;
  request_workers* pool = worker->owner;
  pool->serving.fetch_sub(1);
  if (pool->listeners.load() < LISTENERS) {
    worker->listens = true;
    pool->listeners.fetch_add(1);
  }
}

void* worker_main(void* argument) {
  auto* worker = static_cast<request_worker*>(argument);
  request_workers* pool = worker->owner;
  while (worker->id.load() == 0) worker->id.wait(0);
  current = worker;
  os_wait_mark_bind(&worker->waiting_since);
  for (;;) {
    if (!worker->listens && !park(worker)) break;
    sockaddr_in peer{};
    int socket = take_connection(worker, &peer);
    if (socket < 0) break;
    serve_connection(pool->ws, socket, peer);
    end_serving(worker);
  }
  os_wait_mark_bind(nullptr);
  current = nullptr;
  end_worker(worker);
  return nullptr;
}

// A thread for connections that wait; it listens from the start, so that the accept thread
// does not start another for the same connection. False when none could be started.
bool start_worker(request_workers* pool) {
  auto* worker = new request_worker;
  worker->owner = pool;
  worker->listens = true;
  {
    std::lock_guard guard(pool->lock);
    pool->all.push_back(worker);
    pool->alive.fetch_add(1);
  }
  pool->listeners.fetch_add(1);
  uint32_t id = OSStartThread("HTTPRequestThread", worker_main, pool->ws->ws_stack_size, worker);
  if (id == 0) {
    pool->listeners.fetch_sub(1);
    {
      std::lock_guard guard(pool->lock);
      pool->all.erase(std::remove(pool->all.begin(), pool->all.end(), worker), pool->all.end());
      pool->alive.fetch_sub(1);
    }
    delete worker;
    // The connection stays in the listen queue for a thread that ends its request.
    DebugOutput("%s[%dw]: no request thread\n", "KRNOConnection", ws_listen_port(pool->ws));
    return false;
  }
  worker->id.store(id);
  worker->id.notify_one();
  return true;
}

// Threads for connections that wait while nobody listens: parked ones first, the latest
// parked first, then new ones up to the limit. False when a thread could not be started.
bool bring_listeners(request_workers* pool, uint32_t wanted) {
  for (uint32_t i = 0; i < wanted; ++i) {
    request_worker* worker = nullptr;
    {
      std::lock_guard guard(pool->lock);
      if (!pool->parked.empty()) {
        worker = pool->parked.back();
        pool->parked.pop_back();
      }
    }
    if (worker != nullptr) {
      worker->listens = true;
      pool->listeners.fetch_add(1);
      unpark(worker);
    } else if (pool->alive.load() >= CONNECTION_LIMIT) {
      break;
    } else if (!start_worker(pool)) {
      return false;
    }
  }
  return true;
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

request_workers* request_workers_open(KRNOWorkingSet* ws, int listening) {
  auto* pool = new request_workers;
  pool->ws = ws;
  pool->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  pool->listening.store(listening);
  std::lock_guard guard(registry_lock);
  registry().push_back(pool);
  return pool;
}

int request_workers_watch(request_workers* pool) {
  if (int error = take_failure(pool)) return error;
  int listening = pool->listening.load();
  if (listening == -1) return EBADF;
  if (pool->listeners.load() > 0 && pool->quiet >= QUIET_TURNS) {
    pool->watching.store(true);
    if (pool->listeners.load() > 0) sleep_on(pool, -1, -1);
    pool->watching.store(false);
    pool->quiet = 0;
    return take_failure(pool);
  }
  if (pool->listeners.load() == 0 && pool->serving.load() == 0) {
    // Nobody listens and nobody comes back to: the socket is watched.
    short events = sleep_on(pool, listening, -1);
    if (events & (POLLERR | POLLHUP | POLLNVAL)) return socket_error(listening);
  } else {
    sleep_on(pool, -1, TURN_MS);
  }
  if (pool->listeners.load() > 0) {
    ++pool->quiet;
  } else if (uint32_t waiting = queued(listening)) {
    pool->quiet = 0;
    if (!bring_listeners(pool, waiting)) sleep_on(pool, -1, ROOM_CHECK_MS);
  }
  if (pool->listeners.load() == 0 && pool->alive.load() >= CONNECTION_LIMIT) {
    uint64_t now = os_monotonic_ms();
    if (now >= pool->last_shed + ROOM_CHECK_MS) {
      pool->last_shed = now;
      os_section_guard hold(KRNO_CS_WORKING_SET);
      if (pool->ws->ws_request_threads >= CONNECTION_LIMIT) request_workers_shed(pool);
    }
  }
  return take_failure(pool);
}

void request_workers_retire(request_workers* pool) {
  int listening = pool->listening.exchange(-1);
  if (listening != -1) OSShutdownOnly(listening);
  while (pool->accepting.load() != 0) sleep_on(pool, -1, 10);
}

void request_workers_listen(request_workers* pool, int listening) {
  {
    std::lock_guard guard(pool->lock);
    pool->failure = 0;
    pool->listening.store(listening);
    pool->generation.fetch_add(1);
  }
  pool->generation.notify_all();
}

void request_workers_wake(const KRNOWorkingSet* ws) {
  std::lock_guard guard(registry_lock);
  for (request_workers* pool : registry())
    if (pool->ws == ws) wake(pool);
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

void request_workers_stop(request_workers* pool) {
  request_workers_retire(pool);
  bool none;
  std::vector<request_worker*> parked;
  {
    std::lock_guard guard(pool->lock);
    pool->stopping.store(true);
    pool->generation.fetch_add(1);
    none = pool->alive.load() == 0;
    parked.swap(pool->parked);
  }
  pool->generation.notify_all();
  for (request_worker* worker : parked) unpark(worker);
  if (none) destroy(pool);
}

uint32_t request_workers_alive(const KRNOWorkingSet* ws) {
  std::lock_guard guard(registry_lock);
  uint32_t alive = 0;
  for (const request_workers* pool : registry())
    if (pool->ws == ws) alive += pool->alive.load();
  return alive;
}

void request_workers_bind(HTTPRequestPacket* request) {
  request_worker* worker = current;
  if (worker == nullptr) return;
  worker->request = request;
  worker->peer = address_of(request);
  worker->waiting_since.store(0, std::memory_order_relaxed);
  request->rq_thread_id = worker->id.load(std::memory_order_relaxed);
}

void request_workers_release(HTTPRequestPacket* request) {
  request_worker* worker = current;
  if (worker == nullptr || worker->request != request) return;
  worker->request = nullptr;
  worker->peer = 0;
  worker->waiting_since.store(0, std::memory_order_relaxed);
  end_serving(worker);
}
