// Fuzz target for session cookies and the proxy token made from a cookie header.
#include <cstddef>
#include <cstdint>
#include <string>

#include "web/pool/pool.h"
#include "web/security/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint32_t root = 0;
  uint32_t group = POOL_NEW_GROUP;
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();
  session_cookie cookie;
  session_parse_cookie(text.c_str(), &cookie);
  char* made = TvkKrnoCreateProxyToken(text.c_str(), nullptr, 1, 0, &root, &group);
  if (made) TvkKrnoFreeMemory(made);
  TvkKrnoClearPool(root, group, __FILE__, __LINE__);
  return 0;
}
