// Fuzz target for request heads: the first line as request line, the others as headers,
// then the URL mapping and the language choice of the parsed request.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "web/http/language.h"
#include "web/http/mapurl.h"
#include "web/http/parse.h"
#include "web/http/variables.h"
#include "web/isapi.h"
#include "web/pool/pool.h"
#include "web/records/request.h"
#include "web/records/workingset.h"

namespace {

// Builds the working set on the first call and hands the same one to later inputs, so state left
// in it carries over from one input to the next. Root and group are passed by address and stored
// only after the allocation, when they hold the values that later calls need.
KRNOWorkingSet* working_set() {
  static KRNOWorkingSet* ws = [] {
    uint32_t root = 0;
    uint32_t group = POOL_NEW_GROUP;
    auto* made = static_cast<KRNOWorkingSet*>(
        TvkKrnoCallocMemory(&root, &group, 1, sizeof(KRNOWorkingSet), __FILE__, __LINE__));
    made->ws_root = root;
    made->ws_group = group;
    std::strcpy(made->ws_default_language, "ENG");
    return made;
  }();
  return ws;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KRNOWorkingSet* ws = working_set();
  // Each input asks for a group of its own under the shared root, so the clear at the end drops
  // the request's memory and leaves the working set, which has another group.
  uint32_t group = POOL_NEW_GROUP;
  auto* request = static_cast<HTTPRequestPacket*>(
      TvkKrnoCallocMemory(&ws->ws_root, &group, 1, sizeof(HTTPRequestPacket), __FILE__, __LINE__));
  request->rq_group = group;
  request->rq_ws = ws;
  // The zeroed packet would otherwise name descriptor 0, which is a valid one; -1 stands for none.
  request->rq_socket = -1;
  request->rq_spool_fd = -1;
  TvkKrnoNewServerVariables(request);
  std::string text(reinterpret_cast<const char*>(data), size);
  bool first = true;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    line = line.c_str();  // a NUL ends a line
    if (first)
      ParseHttpMethod(line.data(), static_cast<int32_t>(line.size()), request);
    else
      ParseHttpHeader(line.data(), static_cast<int32_t>(line.size()), request);
    first = false;
    // Steps over the newline. A last line without one has end equal to the size, so start passes
    // it and the loop stops.
    start = end + 1;
  }
  KRNOIsapiReference extension{};
  std::strcpy(extension.Name, "/tool");
  std::strcpy(extension.UrlBase, "/opt/torvek/web");
  TvkKrnoMapUrlToPath(request, &extension, nullptr, nullptr);
  CheckLanguageSupport(request, &extension);
  TvkKrnoClearPool(ws->ws_root, group, __FILE__, __LINE__);
  return 0;
}
