// Probes of a port: whether this host has it bound, whether a server answers on it. Every
// layer that must know whether another server process still holds its port asks here.
#include "web/records/probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "web/debug/debug.h"
#include "web/os/socket.h"
#include "web/os/system.h"

// Answers two different questions about a port with a throwaway IPv4 socket: a trial bind shows
// whether the port can be taken here, a trial connect whether something answers. Both get their
// target from this helper, which takes an address already in network order and a port in host
// order and drops the port's upper 16 bits, so 0x800008FD gives port 2301. Each probe closes its
// socket before returning, and a result of 0 also covers a socket that could not be made.
sockaddr_in port_address(uint32_t address, uint32_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

extern "C" {

int TvkKrnoIsPortBound(uint32_t port, KRNOWorkingSet* ws) {
  int s = OSSocket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in a = port_address(ws ? ws_bind_address(ws) : htonl(INADDR_ANY), port);
  // Every bind failure counts as bound, whatever its errno. The socket never listens, so the close
  // below gives the port back after a successful trial.
  bool bound = OSBind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
  OSCloseSocket(s);
  if (DebugCategory(DEBUG_PORT))
    DebugOutput("%s[%d]: %s\n", "TvkKrnoIsPortBound", static_cast<int>(port), bound ? "yes" : "no");
  return bound;
}

int OSTvkKrnoIsPortBound(uint32_t port, KRNOWorkingSet* ws) { return TvkKrnoIsPortBound(port, ws); }

int AreWeListening(uint32_t port, KRNOWorkingSet* ws) {
  if (ws == nullptr || ws->ws_startup == nullptr) return 0;
  const char* name = "AreWeListening";
  int s = OSSocket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in a = port_address(ws_probe_address(ws), port);
  bool trace = DebugCategory(DEBUG_PORT) != 0;
  char stamp[64];
  bool listening;
  if (OSConnect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    listening = true;
    if (trace)
      DebugOutput("%s[%d]: connected 127.0.0.1:%u %s", name, s, port, os_time_stamp(stamp, sizeof stamp));
  } else {
    // Taken before anything else runs, since later calls may overwrite errno. A timeout still
    // counts as listening.
    int error = errno;
    listening = OSSocketTimedOut(error) || OSSocketPortInUse(error);
    if (trace && listening)
      DebugOutput("%s[%d]: error %d 127.0.0.1:%u %s", name, s, error, port,
                  os_time_stamp(stamp, sizeof stamp));
    else if (trace)
      DebugOutput("%s[%d]: error %d\n", name, s, error);
  }
  OSCloseSocket(s);
  return listening;
}

int OSAreWeListening(uint32_t port, KRNOWorkingSet* ws) { return AreWeListening(port, ws); }

}  // extern "C"
