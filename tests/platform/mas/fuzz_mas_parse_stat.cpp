// The /proc/stat parser on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/mas/mas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // Allocated once and reused by later inputs; ncpu restarts at 0 for each, and the parser's
  // result does not matter.
  static std::vector<mas_cpu_counters> cpu(64);
  mas_reading reading{.ncpu = 0, .cpu = cpu.data(), .capacity = cpu.size()};
  mas_parse_stat(reinterpret_cast<const char*>(data), size, &reading);
  return 0;
}
