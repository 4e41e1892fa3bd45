// This machine's adapters from sysfs and procfs, with the kernel asked (ethtool, interface
// addresses) only for what those files do not give.
#include "platform/net/machine.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string_view>
#include <system_error>

#include "platform/net/text_files.h"

namespace tvk {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t resource_io = 0x100;   // IORESOURCE_IO
// Both constants are single bits, tested by masking, since the flags word of a resource line
// carries other bits too.
constexpr std::uint64_t resource_mem = 0x200;  // IORESOURCE_MEM

// The counters of the management record, from the interface's statistics files; a counter
// the kernel does not keep has no file here.
struct counter_file {
  net_counter counter;
  const char* file;
};
// Multiple collisions and deferred transmissions have no entry, so read_counters leaves them at 0
// even when it marks the counters as known.
constexpr counter_file counter_files[] = {
    {.counter = NET_GOOD_TRANSMITS, .file = "tx_packets"},
    {.counter = NET_GOOD_RECEIVES, .file = "rx_packets"},
    {.counter = NET_BAD_TRANSMITS, .file = "tx_errors"},
    {.counter = NET_BAD_RECEIVES, .file = "rx_errors"},
    {.counter = NET_ALIGNMENT_ERRORS, .file = "rx_frame_errors"},
    {.counter = NET_FCS_ERRORS, .file = "rx_crc_errors"},
    {.counter = NET_SINGLE_COLLISIONS, .file = "collisions"},
    {.counter = NET_LATE_COLLISIONS, .file = "tx_window_errors"},
    {.counter = NET_EXCESSIVE_COLLISIONS, .file = "tx_aborted_errors"},
    {.counter = NET_MAC_TRANSMIT_ERRORS, .file = "tx_fifo_errors"},
    {.counter = NET_CARRIER_SENSE_ERRORS, .file = "tx_carrier_errors"},
    {.counter = NET_FRAME_TOO_LONGS, .file = "rx_length_errors"},
    {.counter = NET_MAC_RECEIVE_ERRORS, .file = "rx_fifo_errors"},
};

// The first line of a small file without its line end; false when it cannot be read or is
// empty.
bool read_line(const fs::path& path, std::string* out) {
  std::string text;
  if (!read_text_file(path, &text) || text.empty()) return false;
  // Without a newline find gives npos and the whole text is taken. A blank first line still
  // returns true with an empty string, which read_number checks for itself.
  out->assign(text, 0, text.find('\n'));
  while (!out->empty() && (out->back() == '\r' || out->back() == ' ')) out->pop_back();
  return true;
}

// Accepts a line only if all of it is one number that fits; *out is untouched otherwise, so
// callers' defaults survive.
bool read_number(const fs::path& path, std::int64_t* out) {
  std::string text;
  if (!read_line(path, &text) || text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 takes the base from the prefix: "0x1f" gives 31, "25" gives 25.
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  *out = v;
  return true;
}

// The last component of a symbolic link's target, which is how sysfs names a driver or subsystem:
// a link to "../../bus/pci/drivers/abc" gives "abc". Empty when the path is not a readable link.
std::string link_name(const fs::path& link) {
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  return ec ? std::string() : target.filename().string();
}

// "0000:00:03.0": a PCI device address.
bool is_pci_address(const std::string& name) {
  // Here 'h' stands for one hexadecimal digit and other characters for themselves; the length test
  // before the loop keeps both indexes in range.
  static constexpr char form[] = "hhhh:hh:hh.h";
  if (name.size() != sizeof form - 1) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    bool ok = form[i] == 'h' ? std::isxdigit(static_cast<unsigned char>(name[i])) != 0
                             : name[i] == form[i];
    if (!ok) return false;
  }
  return true;
}

// The PCI function behind an interface's device: the device itself, or the PCI device a
// virtio device sits on. Empty when the adapter is not on PCI.
fs::path pci_function(const fs::path& device) {
  std::error_code ec;
  // The "device" entry is a link, so it must be resolved before its own name and its parent
  // directory mean anything.
  fs::path real = fs::canonical(device, ec);
  if (ec) return {};
  if (is_pci_address(real.filename().string())) return real;
  // A virtio device is a child of its PCI function, as in ".../0000:00:03.0/virtio0", so the
  // parent's name is the address to test.
  if (link_name(real / "subsystem") == "virtio" && is_pci_address(real.parent_path().filename().string()))
    return real.parent_path();
  return {};
}

// The slot whose address is the function's bus and device ("0000:00:03"), or NET_NONE.
std::int64_t pci_slot(const fs::path& top, const std::string& address) {
  // Slots are listed without a function number, so "0000:00:03.0" is cut at its last dot to
  // "0000:00:03" before comparing.
  std::string bus_device = address.substr(0, address.rfind('.'));
  std::error_code ec;
  for (fs::directory_iterator it(top / "sys/bus/pci/slots", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string text;
    if (!read_line(it->path() / "address", &text) || text != bus_device) continue;
    std::string slot = it->path().filename().string();
    char* stop = nullptr;
    long n = std::strtol(slot.c_str(), &stop, 10);
    // Slot directories are named by text. One that is not wholly a decimal number is passed over
    // and the search goes on.
    if (stop != slot.c_str() && *stop == '\0') return n;
  }
  return NET_NONE;
}

// The first I/O and the first memory range of the function's resource table.
void pci_resources(const fs::path& function, net_adapter* a) {
  std::string text;
  if (!read_text_file(function / "resource", &text)) return;
  for_each_line(text, [a](std::string_view view) {
    // sscanf needs a NUL-terminated string, which a view into the middle of the text is not.
    std::string line(view);
    unsigned long long start = 0, end = 0, flags = 0;
    // Each line holds start, end and flags; an unused range starts at 0 and is skipped.
    if (std::sscanf(line.c_str(), "%llx %llx %llx", &start, &end, &flags) != 3 || start == 0)
      return;
    // The NET_NONE tests keep the first range of each kind. A line with start 0xc000 and flags
    // 0x40101 has the 0x100 bit but not 0x200, so it sets io to 49152 and leaves memory alone.
    if ((flags & resource_io) != 0 && a->io == NET_NONE) a->io = static_cast<std::int64_t>(start);
    if ((flags & resource_mem) != 0 && a->memory == NET_NONE)
      a->memory = static_cast<std::int64_t>(start);
  });
}

std::string id_text(const fs::path& path) {
  std::string text;
  // The placeholder keeps the description in its "vendor:device" form when one id cannot be read.
  if (!read_line(path, &text)) return "????";
  // rfind with position 0 only tests the start of the text: "0x8086" becomes "8086".
  if (text.rfind("0x", 0) == 0) text.erase(0, 2);
  return text;
}

// Fills interrupt, ranges, slot, location and description. An adapter that is not on PCI returns
// early and keeps the defaults of net_adapter for all of them.
void read_pci(const fs::path& top, const fs::path& device, net_adapter* a) {
  fs::path function = pci_function(device);
  if (function.empty()) return;
  std::string address = function.filename().string();
  std::int64_t irq = 0;
  // An interrupt of 0 means none is assigned, so irq then stays NET_NONE.
  if (read_number(function / "irq", &irq) && irq > 0) a->irq = irq;
  pci_resources(function, a);
  a->slot = pci_slot(top, address);
  a->location = "PCI " + address;
  a->description = "PCI network adapter " + id_text(function / "vendor") + ":" +
                   id_text(function / "device");
}

// MAC address "aa:bb:cc:dd:ee:ff".
void read_mac(const fs::path& path, net_adapter* a) {
  std::string text;
  // The parts go to a local array first, so an address with fewer than six parts leaves the MAC
  // all zero instead of half filled.
  unsigned b[6] = {};
  if (!read_line(path, &text) ||
      std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
    return;
  for (int i = 0; i < 6; ++i) a->mac[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(b[i]);
}

void read_link(const fs::path& dir, net_adapter* a) {
  std::int64_t carrier = 0;
  std::string state;
  // The kernel refuses to read carrier while the interface is administratively down; operstate
  // then decides, and anything but "up" counts as lost.
  if (read_number(dir / "carrier", &carrier))
    a->condition = carrier == 1 ? NET_LINK_UP : NET_LINK_LOST;
  else
    a->condition = read_line(dir / "operstate", &state) && state == "up" ? NET_LINK_UP : NET_LINK_LOST;
  std::string duplex;
  if (read_line(dir / "duplex", &duplex))
    a->duplex = duplex == "full" ? NET_DUPLEX_FULL : duplex == "half" ? NET_DUPLEX_HALF : NET_DUPLEX_UNKNOWN;
  std::int64_t speed = 0;
  // The kernel may give -1 for an unknown speed. Such a value is dropped, and the remaining 0
  // tells ask_ethtool to try.
  if (read_number(dir / "speed", &speed) && speed > 0 && speed <= UINT32_MAX)
    a->speed = static_cast<std::uint32_t>(speed);
  std::int64_t port = 0;
  // dev_port counts from 0 and port from 1, so 0 becomes 1. The upper bound keeps the addition
  // from overflowing.
  if (read_number(dir / "dev_port", &port) && port >= 0 && port < INT32_MAX)
    a->port = static_cast<std::int32_t>(port + 1);
}

void read_counters(const fs::path& dir, net_adapter* a) {
  std::error_code ec;
  // The directory alone makes the counters known; a file in it that cannot be read leaves its
  // counter at 0.
  if (!fs::is_directory(dir, ec)) return;
  a->counters_known = true;
  for (const auto& c : counter_files) {
    std::int64_t v = 0;
    // The cast keeps the low 32 bits, the wrapping the record expects: 4294967301 becomes 5.
    if (read_number(dir / c.file, &v)) a->counters[static_cast<std::size_t>(c.counter)] = static_cast<std::uint32_t>(v);
  }
}

// Received and sent octets per interface from /proc/net/dev ("name: rx_bytes ... tx_bytes").
std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> read_octets(const fs::path& top) {
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> out;
  std::string text;
  if (!read_text_file(top / "proc/net/dev", &text)) return out;
  for_each_line(text, [&out](std::string_view view) {
    std::string line(view);
    std::size_t colon = line.find(':');
    // The two heading lines of the file have no colon and drop out here.
    if (colon == std::string::npos) return;
    std::string name = line.substr(0, colon);
    // Names are padded with spaces on the left; they must go, or the lookup by interface name
    // would miss.
    name.erase(0, name.find_first_not_of(' '));
    std::uint64_t v[9] = {};
    int n = 0;
    for (const char* field = line.c_str() + colon + 1; n < 9; ++n) {
      while (*field == ' ' || *field == '\t') ++field;
      // Tested before strtoull, which would also accept a sign. A missing or overflowing field
      // ends the loop with n below 9, and the line is then ignored.
      if (!std::isdigit(static_cast<unsigned char>(*field))) break;
      char* end = nullptr;
      errno = 0;
      v[n] = std::strtoull(field, &end, 10);
      if (errno != 0) break;
      field = end;
    }
    // Eight receive fields come before the transmit fields, so v[0] is bytes received and v[8]
    // bytes sent.
    if (n == 9) out[name] = {v[0], v[8]};
  });
  return out;
}

// The kernel's link settings and driver, for what sysfs left open.
void ask_ethtool(net_adapter* a) {
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return;
  struct ifreq request{};
  // The request was zeroed and at most IFNAMSIZ - 1 characters are copied, so the name stays
  // terminated. Both queries below reuse it and change only ifr_data.
  std::strncpy(request.ifr_name, a->name.c_str(), IFNAMSIZ - 1);
  if (a->driver.empty()) {
    ethtool_drvinfo info{};
    info.cmd = ETHTOOL_GDRVINFO;
    request.ifr_data = reinterpret_cast<char*>(&info);
    if (ioctl(sock, SIOCETHTOOL, &request) == 0)
      a->driver.assign(info.driver, strnlen(info.driver, sizeof info.driver));
  }
  // Runs after read_link, and the same tests below guard each value, so what sysfs gave is not
  // replaced.
  if (a->speed == 0 || a->duplex == NET_DUPLEX_UNKNOWN) {
    // The first call tells the size of the link mode masks, the second reads them; the
    // masks follow the settings in one buffer.
    alignas(ethtool_link_settings) std::uint8_t buffer[sizeof(ethtool_link_settings) + 3 * 127 * 4] = {};
    auto* settings = reinterpret_cast<ethtool_link_settings*>(buffer);
    settings->cmd = ETHTOOL_GLINKSETTINGS;
    request.ifr_data = reinterpret_cast<char*>(buffer);
    // With a count of 0 the kernel answers with the size it wants as a negative number, for
    // example -3; a result that is not negative is not this handshake.
    bool ok = ioctl(sock, SIOCETHTOOL, &request) == 0 && settings->link_mode_masks_nwords < 0;
    if (ok) {
      // The second call must carry the same count as a positive number, 3 in that example, before
      // the kernel fills in the settings.
      settings->link_mode_masks_nwords = static_cast<std::int8_t>(-settings->link_mode_masks_nwords);
      settings->cmd = ETHTOOL_GLINKSETTINGS;
      ok = ioctl(sock, SIOCETHTOOL, &request) == 0;
    }
    if (ok && a->speed == 0 && settings->speed != 0 &&
        settings->speed != static_cast<std::uint32_t>(SPEED_UNKNOWN))
      a->speed = settings->speed;
    if (ok && a->duplex == NET_DUPLEX_UNKNOWN && settings->duplex != DUPLEX_UNKNOWN)
      a->duplex = settings->duplex == DUPLEX_FULL ? NET_DUPLEX_FULL : NET_DUPLEX_HALF;
  }
  close(sock);
}

// The first IPv4 address and mask of each interface.
void ask_addresses(net_adapters* adapters) {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  for (struct ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // An entry may have no address at all, so the pointer is tested before its family.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    for (auto& a : *adapters) {
      // A filled ipv4 marks an adapter as done, which is what keeps the first address when an
      // interface has several.
      if (a.name != i->ifa_name || !a.ipv4.empty()) continue;
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
      a.ipv4 = text;
      if (i->ifa_netmask != nullptr) {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr, text, sizeof text);
        a.netmask = text;
      }
    }
  }
  freeifaddrs(list);
}

}  // namespace

// Collects the adapters from sysfs, asks the kernel if machine.live is set, then adds octets and
// numbers the units. A directory that cannot be opened gives an empty result, not an error.
net_adapters net_read_machine(const net_machine& machine) {
  fs::path top(machine.top);
  net_adapters out;
  std::error_code ec;
  for (fs::directory_iterator it(top / "sys/class/net", ec), end; !ec && it != end; it.increment(ec)) {
    fs::path dir = it->path();
    // Kept apart from ec, which controls the loop, so a failed check on one entry does not end the
    // scan.
    std::error_code missing;
    if (!fs::exists(dir / "device", missing)) continue;  // virtual: loopback, bridges, tunnels
    net_adapter a;
    a.name = dir.filename().string();
    std::int64_t ifindex = -1;
    if (read_number(dir / "ifindex", &ifindex) && ifindex >= 0 && ifindex < INT32_MAX)
      a.ifindex = static_cast<int>(ifindex);
    read_mac(dir / "address", &a);
    read_link(dir, &a);
    read_counters(dir / "statistics", &a);
    // Must come before ask_ethtool, which asks for the driver only if this left it empty.
    a.driver = link_name(dir / "device/driver");
    read_pci(top, dir / "device", &a);
    if (machine.live) ask_ethtool(&a);
    out.push_back(std::move(a));
  }
  if (machine.live) ask_addresses(&out);
  auto octets = read_octets(top);
  // Directory order is arbitrary, so sorting must come before the numbering below to give the
  // boards the same units on each run. An adapter whose number is still -1 comes first here.
  std::stable_sort(out.begin(), out.end(), [](const net_adapter& x, const net_adapter& y) {
    return x.ifindex != y.ifindex ? x.ifindex < y.ifindex : x.name < y.name;
  });
  // Units count per driver in interface order, as the platform numbers a driver's boards.
  std::map<std::string, int> units;
  for (auto& a : out) {
    if (auto o = octets.find(a.name); o != octets.end()) {
      // The octet counts are 64-bit in the map and wrap to 32 bits here.
      a.in_octets = static_cast<std::uint32_t>(o->second.first);
      a.out_octets = static_cast<std::uint32_t>(o->second.second);
    }
    if (a.driver.empty()) continue;
    // The module must be copied before the unit is appended to driver. Two "abc" boards with
    // interface numbers 2 and 3 become "abc0" and "abc1", both with module "abc".
    a.module = a.driver;
    // A driver seen for the first time gets a new map entry of 0, so its units start from 0.
    a.unit = units[a.module]++;
    a.driver += std::to_string(a.unit);
  }
  return out;
}

}  // namespace tvk
