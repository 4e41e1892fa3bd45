// The adapter model: this machine's adapters merged with the simulated ones, and lookups.
#include "platform/net/adapter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/dev/state.h"
#include "platform/fs.h"
#include "platform/net/machine.h"
#include "platform/net/simulated.h"
#include "platform/net/text_files.h"

namespace tvk {

namespace {

enum class read_result { absent, read, failed };

// The whole state file, read under a shared lock so that a writer's change is seen whole.
read_result read_state(std::string* text) {
  int fd = fs_open(NET_STATE_PATH, O_RDONLY | O_CLOEXEC);
  // A missing state file is a normal case, kept apart from other failures because net_load reports
  // only the latter as damage.
  if (fd < 0) return errno == ENOENT ? read_result::absent : read_result::failed;
  // A signal can interrupt the wait for the lock, so EINTR tries again. Closing the descriptor
  // releases the lock.
  while (flock(fd, LOCK_SH) != 0 && errno == EINTR) {
  }
  bool read = read_fd_text(fd, text, STATE_MAX_FILE);
  close(fd);
  return read ? read_result::read : read_result::failed;
}

}  // namespace

net_machine net_machine_default() {
  net_machine m;
  // An empty variable counts as unset. With a fixture tree the kernel is not asked, so its answers
  // for the real machine do not mix with the fixture's values.
  if (const char* top = std::getenv("TVK_NET_MACHINE"); top != nullptr && *top != '\0') {
    m.top = top;
    m.live = false;
  }
  return m;
}

net_adapters net_load(std::string* damage) { return net_load(net_machine_default(), damage); }

// Reads the machine first, then lays the state file over it. *damage is cleared at the start, so
// it stays empty when the file is absent or applied in full.
net_adapters net_load(const net_machine& machine, std::string* damage) {
  damage->clear();
  net_adapters adapters = net_read_machine(machine);
  std::string text;
  switch (read_state(&text)) {
    case read_result::absent:
      return adapters;
    case read_result::failed:
      *damage = std::string(NET_STATE_PATH) + ": cannot be read";
      return adapters;
    case read_result::read:
      break;
  }
  // The state is applied to a copy, so text that fails halfway cannot leave partly changed
  // adapters in the result.
  net_adapters merged = adapters;
  std::string reason;
  if (net_apply_state(text, &merged, &reason) != 0) {
    *damage = std::string(NET_STATE_PATH) + ": " + reason;
    return adapters;
  }
  std::stable_sort(merged.begin(), merged.end(), [](const net_adapter& x, const net_adapter& y) {
    // Adapters without an interface number last.
    unsigned xi = static_cast<unsigned>(x.ifindex), yi = static_cast<unsigned>(y.ifindex);
    return xi != yi ? xi < yi : x.name < y.name;
  });
  return merged;
}

// The result points into the caller's vector, as with the two lookups below: it is valid only
// while that vector lives and is not changed.
const net_adapter* net_find(const net_adapters& adapters, const std::string& name) {
  for (const auto& a : adapters)
    if (a.name == name) return &a;
  return nullptr;
}

// Adapters without a driver are skipped, so an empty argument finds nothing instead of the first
// driverless adapter.
const net_adapter* net_find_driver(const net_adapters& adapters, const std::string& driver) {
  for (const auto& a : adapters)
    if (!a.driver.empty() && a.driver == driver) return &a;
  return nullptr;
}

// Builds each adapter's management name and compares that, so the name rule stays in net_mdi_name
// alone.
const net_adapter* net_find_mdi(const net_adapters& adapters, const std::string& mdi_name) {
  for (const auto& a : adapters)
    if (!a.driver.empty() && net_mdi_name(a.driver) == mdi_name) return &a;
  return nullptr;
}

std::string net_mdi_name(const std::string& driver) {
  if (driver.empty()) return {};
  // Just one character moves, and back() needs the non-empty driver checked above.
  return driver.substr(0, driver.size() - 1) + "mgmt" + driver.back();
}

std::int32_t net_status(const net_adapter& adapter) {
  return adapter.status != 0 ? adapter.status : adapter.condition;
}

std::string net_mac_text(const std::array<std::uint8_t, 6>& mac) {
  // Six pairs of digits, five colons and the NUL make 18.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return text;
}

}  // namespace tvk
