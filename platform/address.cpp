// Splitting an address text "host" or "host:port" at its last colon; the port is checked
// to lie in 1 to 65535.
#include "platform/address.h"

#include <cstdlib>
#include <cstring>

namespace tvk {

int split_host_port(const char* text, int default_port, std::string* host, int* port) {
  const char* colon = std::strrchr(text, ':');
  *port = default_port;
  if (colon == nullptr) {
    *host = text;
    return 0;
  }
  *host = std::string(text, static_cast<std::size_t>(colon - text));
  char* end = nullptr;
  long p = std::strtol(colon + 1, &end, 10);
  if (end == colon + 1 || *end != '\0' || p <= 0 || p > 65535) return -1;
  *port = static_cast<int>(p);
  return 0;
}

}  // namespace tvk
