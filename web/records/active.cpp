// The marks a running request leaves in the working set: the state stamp of its active-list
// entry and the URL its connection record keeps for the peer's next connection.
#include "web/records/active.h"

#include <ctime>

#include "web/debug/debug.h"
#include "web/os/thread.h"
#include "web/pool/pool.h"

extern "C" {

void TvkKrnoUpdateRequestState(HTTPRequestPacket* request, const char* unit, int line) {
  if (request == nullptr) return;
  krno_active* entry;
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    entry = request->rq_active;
    if (entry != nullptr) {
      entry->ac_unit = unit;
      entry->ac_line = line;
      entry->ac_time = static_cast<uint32_t>(std::time(nullptr));
    }
  }
  if (entry == nullptr) DebugOutput("%s[-]: error %s#%d\n", "TvkKrnoUpdateRequestState", unit ? unit : "unknown", line);
}

void TvkKrnoNoteConnectionUrl(HTTPRequestPacket* request) {
  KRNOWorkingSet* ws = request->rq_ws;
  os_section_guard hold(KRNO_CS_WORKING_SET);
  if (krno_connection* record = request->rq_connection_record) {
    record->cn_state |= CONNECTION_SAW_URL;
    if (record->cn_last_url != nullptr) TvkKrnoFreeMemory(record->cn_last_url);
    record->cn_last_url = ws_strdup(ws, request->rq_url);
  }
}

}  // extern "C"
