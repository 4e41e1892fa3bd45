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
constexpr int text_size = 256;

const net_adapter* adapter_of(const net_adapters& adapters, std::string_view device) {
  const net_adapter* a = device.starts_with(mdi_dir)
                             ? net_find_mdi(adapters, std::string(device.substr(mdi_dir.size())))
                             : net_find(adapters, std::string(device));
  return a != nullptr && !a->device_absent ? a : nullptr;
}

// A resource value as the 32-bit word of a record: -1 for none and for what does not fit.
std::uint32_t word(std::int64_t v) {
  return v < 0 || v > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(v);
}

void put(std::uint8_t* record, int at, std::uint32_t v) { le_put32(record + at, v); }
void put_i32(std::uint8_t* record, int at, std::int32_t v) { le_put32(record + at, static_cast<std::uint32_t>(v)); }

void put_text(std::uint8_t* record, int at, int size, const std::string& text) {
  std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(record + at, text.data(), n);
}

void put_counters(std::uint8_t* record, int at, const net_adapter& a) {
  for (int i = 0; i < NET_COUNTERS; ++i) put(record, at + 4 * i, a.counters[static_cast<std::size_t>(i)]);
}

void fill_706(std::uint8_t* r, const net_adapter& a) {
  std::memset(r, 0, MDI_RECORD_SIZE);
  put_text(r, mdi706::driver, 16, a.driver);
  put_text(r, mdi706::name, 16, a.name);
  std::memcpy(r + mdi706::mac, a.mac.data(), a.mac.size());
  put(r, mdi706::slot, word(a.slot));
  put(r, mdi706::io, word(a.io));
  put(r, mdi706::irq, word(a.irq));
  put_i32(r, mdi706::dma, a.dma);
  put(r, mdi706::memory, word(a.memory));
  put_i32(r, mdi706::port, a.port);
  put_i32(r, mdi706::duplex, a.duplex);
  put_i32(r, mdi706::condition, a.condition);
  put_i32(r, mdi706::status, net_status(a));
  put_i32(r, mdi706::stats_valid, a.counters_known ? 1 : 2);
  put_counters(r, mdi706::counters, a);
  put_text(r, mdi706::location, text_size, a.location);
  put_text(r, mdi706::part, text_size, a.part);
  std::uint64_t bits = static_cast<std::uint64_t>(a.speed) * 1000000u;
  put(r, mdi706::speed, bits > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(bits));
  put(r, mdi706::in_octets, a.in_octets);
  put(r, mdi706::out_octets, a.out_octets);
}

void fill_634(std::uint8_t* r, const net_adapter& a) {
  std::memset(r, 0, MDI_RECORD634_SIZE);
  put(r, mdi634::size, MDI_RECORD634_SIZE);
  std::memcpy(r + mdi634::mac, a.mac.data(), a.mac.size());
  put(r, mdi634::slot, word(a.slot));
  put(r, mdi634::io, word(a.io));
  put(r, mdi634::irq, word(a.irq));
  put_i32(r, mdi634::dma, a.dma);
  put(r, mdi634::memory, word(a.memory));
  put_i32(r, mdi634::port, a.port);
  put_i32(r, mdi634::duplex, a.duplex);
  put_i32(r, mdi634::condition, a.condition);
  put(r, mdi634::speed, a.speed);
  put_i32(r, mdi634::status, net_status(a));
  put_i32(r, mdi634::stats_valid, a.counters_known ? 1 : 2);
  put_counters(r, mdi634::counters, a);
  put_text(r, mdi634::location, text_size, a.location);
  put_text(r, mdi634::part, text_size, a.part);
}

void fill_60(std::uint8_t* r, const net_adapter& a) {
  std::memset(r, 0, MDI_RECORD60_SIZE);
  put(r, mdi60::size, MDI_RECORD60_SIZE);
  put(r, mdi60::slot, word(a.slot));
  put(r, mdi60::io, word(a.io));
  put(r, mdi60::irq, word(a.irq));
  put_i32(r, mdi60::dma, a.dma);
  put(r, mdi60::memory, word(a.memory));
  put_i32(r, mdi60::port, a.port);
  put_i32(r, mdi60::duplex, a.duplex);
  put_i32(r, mdi60::condition, a.condition);
  put_i32(r, mdi60::status, net_status(a));
  std::memcpy(r + mdi60::mac, a.mac.data(), a.mac.size());
}

// Resources the driver knows, 0 for the others.
void fill_resources(std::uint8_t* r, const net_adapter& a) {
  auto known = [](std::int64_t v) { return v < 0 || v > UINT32_MAX ? 0u : static_cast<std::uint32_t>(v); };
  put(r, mdires::io, known(a.io));
  put(r, mdires::memory, known(a.memory));
  put(r, mdires::irq, known(a.irq));
  put(r, mdires::slot, known(a.slot));
}

struct mdi_reply {
  std::uint32_t command;
  int length;
  net_request request;  // whose errno the adapter may inject
  void (*fill)(std::uint8_t* record, const net_adapter& a);
};

constexpr mdi_reply replies[] = {
    {.command = MDI_GET_RECORD, .length = MDI_RECORD_SIZE, .request = NET_REQ_706, .fill = fill_706},
    {.command = MDI_GET_RECORD, .length = MDI_RECORD634_SIZE, .request = NET_REQ_634, .fill = fill_634},
    {.command = MDI_GET_SHORT, .length = MDI_RECORD60_SIZE, .request = NET_REQ_60, .fill = fill_60},
    {.command = MDI_GET_RESOURCES, .length = MDI_RESOURCES_SIZE, .request = NET_REQ_QUERY, .fill = fill_resources},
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
    if (r.command == command && static_cast<std::uint32_t>(r.length) == length) reply = &r;
  if (reply == nullptr) return EINVAL;
  auto buffer = dev_mapped(call, STRIOCTL_DATA, length);
  if (buffer.empty()) return EFAULT;
  std::string damage;
  net_adapters adapters = net_load(&damage);
  const net_adapter* a = adapter_of(adapters, call.device);
  if (a == nullptr) return ENXIO;  // gone since the open
  if (int e = a->request_errno[reply->request]; e != 0) return e;
  reply->fill(buffer.data(), *a);
  le_put32(call.block.data() + STRIOCTL_LENGTH, length);
  return 0;
}

}  // namespace tvk
