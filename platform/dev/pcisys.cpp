// Reading the machine's PCI devices from sysfs into a PCI BIOS state file.
#include "platform/dev/pcisys.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/dev/state.h"

namespace tvk {

namespace {

namespace fs = std::filesystem;

// Sysfs shows an unprivileged reader just the first 64 bytes of the configuration space, the
// standard header.
constexpr std::size_t config_bytes = 64;

// The whole text must be hex digits without a 0x prefix: "1f" gives 31, while "1g" and an empty
// text fail.
bool hex_field(std::string_view text, int* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

// "0000:BB:DD.F" (or "0000:BB:DD" for a slot's address) of domain 0.
bool domain0_address(std::string_view name, int* bus, int* device, int* function) {
  // The length test comes first, so the fixed positions read below exist.
  if (name.size() < 10 || name.substr(0, 5) != "0000:" || name[7] != ':') return false;
  if (!hex_field(name.substr(5, 2), bus) || !hex_field(name.substr(8, 2), device)) return false;
  // A null function selects the slot form, which must end after the device: "0000:02:03" gives bus
  // 2, device 3.
  if (function == nullptr) return name.size() == 10;
  if (name.size() != 12 || name[10] != '.') return false;
  return hex_field(name.substr(11, 1), function) && *device < 32 && *function < 8;
}

// A file that does not open gives an empty line, which domain0_address rejects.
std::string first_line(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The numbered slots: (bus, device) to slot number.
std::map<std::pair<int, int>, int> slot_numbers(const fs::path& slots) {
  std::map<std::pair<int, int>, int> out;
  std::error_code ec;
  // An error ends the walk without failing, so a machine with no slots directory gets an empty map
  // and slot number 0 throughout.
  for (fs::directory_iterator it(slots, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    int number = 0;
    auto [p, err] = std::from_chars(name.data(), name.data() + name.size(), number);
    // Names that are not plain decimal, such as "3-1", are skipped. The number must fit one byte
    // of a routing entry, where 0 means no slot.
    if (err != std::errc() || p != name.data() + name.size() || number < 1 || number > 255)
      continue;
    int bus = 0, device = 0;
    if (domain0_address(first_line(it->path() / "address"), &bus, &device, nullptr))
      out.emplace(std::pair{bus, device}, number);
  }
  return out;
}

}  // namespace

int pci_state_from_sys(const std::string& dir, std::string* text, std::string* reason) {
  struct function_config {
    int bus, device, function;
    std::vector<std::uint8_t> config;
  };
  std::vector<function_config> functions;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(dir) / "devices", ec), end; !ec && it != end;
       it.increment(ec)) {
    function_config f{};
    if (!domain0_address(it->path().filename().string(), &f.bus, &f.device, &f.function))
      continue;
    std::ifstream in(it->path() / "config", std::ios::binary);
    f.config.resize(config_bytes);
    in.read(reinterpret_cast<char*>(f.config.data()), static_cast<std::streamsize>(config_bytes));
    // The first four bytes hold the vendor and device ids; a function that yields less is left
    // out.
    if (in.gcount() < 4) continue;
    f.config.resize(static_cast<std::size_t>(in.gcount()));
    functions.push_back(std::move(f));
  }
  if (functions.empty()) {
    *reason = "no PCI devices in " + dir + "/devices";
    return -1;
  }
  // Directory order is unspecified; sorting makes the text the same on each run.
  std::sort(functions.begin(), functions.end(), [](const auto& a, const auto& b) {
    return std::tie(a.bus, a.device, a.function) < std::tie(b.bus, b.device, b.function);
  });
  auto slots = slot_numbers(fs::path(dir) / "slots");
  std::string out = "# The PCI devices of this machine (" + dir + ").\n";
  std::set<std::pair<int, int>> devices;
  for (const auto& f : functions) {
    char header[48];
    // The address turns from hex to decimal: "0000:1f:02.0" becomes "[function 31:2.0]".
    std::snprintf(header, sizeof header, "[function %d:%d.%d]\n", f.bus, f.device, f.function);
    out += header;
    out += "config = " + state_format_bytes(f.config) + "\n";
    // The set folds a device's functions into one routing entry.
    devices.emplace(f.bus, f.device);
  }
  out += "[routing]\n";
  for (const auto& [bus, device] : devices) {
    std::vector<std::uint8_t> entry(16, 0);
    entry[0] = static_cast<std::uint8_t>(bus);
    // The device sits in the upper five bits, above the function's three: device 3 gives 0x18.
    entry[1] = static_cast<std::uint8_t>(device << 3);
    auto slot = slots.find({bus, device});
    entry[14] = static_cast<std::uint8_t>(slot != slots.end() ? slot->second : 0);
    out += "entry = " + state_format_bytes(entry) + "\n";
  }
  *text = std::move(out);
  return 0;
}

}  // namespace tvk
