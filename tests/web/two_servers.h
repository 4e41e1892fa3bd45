// Servers of one host started in one process, on a loopback address of the test's own, as a
// host program starts them from the test root's extension base.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/support/test_root.h"
#include "tests/web/server_fixture.h"
#include "web/server/host.h"

namespace tvk::test {

// The server of that name on the address and port; null when it did not start, its start-up
// result in *code.
inline KRNOWorkingSet* start_server(const std::string& address, const char* name, uint16_t port,
                                    int* code = nullptr) {
  KRNOStartupRecord r{};
  r.sr_size = sizeof r;
  r.sr_flags = STARTUP_GIVEN_HOST;
  std::snprintf(r.sr_server_name, sizeof r.sr_server_name, "%s", name);
  std::snprintf(r.sr_extension_base, sizeof r.sr_extension_base, "%s", TEST_BASE);
  std::snprintf(r.sr_host_address, sizeof r.sr_host_address, "%s", address.c_str());
  r.sr_preferred_port = port;
  KRNOWorkingSet* ws = nullptr;
  int result = KRNOStartupHTTPServer(&r, &ws);
  if (code) *code = result;
  return ws;
}

// The server on a random port (a few tries, since another test may hold one); the port in *port.
inline KRNOWorkingSet* start_server_on_random_port(const std::string& address, const char* name, uint16_t* port) {
  KRNOWorkingSet* ws = nullptr;
  for (int attempt = 0; attempt < 5 && ws == nullptr; ++attempt) {
    *port = random_port();
    ws = start_server(address, name, *port);
  }
  return ws;
}

}  // namespace tvk::test
