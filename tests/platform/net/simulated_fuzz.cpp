// The reader of "/dev/nic" on any text: it refuses or describes adapters, never more than
// one per section, and never reads outside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/net/simulated.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tvk::net_adapters adapters(1);
  adapters[0].name = "eth0";
  std::string reason;
  int sections = 0;
  for (std::size_t i = 0; i < size; ++i) sections += data[i] == '[';
  if (tvk::net_apply_state(text, &adapters, &reason) == 0) {
    if (adapters.size() > static_cast<std::size_t>(sections) + 1) std::abort();
    for (const auto& a : adapters)
      if (a.name.empty() || a.name.size() > 15) std::abort();
  } else if (reason.rfind("line ", 0) != 0) {
    std::abort();
  }
  return 0;
}
