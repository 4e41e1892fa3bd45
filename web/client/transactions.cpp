// Transactions: a request whose answer the proxy extension's transaction command hands to
// the caller's progress callback later. The queue is per working set, under section 2.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "web/client/client.h"
#include "web/os/cachename.h"
#include "web/os/thread.h"

namespace {

struct queued_transaction {
  std::string id;
  KRNOClientProgress progress;
};

// Guarded by section 2.
std::map<const KRNOWorkingSet*, std::vector<queued_transaction>>& queues() {
  // Allocated once and never destroyed, so a thread still running while the process exits does not
  // meet a destroyed map.
  static auto* all = new std::map<const KRNOWorkingSet*, std::vector<queued_transaction>>();
  return *all;
}

uint32_t counter = 0;  // section 2

}  // namespace

// An id already queued keeps its first entry and callback.
void client_queue_transaction(HTTPClientPacket* c) {
  os_section_guard hold(KRNO_CS_WORKING_SET);
  std::vector<queued_transaction>& queue = queues()[c->ws];
  for (const queued_transaction& t : queue)
    if (t.id == c->transaction_id) return;
  queue.push_back({c->transaction_id, c->progress});
}

// The entry is erased before the callback is returned, so a transaction is delivered once and a
// second take of the id gives null. The callback is not called here: the section is released on
// return, before the caller can run it.
KRNOClientProgress client_take_transaction(KRNOWorkingSet* ws, const char* id) {
  if (ws == nullptr || id == nullptr) return nullptr;
  os_section_guard hold(KRNO_CS_WORKING_SET);
  auto found = queues().find(ws);
  if (found == queues().end()) return nullptr;
  std::vector<queued_transaction>& queue = found->second;
  for (size_t i = 0; i < queue.size(); ++i)
    if (queue[i].id == id) {
      KRNOClientProgress progress = queue[i].progress;
      queue.erase(queue.begin() + static_cast<long>(i));
      return progress;
    }
  return nullptr;
}

void client_drop_transactions(KRNOWorkingSet* ws) {
  os_section_guard hold(KRNO_CS_WORKING_SET);
  queues().erase(ws);
}

extern "C" {

// Must run before the request is sent, since it works by adding two request headers: the id, and
// the URL path under which the answer is to be delivered.
int KRNOClientAddCallback(HTTPClientPacket* c, const char** id) {
  if (c == nullptr) return 0;
  char digits[7];
  TvkKrnoBase32Value(digits, c->ws->ws_extension_id, 6);
  char text[64];
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    // The id joins the extension id, the time and the counter, the last two as eight hex digits.
    // The counter is raised under the section, so ids made within the same second still differ:
    // "-00000000" is followed by "-00000001".
    std::snprintf(text, sizeof text, "EX%s-%08X-%08X", digits, static_cast<unsigned>(std::time(nullptr)), counter++);
    c->transaction_id = text;
    c->flags |= CLIENT_TRANSACTION;
  }
  TvkKrnoClientAddHeader(c, "Torvek-WBEM-Transaction-Id", c->transaction_id.c_str(), nullptr);
  // The buffer can be reused because the client holds its own copy of the id.
  std::snprintf(text, sizeof text, "/Proxy/Transaction?Port=%u&Isapi=EX%s", static_cast<unsigned>(c->ws->ws_ports[0]),
                digits);
  TvkKrnoClientAddHeader(c, "Torvek-WBEM-Transaction-Url", text, nullptr);
  if (id) *id = c->transaction_id.c_str();
  return 1;
}

int KRNOClientDeleteCallback(KRNOWorkingSet* ws, const char* id) {
  return client_take_transaction(ws, id) != nullptr ? 1 : 0;
}

}  // extern "C"
