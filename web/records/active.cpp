// The marks a running request leaves in the working set: the state stamp of its active-list
// entry and the URL its connection record keeps for the peer's next connection.
#include "web/records/active.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

#include "web/debug/debug.h"
#include "web/os/thread.h"
#include "web/pool/pool.h"

namespace {

constexpr size_t URL_ROOM = 128;  // most URLs fit the first room made

}  // namespace

extern "C" {

// The entry is linked and unlinked by the request's own thread, and only that thread
// stamps it, so the stamp needs no section: a sequence count keeps its three fields
// together for the readers (the scheduler and the debug page).
void TvkKrnoUpdateRequestState(HTTPRequestPacket* request, const char* unit, int line) {
  if (request == nullptr) return;
  auto at = static_cast<uint32_t>(std::time(nullptr));
  krno_active* entry = request->rq_active;
  if (entry == nullptr) {
    DebugOutput("%s[-]: error %s#%d\n", "TvkKrnoUpdateRequestState", unit ? unit : "unknown", line);
    return;
  }
  std::atomic_ref<uint32_t> stamping(entry->ac_stamping);
  uint32_t count = stamping.load(std::memory_order_relaxed);
  stamping.store(count + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  std::atomic_ref<const char*>(entry->ac_unit).store(unit, std::memory_order_relaxed);
  std::atomic_ref<int>(entry->ac_line).store(line, std::memory_order_relaxed);
  std::atomic_ref<uint32_t>(entry->ac_time).store(at, std::memory_order_relaxed);
  stamping.store(count + 2, std::memory_order_release);
}

}  // extern "C"

active_stamp_data active_stamp(const krno_active* entry) {
  auto* e = const_cast<krno_active*>(entry);
  std::atomic_ref<uint32_t> stamping(e->ac_stamping);
  for (;;) {
    uint32_t before = stamping.load(std::memory_order_acquire);
    active_stamp_data stamp{.unit = std::atomic_ref<const char*>(e->ac_unit).load(std::memory_order_relaxed),
                            .line = std::atomic_ref<int>(e->ac_line).load(std::memory_order_relaxed),
                            .time = std::atomic_ref<uint32_t>(e->ac_time).load(std::memory_order_relaxed)};
    std::atomic_thread_fence(std::memory_order_acquire);
    if ((before & 1) == 0 && stamping.load(std::memory_order_relaxed) == before) return stamp;
  }
}

void connection_note_url(HTTPRequestPacket* request, char* url) {
  krno_connection* record = request->rq_connection_record;
  // The record keeps its copy's room from one request to the next; a URL that does not fit
  // gets a larger room, made and the old one freed outside section 2.
  size_t length = record != nullptr ? std::strlen(url) : 0;
  char* room = nullptr;
  uint32_t room_size = 0;
  if (record != nullptr && length >= record->cn_url_room_size) {
    room_size = static_cast<uint32_t>(std::max<size_t>(length + 1, URL_ROOM));
    room = static_cast<char*>(ws_alloc(request->rq_ws, room_size));
  }
  char* old = nullptr;
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    request->rq_url = url;
    if (record != nullptr) {
      record->cn_state |= CONNECTION_SAW_URL;
      if (room != nullptr) {
        old = record->cn_url_room;
        record->cn_url_room = room;
        record->cn_url_room_size = room_size;
      }
      std::memcpy(record->cn_url_room, url, length + 1);
      record->cn_last_url = record->cn_url_room;
    }
  }
  if (old != nullptr) TvkKrnoFreeMemory(old);
}
