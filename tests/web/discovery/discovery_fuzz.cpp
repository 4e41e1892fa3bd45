// Fuzz target for the reading of discovery datagrams and of discover.dat records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "web/discovery/datagram.h"
#include "web/discovery/discfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  discovery_datagram d;
  if (discovery_read(data, size, &d)) {
    // What was read writes back to a record that reads the same.
    uint8_t out[DISCOVERY_FULL_SIZE];
    size_t n = discovery_write(d, out, sizeof out);
    discovery_datagram again;
    if (n != size || !discovery_read(out, n, &again) || again.device_id != d.device_id.substr(0, 63) ||
        again.manager_name != d.manager_name.substr(0, 63) || again.interval != d.interval || again.kind != d.kind)
      std::abort();
  }
  discovery_file_parse(data, size);
  return 0;
}
