// The wait for the standard equipment agent's segment at the health agent's start.
#include "agents/health/segment_wait.h"

#include <cstdio>
#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agentlib/log.h"
#include "agentlib/server/segment.h"
#include "agentlib/settings.h"

std::int32_t eisa_unavailable = 0;
std::int32_t system_id_status = 0;
std::uint8_t system_board_id[5] = {};

namespace {

constexpr int default_pause_ms = 5000;

// One attempt: true when the segment is there and valid (the identification then copied).
bool copy_identification() {
  stdeq_shm* shm = segment_attach_existing();
  if (shm == nullptr) return false;
  bool valid = segment_is_valid(shm);
  if (valid) {
    eisa_unavailable = segment_get_i32(shm->eisa_unavailable);
    system_id_status = segment_get_i32(shm->system_id_status);
    if (system_id_status == 0) std::memcpy(system_board_id, shm->system_board_id, sizeof system_board_id);
  }
  segment_detach(shm);
  return valid;
}

}  // namespace

int segment_pause_ms() { return env_milliseconds("TVK_HEALTH_SEGMENT_PAUSE_MS", default_pause_ms); }

int wait_for_stdeq() {
  std::memset(system_board_id, 0, sizeof system_board_id);
  for (int attempt = 1; attempt <= SEGMENT_WAIT_ATTEMPTS; ++attempt) {
    if (stop_requested()) return -1;
    if (copy_identification()) return 0;
    if (attempt < SEGMENT_WAIT_ATTEMPTS && agent_pause(segment_pause_ms()) != 0) return -1;
  }
  write_log(stderr, "ERROR: Failed to communicate with tvgstdeqd. Is tvgstdeqd running?\n");
  return -1;
}
