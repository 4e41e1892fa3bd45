// The least form of the HTTP client's GET that the configuration needs.
// INCOMPLETE (HTTP client): see pending.h.
#include "web/server/pending.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>

#include "web/os/socket.h"
#include "web/os/system.h"
#include "web/records/probe.h"
#include "web/server/port.h"

namespace {

constexpr int CLIENT_WAIT_MS = 3000;

}  // namespace

// INCOMPLETE (HTTP client): one GET, its status line read, nothing more.
int pending_client_get(KRNOWorkingSet* ws, uint32_t port, const std::string& path) {
  int s = OSSocket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in a = port_address(ws->ws_address, port);
  int status = 0;
  std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
  if (OSConnect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      OSSend(s, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    std::string answer;
    uint64_t deadline = os_monotonic_ms() + CLIENT_WAIT_MS;
    while (answer.find('\n') == std::string::npos && answer.size() < 512) {
      uint64_t now = os_monotonic_ms();
      if (now >= deadline) break;
      pollfd p{.fd = s, .events = POLLIN, .revents = 0};
      if (poll(&p, 1, static_cast<int>(deadline - now)) <= 0) break;
      char chunk[256];
      ssize_t n = OSReceive(s, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      answer.append(chunk, static_cast<size_t>(n));
    }
    int major = 0;
    int minor = 0;
    if (std::sscanf(answer.c_str(), "HTTP/%d.%d %d", &major, &minor, &status) != 3) status = 0;
  }
  OSCloseSocket(s);
  return status;
}
