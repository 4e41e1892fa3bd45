// Simulator of the system-management driver "/dev/tcsm": the values it reports, keys of
// the "[tcsm]" section, the bus utilisation samples of "[eisa-util]" and "[pci-util]", and
// the requests that fail ("fail = 51 54"). Its state file also serves the family's other
// devices (tecc, tasr, tevt, vdt, vmqn0).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/dev/csm.h"
#include "platform/dev/fields.h"
#include "platform/dev/le.h"
#include "platform/dev/sim.h"

namespace tvk {

namespace {

// One request: the keys that hold its answer and the argument's size, which they fill.
struct csm_request {
  unsigned long request;
  std::size_t size;
  std::span<const dev_field> answer;
};

constexpr dev_field fan_failures_field[] = {{.key = "fan-failures", .offset = 0, .kind = field_kind::u32}};
constexpr dev_field temperature_field[] = {{.key = "temperature", .offset = 0, .kind = field_kind::u32}};
constexpr dev_field fan_config_field[] = {
    {.key = "fan-config", .offset = 0, .kind = field_kind::text, .size = CSM_FAN_CONFIG_SIZE}};
constexpr dev_field status_field[] = {{.key = "status", .offset = 0, .kind = field_kind::u32}};
constexpr dev_field extended_field[] = {{.key = "extended", .offset = 0, .kind = field_kind::u32}};
constexpr dev_field ftps_fields[] = {{.key = "ftps-status", .offset = 0, .kind = field_kind::u32},
                                     {.key = "ftps-condition", .offset = 4, .kind = field_kind::u32}};

constexpr csm_request csm_requests[] = {
    {.request = CSM_GET_FAN_FAILURES, .size = 4, .answer = fan_failures_field},
    {.request = CSM_GET_TEMP_STATE, .size = 4, .answer = temperature_field},
    {.request = CSM_GET_FAN_CONFIG, .size = CSM_FAN_CONFIG_SIZE, .answer = fan_config_field},
    {.request = CSM_GET_CSM_STATUS, .size = 4, .answer = status_field},
    {.request = CSM_GET_EXTENDED, .size = 4, .answer = extended_field},
    {.request = CSM_GET_FTPS, .size = CSM_FTPS_SIZE, .answer = ftps_fields},
};

std::uint32_t word_of(const dev_state& state, int section, const char* key, std::int64_t fallback) {
  return static_cast<std::uint32_t>(dev_number(state, section, key, fallback));
}

// The EISA block: the same total and busy count in each of the 60 samples.
int eisa_util(dev_call& call) {
  if (call.block.size() != CSM_EISA_WORDS * 4) return EINVAL;
  int section = state_section(call.state, "eisa-util", "");
  if (section < 0) return EIO;
  std::uint8_t* b = call.block.data();
  std::memset(b, 0, call.block.size());
  le_put32(b, word_of(call.state, section, "unit", 0));
  le_put32(b + 4, word_of(call.state, section, "scale", 1));
  le_put32(b + 8, word_of(call.state, section, "samples", CSM_EISA_SAMPLES));
  std::uint32_t total = word_of(call.state, section, "total", 0);
  std::uint32_t busy = word_of(call.state, section, "busy", 0);
  for (std::size_t i = 0; i < CSM_EISA_SAMPLES; ++i) {
    le_put32(b + 4 * (4 + i), total);
    le_put32(b + 4 * (64 + i), busy);
  }
  return 0;
}

// The PCI block: one idle count per bus ("idle", a list), the same in each sample. A
// 4-byte argument of -1 asks for the size ("size" overrides the block's own).
int pci_util(dev_call& call) {
  int section = state_section(call.state, "pci-util", "");
  if (section < 0) return EIO;
  std::vector<std::int64_t> idle;
  if (dev_numbers(state_get(call.state, section, "idle"), &idle) != 0) return EIO;
  auto samples = static_cast<std::size_t>(dev_number(call.state, section, "samples", 60));
  if (samples > 4096 || idle.size() > 256) return EIO;
  std::size_t own = PCI_COUNTS * 4 + 4 + idle.size() * samples * 4;
  auto size = static_cast<std::uint32_t>(dev_number(call.state, section, "size",
                                                    static_cast<std::int64_t>(own)));
  std::uint8_t* b = call.block.data();
  if (call.block.size() == 4 && le_get32(b) == 0xFFFFFFFFu) {
    le_put32(b, size);
    return 0;
  }
  // A buffer shorter than the block gets what fits (a driver that sized it wrongly).
  std::vector<std::uint8_t> block(own, 0);
  le_put32(block.data() + 4 * PCI_INTERVAL, word_of(call.state, section, "interval", 1));
  le_put32(block.data() + 4 * PCI_UNIT, word_of(call.state, section, "unit", 0));
  le_put32(block.data() + 4 * PCI_BUSES,
           word_of(call.state, section, "buses", static_cast<std::int64_t>(idle.size())));
  le_put32(block.data() + 4 * PCI_SAMPLES, static_cast<std::uint32_t>(samples));
  le_put32(block.data() + 4 * PCI_INDEX, word_of(call.state, section, "index", 0));
  for (std::size_t bus = 0; bus < idle.size(); ++bus)
    for (std::size_t s = 0; s < samples; ++s)
      le_put32(block.data() + 4 * (PCI_COUNTS + bus * samples + s), static_cast<std::uint32_t>(idle[bus]));
  if (call.block.empty()) return EINVAL;
  std::memset(b, 0, call.block.size());
  std::memcpy(b, block.data(), std::min(block.size(), call.block.size()));
  return 0;
}

}  // namespace

int tcsm_ioctl(dev_call& call) {
  int section = state_section(call.state, "tcsm", "");
  if (call.request == CSM_EISA_UTIL || call.request == CSM_PCI_UTIL) {
    if (dev_listed(call.state, section, "fail", static_cast<std::int64_t>(call.request))) return EIO;
    return call.request == CSM_EISA_UTIL ? eisa_util(call) : pci_util(call);
  }
  for (const auto& r : csm_requests) {
    if (r.request != call.request) continue;
    if (call.block.size() != r.size) return EINVAL;
    if (dev_listed(call.state, section, "fail", static_cast<std::int64_t>(r.request))) return EIO;
    // A value the state does not give reads as zeros.
    std::memset(call.block.data(), 0, call.block.size());
    return dev_fill_reply(call.state, section, r.answer, call.block);
  }
  return ENOTTY;
}

}  // namespace tvk
