// A working set with discovery adapters of the test's choosing, owning a port of its own,
// for the discovery tests; and datagrams as neighbours send them.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/web/server_fixture.h"
#include "web/config/options.h"
#include "web/discovery/datagram.h"
#include "web/discovery/discovery.h"
#include "web/os/thread.h"

namespace tvk::test {

// Builds a working set whose adapters come from a list of dotted addresses and drives discovery on
// it by direct calls, with sender, bytes and time passed in. A test packs a datagram, hands it to
// receive, moves the clock on with step, then reads the slots or the adapter's fields. The
// adapters and the step counters live as long as the fixture, so the effects of one call carry
// into the next. Addresses are words in network byte order, as inet_addr gives them.
inline uint32_t ip(const std::string& dotted) { return inet_addr(dotted.c_str()); }

// A datagram of the kind as a neighbour sends it.
inline std::vector<uint8_t> datagram_bytes(uint32_t kind, uint32_t flags = ROLE_SERVER, uint32_t group = 0,
                                           const std::string& device_id = "DEV", const std::string& manager = "",
                                           uint32_t manager_address = 0, uint32_t manager_port = 0,
                                           uint32_t interval = 900) {
  discovery_datagram d;
  d.kind = kind;
  d.flags = flags;
  d.group = group;
  d.start_time = 1700000000;
  d.interval = interval;
  d.device_id = device_id;
  d.device_name = "name-" + device_id;
  d.manager_name = manager;
  d.manager_address = manager_address;
  d.manager_port = manager_port;
  std::vector<uint8_t> bytes(DISCOVERY_FULL_SIZE);
  // The buffer has room for a full record and is then cut to what was written: 12 bytes for a
  // presence, 212 for a full record.
  bytes.resize(discovery_write(d, bytes.data(), bytes.size()));
  return bytes;
}

class discovery_fixture {
 public:
  discovery_fixture(const test_root& root, const std::vector<std::string>& adapters, uint16_t port = 0)
      : server(root) {
    ws = server.ws;
    OSInitializeCriticalSections();
    ws->ws_adapter_count = static_cast<uint32_t>(adapters.size());
    ws->ws_adapters = static_cast<krno_adapter*>(ws_alloc(ws, adapters.size() * sizeof(krno_adapter)));
    for (size_t a = 0; a < adapters.size(); ++a) {
      krno_adapter& adapter = ws->ws_adapters[a];
      adapter.ad_address = ip(adapters[a]);
      // Minus one marks an adapter without a socket, which the destructor then leaves alone.
      adapter.ad_socket = -1;
      adapter.ad_interval = DISCOVERY_INTERVAL;
      for (auto& slot : adapter.ad_slots) slot[SLOT_LIMIT] = 5;
    }
    ws->ws_ports[0] = port;
    ws_set_port_word(ws, port);
    std::snprintf(ws->ws_device_id, sizeof ws->ws_device_id, "SELF-ID");
    // Differs from the 1700000000 in datagram_bytes, so a test can tell the server's own datagrams
    // from injected ones.
    ws->ws_start_time = 1700000100;
  }
  ~discovery_fixture() {
    {
      // The inner scope gives the section back before the wait, so a thread that needs it can
      // still finish.
      os_section_guard hold(KRNO_CS_WORKING_SET);
      ws_set(ws, WS_STOPPING);
    }
    // Bounded to 1000 rounds, so a thread that does not end cannot hang the run. The sockets are
    // closed only after this wait.
    for (int i = 0; i < 1000 && (ws->ws_monitor_thread || ws->ws_broadcaster_thread || ws->ws_notifier_thread); ++i)
      OSSleep(10);
    if (ws->ws_udp_monitor_socket != -1) close(ws->ws_udp_monitor_socket);
    for (uint32_t a = 0; a < ws->ws_adapter_count; ++a)
      if (ws->ws_adapters[a].ad_socket != -1) close(ws->ws_adapters[a].ad_socket);
  }
  discovery_fixture(const discovery_fixture&) = delete;
  discovery_fixture& operator=(const discovery_fixture&) = delete;

  const uint8_t* slot(uint32_t adapter, uint32_t index) const { return ws->ws_adapters[adapter].ad_slots[index]; }
  uint8_t* slot(uint32_t adapter, uint32_t index) { return ws->ws_adapters[adapter].ad_slots[index]; }
  bool receive(const std::string& sender, const std::vector<uint8_t>& bytes, uint32_t now) {
    return discovery_receive(ws, ip(sender), bytes.data(), bytes.size(), now);
  }
  // One step for the adapter with the fixture's clock of it.
  void step(uint32_t adapter, uint32_t kind, uint32_t now) {
    discovery_step(ws, adapter, &tick, &counter, &countdown, &minimum, kind, true, now);
  }
  void set_option(uint32_t bit, bool on) {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    if (on)
      ws_set(ws, bit);
    else
      ws_clear(ws, bit);
  }

  server_fixture server;
  KRNOWorkingSet* ws;
  // Passed by pointer for whichever adapter is stepped, so two adapters in one test share one
  // countdown.
  uint32_t tick = 0, counter = 0, countdown = 0, minimum = 0;
};

}  // namespace tvk::test
