// The network adapters the platform's network tools, files and management drivers describe:
// this machine's own interfaces with a device behind them, and the simulated adapters of the
// state file "/dev/nic", whose sections also override the values of a real interface of the
// same name. Every tool and driver of platform/net and the "mdi" simulator read this one
// model, so they always agree.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tvk {

// A failover team member's role; a stand-alone adapter is its own primary.
enum class net_role : std::uint8_t { alone, primary, standby };

// Statistics counters in the order of the management record (32 bits, wrapping).
enum net_counter : int {
  NET_GOOD_TRANSMITS,
  NET_GOOD_RECEIVES,
  NET_BAD_TRANSMITS,
  NET_BAD_RECEIVES,
  NET_ALIGNMENT_ERRORS,
  NET_FCS_ERRORS,
  NET_SINGLE_COLLISIONS,
  NET_MULTIPLE_COLLISIONS,
  NET_DEFERRED_TRANSMISSIONS,
  NET_LATE_COLLISIONS,
  NET_EXCESSIVE_COLLISIONS,
  NET_MAC_TRANSMIT_ERRORS,
  NET_CARRIER_SENSE_ERRORS,
  NET_FRAME_TOO_LONGS,
  NET_MAC_RECEIVE_ERRORS,
  NET_COUNTERS
};

// Management drivers' requests that can be made to fail on demand ("errno-706" ...).
enum net_request : int { NET_REQ_706, NET_REQ_634, NET_REQ_60, NET_REQ_QUERY, NET_REQUESTS };

// Duplex states as the management record codes them.
inline constexpr std::int32_t NET_DUPLEX_UNKNOWN = 1;
inline constexpr std::int32_t NET_DUPLEX_HALF = 2;
inline constexpr std::int32_t NET_DUPLEX_FULL = 3;

// Connectivity as the management record codes it: 2 link, 4 lost.
inline constexpr std::int32_t NET_LINK_UP = 2;
inline constexpr std::int32_t NET_LINK_LOST = 4;

// A resource value nothing gives.
inline constexpr std::int64_t NET_NONE = -1;

struct net_adapter {
  std::string name;          // interface name: "net0", "eth0"
  int ifindex = -1;          // MIB-II interface number; -1 none
  std::string driver;        // driver with its unit: "e1008g0"
  std::string module;        // the resource manager's module: the driver without its unit
  int unit = 0;              // the driver's board number
  net_role role = net_role::alone;
  std::string sibling;       // the team partner's name
  bool using_backup = false; // a primary that runs on its standby
  std::int64_t slot = NET_NONE;
  std::int32_t port = 1;     // port on a multi-port board, from 1
  std::int64_t io = NET_NONE;      // first I/O range
  std::int64_t memory = NET_NONE;  // first memory range
  std::int64_t irq = NET_NONE;
  std::int32_t dma = 0;
  std::array<std::uint8_t, 6> mac{};
  std::string ipv4;          // "A.B.C.D", empty without an IPv4 address
  std::string netmask;
  std::int32_t condition = NET_LINK_UP;
  std::int32_t status = 0;   // the driver's status; 0: the condition's value
  std::int32_t duplex = NET_DUPLEX_UNKNOWN;
  std::uint32_t speed = 0;   // Mb/s, 0 unknown
  std::array<std::uint32_t, NET_COUNTERS> counters{};
  bool counters_known = false;
  std::uint32_t in_octets = 0;
  std::uint32_t out_octets = 0;
  std::string board;         // board name ("Quenro NC7170 ...")
  std::string description;   // one line describing the board
  std::string part;          // spare part number the driver reports
  std::string location;      // hardware location text
  std::array<int, NET_REQUESTS> request_errno{};  // 0: the request works
  bool device_absent = false;  // its devices cannot be opened
  bool simulated = false;      // from "/dev/nic" only (no interface of this machine)
};

using net_adapters = std::vector<net_adapter>;

// Where this machine's interfaces are read: the directory standing for "/" (its sys/ and
// proc/ trees), and whether the kernel is asked too (ethtool, interface addresses). Unset
// TVK_NET_MACHINE (a test setting naming a fixture tree) gives "/" with the kernel.
struct net_machine {
  std::string top = "/";
  bool live = true;
};
net_machine net_machine_default();

// The adapters: this machine's, then the simulated ones, merged by name and ordered by
// interface number (then name). A "/dev/nic" that cannot be read or does not parse leaves
// only this machine's adapters, unchanged, and its reason in *damage ("" when sound).
net_adapters net_load(std::string* damage);
net_adapters net_load(const net_machine& machine, std::string* damage);

// The adapter of that name, or of that driver, or of that management device name
// ("e1008gmgmt0"); nullptr when none.
const net_adapter* net_find(const net_adapters& adapters, const std::string& name);
const net_adapter* net_find_driver(const net_adapters& adapters, const std::string& driver);
const net_adapter* net_find_mdi(const net_adapters& adapters, const std::string& mdi_name);

// The management device name of a driver: its last character moved behind "mgmt"
// ("e1008g0" -> "e1008gmgmt0"); "" for an empty driver.
std::string net_mdi_name(const std::string& driver);

// The status the driver reports: status when set, else the condition.
std::int32_t net_status(const net_adapter& adapter);

// "00:50:8b:a0:00:10".
std::string net_mac_text(const std::array<std::uint8_t, 6>& mac);

}  // namespace tvk
