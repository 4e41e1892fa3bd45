// Simulator of the network adapters' drivers: the management devices "/dev/mdi/NAME" (NAME
// the driver with "mgmt" before its unit, "e1008gmgmt0") and the adapters' own devices
// "/dev/ADAPTER". Both answer from the adapter model (this machine's interfaces and
// "/dev/nic"), read afresh on every request; neither has a state file of its own.
#include "platform/dev/mdi.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/dev/le.h"
#include "platform/dev/sim.h"
#include "platform/net/adapter.h"

namespace tvk {

namespace {

constexpr std::string_view mdi_dir = "mdi/";

const net_adapter* adapter_of(const net_adapters& adapters, std::string_view device) {
  const net_adapter* a = device.starts_with(mdi_dir)
                             ? net_find_mdi(adapters, std::string(device.substr(mdi_dir.size())))
                             : net_find(adapters, std::string(device));
  return a != nullptr && !a->device_absent ? a : nullptr;
}

constexpr int name_size = 16;
constexpr int text_size = 256;

// Writes what the layout holds of the adapter into a zeroed record.
void fill(const mdi_layout& l, const net_adapter& a, std::uint8_t* r) {
  std::memset(r, 0, static_cast<std::size_t>(l.size));
  auto put = [r](int at, std::uint32_t v) {
    if (at >= 0) le_put32(r + at, v);
  };
  auto put_text = [r](int at, int size, const std::string& text) {
    if (at >= 0) std::memcpy(r + at, text.data(), std::min(text.size(), static_cast<std::size_t>(size - 1)));
  };
  // A resource value: none, or one that does not fit 32 bits, reads -1 (or 0).
  auto resource = [&l](std::int64_t v) {
    if (v < 0 || v > UINT32_MAX) return l.none_is_zero ? 0u : UINT32_MAX;
    return static_cast<std::uint32_t>(v);
  };
  auto word = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
  put(l.size_word, static_cast<std::uint32_t>(l.size));
  put_text(l.driver, name_size, a.driver);
  put_text(l.name, name_size, a.name);
  if (l.mac >= 0) std::memcpy(r + l.mac, a.mac.data(), a.mac.size());
  put(l.slot, resource(a.slot));
  put(l.io, resource(a.io));
  put(l.irq, resource(a.irq));
  put(l.dma, word(a.dma));
  put(l.memory, resource(a.memory));
  put(l.port, word(a.port));
  put(l.duplex, word(a.duplex));
  put(l.condition, word(a.condition));
  put(l.status, word(net_status(a)));
  put(l.stats_valid, a.counters_known ? 1 : 2);
  for (int i = 0; l.counters >= 0 && i < NET_COUNTERS; ++i)
    put(l.counters + 4 * i, a.counters[static_cast<std::size_t>(i)]);
  put_text(l.location, text_size, a.location);
  put_text(l.part, text_size, a.part);
  std::uint64_t bits = static_cast<std::uint64_t>(a.speed) * 1000000u;
  put(l.speed_bits, bits > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(bits));
  put(l.speed_mb, a.speed);
  put(l.in_octets, a.in_octets);
  put(l.out_octets, a.out_octets);
}

struct mdi_reply {
  std::uint32_t command;
  const mdi_layout& layout;  // its size is the request's length
  net_request request;       // whose errno the adapter may inject
};

constexpr mdi_reply replies[] = {
    {.command = MDI_GET_RECORD, .layout = mdi_record706, .request = NET_REQ_706},
    {.command = MDI_GET_RECORD, .layout = mdi_record634, .request = NET_REQ_634},
    {.command = MDI_GET_SHORT, .layout = mdi_record60, .request = NET_REQ_60},
    {.command = MDI_GET_RESOURCES, .layout = mdi_resources, .request = NET_REQ_QUERY},
};

}  // namespace

bool mdi_serves(std::string_view device) {
  std::string damage;
  return adapter_of(net_load(&damage), device) != nullptr;
}

int mdi_ioctl(dev_call& call) {
  if (call.request != I_STR) return ENOTTY;
  if (call.block.size() != STRIOCTL_SIZE) return EINVAL;
  std::uint32_t command = le_get32(call.block.data() + STRIOCTL_CMD);
  std::uint32_t length = le_get32(call.block.data() + STRIOCTL_LENGTH);
  const mdi_reply* reply = nullptr;
  for (const auto& r : replies)
    if (r.command == command && static_cast<std::uint32_t>(r.layout.size) == length) reply = &r;
  if (reply == nullptr) return EINVAL;
  auto buffer = dev_mapped(call, STRIOCTL_DATA, length);
  if (buffer.empty()) return EFAULT;
  std::string damage;
  net_adapters adapters = net_load(&damage);
  const net_adapter* a = adapter_of(adapters, call.device);
  if (a == nullptr) return ENXIO;  // gone since the open
  if (int e = a->request_errno[reply->request]; e != 0) return e;
  fill(reply->layout, *a, buffer.data());
  le_put32(call.block.data() + STRIOCTL_LENGTH, length);
  return 0;
}

}  // namespace tvk
