// The software table's reading of package listing lines and of the ROM utilities' record,
// on arbitrary text: every line as an entry's first and as its second line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agents/host/swver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    swver_package package;
    if (swver_parse_entry(line.c_str(), &package) && package.description.size() > 127) __builtin_trap();
    if (swver_listing_version(line.c_str()).size() > 10) __builtin_trap();
    begin = end + 1;
  }
  for (const char* name : {"Torvek System Configuration Utility", "Torvek Option ROM Update Utility"})
    if (swver_utility_version(name, data, static_cast<int>(size)).size() > 10) __builtin_trap();
  return 0;
}
