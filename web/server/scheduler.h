// The scheduler ("KRNOScheduler"): one pass a second over the server's periodic work —
// the access list and the well-known port of a server that does not own it, the listen
// check, reconfiguration, registration with the port owner, user-cache expiry, the return of
// free pools and the close of idle connections.
#pragma once

#include <cstdint>
#include <ctime>

#include "web/records/workingset.h"

// What one pass knows beside the working set: its number, the clocks (wall seconds and
// monotonic milliseconds, given by the thread or by a test) and the access list's last
// seen modification time.
struct scheduler_pass_state {
  uint32_t pass = 0;
  uint32_t now = 0;       // seconds, the clock of the active-request stamps
  uint64_t now_ms = 0;    // monotonic, the clock of the header deadlines
  time_t acl_time = 0;
  bool acl_seen = false;
};

// Seconds a connection may stay without sending anything before it is closed.
constexpr uint32_t SCHEDULER_IDLE_SECONDS = 10;
// Request threads beyond which every pass returns the free pools at once.
constexpr uint32_t SCHEDULER_BUSY_THREADS = 30;
constexpr uint32_t SCHEDULER_PRESSURE_AGE = 10;

// One pass; the thread runs one a second. Returns false once the server is stopping.
bool scheduler_pass(KRNOWorkingSet* ws, scheduler_pass_state* state);
// Starts the thread unless it runs or the option Scheduler is off.
void scheduler_start(KRNOWorkingSet* ws);
// The connections the idle rule closes in this pass (their sockets are shut; their threads
// end them). Under section 2 with the blocking counter raised by the caller.
uint32_t scheduler_close_idle(KRNOWorkingSet* ws, uint32_t now, uint64_t now_ms);

extern "C" {

void* KRNOScheduler(void* ws);
// Registers this server with the owner of the well-known port; 0.
int TvkKrnoNotifyProxy(KRNOWorkingSet* ws);

}
