// The hook through which answers reach the page engine.
#include "web/http/pageengine.h"

#include <atomic>

#include "web/http/ecb.h"
#include "web/os/thread.h"
#include "web/records/stacks.h"

namespace {

// Forwards page work from the answers to an engine held in one atomic pointer, with a fallback
// while none is installed. The release store pairs with the acquire loads, so a thread that sees
// the pointer also sees the table behind it as it was filled before the store. The engine is not
// copied, so it must outlive its use here.
std::atomic<const http_page_engine*> installed{nullptr};

}  // namespace

void http_set_page_engine(const http_page_engine* engine) { installed.store(engine, std::memory_order_release); }

bool http_page_engine_ready() { return installed.load(std::memory_order_acquire) != nullptr; }

int http_process_page(EXTENSION_CONTROL_BLOCK* ecb, uint32_t code, int search, const char* path,
                      const KRNOHtmlTags* tags) {
  const http_page_engine* engine = installed.load(std::memory_order_acquire);
  if (engine == nullptr) {
    HTTPRequestPacket* request = ecb->ConnID;
    request->rq_current_file = path ? rq_strdup(request, path) : nullptr;
    return 0;
  }
  return engine->process(ecb, code, search, path, tags);
}

void http_close_page_files(HTTPRequestPacket* request) {
  const http_page_engine* engine = installed.load(std::memory_order_acquire);
  if (engine != nullptr) engine->close_files(request);
}

void http_release_pages(HTTPRequestPacket* request) {
  http_close_page_files(request);
  file_stack_remove_all(request);
  // The flag is cleared as the section is left, so a second call does not end it twice.
  if (request->rq_form_lock) {
    request->rq_form_lock = 0;
    OSEndCriticalSection(KRNO_CS_FORM, __FILE__, __LINE__);
  }
}

EXTENSION_CONTROL_BLOCK* http_control_block(HTTPRequestPacket* request) {
  // Made once and kept in the request.
  if (request->rq_ecb != nullptr) return request->rq_ecb;
  auto* ecb = static_cast<EXTENSION_CONTROL_BLOCK*>(rq_alloc(request, sizeof(EXTENSION_CONTROL_BLOCK)));
  ecb_prepare(ecb, request);
  request->rq_ecb = ecb;
  return ecb;
}
