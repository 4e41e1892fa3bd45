// The Proxy's command parsing on any text: the URL's command, the version of a reconnect
// and the first link of a description; none may read past its text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "web/proxy/commands.h"
#include "web/proxy/status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const char* command = proxy_command(text.c_str());
  if (command != nullptr && std::strlen(command) > text.size()) __builtin_trap();
  proxy_newer_version(text.c_str());
  std::string url = TvkKrnoFindUrl(text.c_str());
  if (url.size() > text.size()) __builtin_trap();
  return 0;
}
