// The network commands' answers, one function per command, chosen by name.
#include "platform/net/tools.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace tvk {

namespace {

using args_t = std::vector<std::string>;

// Passed by value, but the copies point to the same two strings. The commands only append to them,
// so text already there is kept.
struct answer {
  std::string* out;
  std::string* err;
};

// The dash keeps a missing value's place in a resmgr line, whose words are found by position.
std::string dec_or_dash(std::int64_t v) { return v == NET_NONE ? "-" : std::to_string(v); }

// Lower-case digits without a "0x" prefix: 49152 gives "c000". The buffer has room for the 16
// digits of a 64-bit value and the NUL.
std::string hex_or_dash(std::int64_t v) {
  if (v == NET_NONE) return "-";
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
  return text;
}

// The adapter a device path names ("/dev/net0"); nullptr after the message.
const net_adapter* device_adapter(const char* tool, const std::string& path,
                                  const net_adapters& adapters, answer a) {
  constexpr std::string_view prefix = "/dev/";
  const net_adapter* found = nullptr;
  // rfind with start 0 can match only at the beginning, so this is a prefix test. "/dev/net0"
  // looks up "net0"; a bare "net0" is not looked up and gets the same message as an unknown
  // device.
  if (path.rfind(prefix, 0) == 0) found = net_find(adapters, path.substr(prefix.size()));
  if (found == nullptr) *a.err += std::string(tool) + ": " + path + ": no such device\n";
  return found;
}

int netinfo(const args_t& args, const net_adapters& adapters, answer a) {
  if (args.size() != 2 || args[0] != "-l" || args[1] != "dev") {
    *a.err += "usage: netinfo -l dev\n";
    return 2;
  }
  for (const auto& ad : adapters) *a.out += ad.name + "\n";
  return 0;
}

const char* yes_no(bool v) { return v ? "Y" : "N"; }

// The device is checked before the query, so when both are unknown the message names the device.
// Both cases return 1; only a wrong form of the arguments returns 2.
int nd(const args_t& args, const net_adapters& adapters, answer a) {
  if (args.size() != 3 || args[0] != "info") {
    *a.err += "usage: nd info QUERY NAME\n";
    return 2;
  }
  const std::string& query = args[1];
  const net_adapter* ad = net_find(adapters, args[2]);
  if (ad == nullptr) {
    *a.err += "nd: no such device: " + args[2] + "\n";
    return 1;
  }
  std::string value;
  // An adapter that stands alone counts as primary: only a standby answers "N". The sibling of a
  // lone adapter is left out even when the model holds one.
  if (query == "is_primary")
    value = yes_no(ad->role != net_role::standby);
  else if (query == "sibling_interface")
    value = ad->role == net_role::alone ? "" : ad->sibling;
  else if (query == "using_backup")
    value = yes_no(ad->using_backup);
  else if (query == "associated_driver")
    value = ad->driver;
  else {
    *a.err += "nd: unknown query: " + query + "\n";
    return 1;
  }
  // An empty answer leaves the line without its third word.
  *a.out += ad->name + " " + query + (value.empty() ? "" : " " + value) + "\n";
  return 0;
}

// Statistics: every line but the octet lines stays clear of the words "In" and "Out".
int ndstat(const args_t& args, const net_adapters& adapters, answer a) {
  // The option decides how many arguments are expected, so "-l" without a device is a usage error.
  // The device path is the last argument in both forms.
  bool link = !args.empty() && args[0] == "-l";
  if (args.size() != (link ? 2u : 1u)) {
    *a.err += "usage: ndstat [-l] /dev/NAME\n";
    return 2;
  }
  const net_adapter* ad = device_adapter("ndstat", args.back(), adapters, a);
  if (ad == nullptr) return 1;
  std::string head = "/dev/" + ad->name + (ad->driver.empty() ? "" : " (" + ad->driver + ")");
  // The link form returns before the statistics. A speed of 0 is printed as "unknown", and any
  // condition other than NET_LINK_UP as "down".
  if (link) {
    const char* duplex = ad->duplex == NET_DUPLEX_FULL   ? "full"
                         : ad->duplex == NET_DUPLEX_HALF ? "half"
                                                         : "unknown";
    *a.out += head + ":\n";
    *a.out += std::string("  link = ") + (ad->condition == NET_LINK_UP ? "up" : "down") + "\n";
    *a.out += "  speed = " + (ad->speed != 0 ? std::to_string(ad->speed) + " Mbps" : "unknown") + "\n";
    *a.out += std::string("  duplex = ") + duplex + "\n";
    return 0;
  }
  // Split at blanks, both octet lines carry the count as the sixth word: "Total", "Octets", "In",
  // "(rx)", ":" and then the number. The second blank after "In" only aligns the colons, so a
  // reader must split at runs of blanks.
  const auto& c = ad->counters;
  *a.out += head + " statistics:\n";
  *a.out += "  Frames    sent " + std::to_string(c[NET_GOOD_TRANSMITS]) + "  received " +
            std::to_string(c[NET_GOOD_RECEIVES]) + "\n";
  *a.out += "  Errors    sent " + std::to_string(c[NET_BAD_TRANSMITS]) + "  received " +
            std::to_string(c[NET_BAD_RECEIVES]) + "\n";
  *a.out += "  Total Octets Out (tx) : " + std::to_string(ad->out_octets) + "\n";
  *a.out += "  Total Octets In  (rx) : " + std::to_string(ad->in_octets) + "\n";
  return 0;
}

// One line per board of the module, in unit order. Words, counted from 0: 0 key, 1 module,
// 2 unit, 3 IPL, 4 interrupt type, 5 bus type, 6 IRQ, 7 and 8 the I/O range (hex), 9 and 10
// the memory range (hex), 11 DMA channel, 12 bound CPU, 13 board id, 14 bus, 15 device,
// 16 slot, 17 the interface. "-": no value.
int resmgr(const args_t& args, const net_adapters& adapters, answer a) {
  if (args.size() != 2 || args[0] != "-m") {
    *a.err += "usage: resmgr -m MODULE\n";
    return 2;
  }
  // Pointers into the caller's list, which stays unchanged while they are used. Adapters without a
  // module are skipped even when the argument is an empty string.
  std::vector<const net_adapter*> boards;
  for (const auto& ad : adapters)
    if (!ad.module.empty() && ad.module == args[1]) boards.push_back(&ad);
  // Stable, so boards with the same unit keep the order of the adapter list and the output does
  // not vary between runs.
  std::stable_sort(boards.begin(), boards.end(),
                   [](const net_adapter* x, const net_adapter* y) { return x->unit < y->unit; });
  // Counted after the sort and from 1 in each call: a key gives the place in this answer and may
  // differ when boards come or go.
  int key = 0;
  for (const net_adapter* ad : boards) {
    // Each of the 18 words must be filled, or the later ones shift. The ends of both ranges are
    // always dashes: I/O at 49152 with no memory gives "c000 - - -" as words 7 to 10. The DMA
    // channel is printed as a plain number, with no dash form.
    std::string line = std::to_string(++key) + " " + ad->module + " " + std::to_string(ad->unit) +
                       " 5 4 PCI " + dec_or_dash(ad->irq) + " " + hex_or_dash(ad->io) + " - " +
                       hex_or_dash(ad->memory) + " - " + std::to_string(ad->dma) + " - - - - " +
                       dec_or_dash(ad->slot) + " " + ad->name;
    *a.out += line + "\n";
  }
  return 0;
}

// Sets the host bits of the address. OR and NOT act on each byte alone, so both values can stay in
// network byte order: a last byte of 20 under a mask byte of 240 gives 20 | 15 = 31. When either
// text is not an IPv4 address the result is empty, and the caller leaves the broadcast out.
std::string broadcast_of(const std::string& ipv4, const std::string& netmask) {
  in_addr ip{}, mask{};
  if (inet_pton(AF_INET, ipv4.c_str(), &ip) != 1 || inet_pton(AF_INET, netmask.c_str(), &mask) != 1)
    return {};
  in_addr b{};
  b.s_addr = ip.s_addr | ~mask.s_addr;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &b, text, sizeof text);
  return text;
}

void ifconfig_one(const net_adapter& ad, answer a) {
  // The link condition decides only RUNNING, whose bit is the 64 between 4163 and 4099; an adapter
  // with its link down is still shown as UP.
  bool up = ad.condition == NET_LINK_UP;
  *a.out += ad.name + (up ? ": flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1500\n"
                          : ": flags=4099<UP,BROADCAST,MULTICAST>  mtu 1500\n");
  if (!ad.ipv4.empty()) {
    *a.out += "        inet " + ad.ipv4;
    if (!ad.netmask.empty()) {
      *a.out += "  netmask " + ad.netmask;
      std::string b = broadcast_of(ad.ipv4, ad.netmask);
      if (!b.empty()) *a.out += "  broadcast " + b;
    }
    *a.out += "\n";
  }
  *a.out += "        ether " + net_mac_text(ad.mac) + "  txqueuelen 1000  (Ethernet)\n";
  *a.out += "        RX packets " + std::to_string(ad.counters[NET_GOOD_RECEIVES]) + "  bytes " +
            std::to_string(ad.in_octets) + "\n";
  *a.out += "        TX packets " + std::to_string(ad.counters[NET_GOOD_TRANSMITS]) + "  bytes " +
            std::to_string(ad.out_octets) + "\n\n";
}

int ifconfig(const args_t& args, const net_adapters& adapters, answer a) {
  // No argument and "-a" mean the same here; with no adapters the answer is empty and the status
  // still 0.
  if (args.empty() || (args.size() == 1 && args[0] == "-a")) {
    for (const auto& ad : adapters) ifconfig_one(ad, a);
    return 0;
  }
  if (args.size() != 1) {
    *a.err += "usage: ifconfig [-a | NAME]\n";
    return 2;
  }
  // The name is taken bare, without the "/dev/" that ndstat asks for.
  const net_adapter* ad = net_find(adapters, args[0]);
  if (ad == nullptr) {
    *a.err += args[0] + ": error fetching interface information: Device not found\n";
    return 1;
  }
  ifconfig_one(*ad, a);
  return 0;
}

// A command is added by a function of this signature and a row in the table below; net_tool needs
// no change.
struct tool_row {
  std::string_view name;
  int (*run)(const args_t& args, const net_adapters& adapters, answer a);
};

constexpr tool_row tools[] = {
    {.name = "netinfo", .run = netinfo},
    {.name = "nd", .run = nd},
    {.name = "ndstat", .run = ndstat},
    {.name = "resmgr", .run = resmgr},
    {.name = "ifconfig", .run = ifconfig},
};

}  // namespace

// The name must match a row exactly, so the caller strips any directory from it first. The
// commands work on the adapters passed in and read nothing afresh.
int net_tool(const std::string& tool, const std::vector<std::string>& args,
             const net_adapters& adapters, std::string* out, std::string* err) {
  for (const auto& t : tools)
    if (t.name == tool) return t.run(args, adapters, {.out = out, .err = err});
  *err += "tvknet: unknown command " + tool + "\n";
  return 2;
}

}  // namespace tvk
