// Simulator of the IP device "/dev/ip", which has no state file: its interface configuration
// request is answered from this machine's IPv4 interfaces (SIOCGIFCONF on an AF_INET socket)
// and the simulated adapters' addresses.
#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dev/le.h"
#include "platform/dev/mdi.h"
#include "platform/dev/sim.h"
#include "platform/net/adapter.h"

namespace tvk {

namespace {

struct interface_address {
  std::string name;
  in_addr address;
};

// This machine's IPv4 interfaces as the kernel lists them.
std::vector<interface_address> kernel_interfaces() {
  std::vector<interface_address> out;
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return out;
  std::vector<struct ifreq> requests(8);
  for (;;) {
    struct ifconf conf{};
    conf.ifc_len = static_cast<int>(requests.size() * sizeof(struct ifreq));
    conf.ifc_req = requests.data();
    if (ioctl(sock, SIOCGIFCONF, &conf) != 0) break;
    if (static_cast<std::size_t>(conf.ifc_len) < requests.size() * sizeof(struct ifreq)) {
      std::size_t n = static_cast<std::size_t>(conf.ifc_len) / sizeof(struct ifreq);
      for (std::size_t i = 0; i < n; ++i) {
        interface_address a;
        a.name.assign(requests[i].ifr_name, strnlen(requests[i].ifr_name, IFNAMSIZ));
        a.address = reinterpret_cast<const sockaddr_in*>(&requests[i].ifr_addr)->sin_addr;
        out.push_back(a);
      }
      break;
    }
    requests.resize(requests.size() * 2);  // the reply filled the buffer: it may be cut
  }
  close(sock);
  return out;
}

}  // namespace

int ip_ioctl(dev_call& call) {
  if (call.request != I_STR) return ENOTTY;
  if (call.block.size() != STRIOCTL_SIZE) return EINVAL;
  if (le_get32(call.block.data() + STRIOCTL_CMD) != IP_GET_IFCONF) return EINVAL;
  std::uint32_t length = le_get32(call.block.data() + STRIOCTL_LENGTH);
  auto buffer = dev_mapped(call, STRIOCTL_DATA, length);
  if (length != 0 && buffer.empty()) return EFAULT;

  std::vector<interface_address> interfaces;
  if (net_machine_default().live) interfaces = kernel_interfaces();
  std::string damage;
  for (const auto& a : net_load(&damage)) {
    in_addr address{};
    if (!a.simulated || inet_pton(AF_INET, a.ipv4.c_str(), &address) != 1) continue;
    interfaces.push_back({.name = a.name, .address = address});
  }
  std::size_t fits = length / MDI_IFREQ_SIZE;
  std::size_t n = std::min(fits, interfaces.size());
  if (!buffer.empty()) std::memset(buffer.data(), 0, buffer.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* r = buffer.data() + i * MDI_IFREQ_SIZE;
    std::memcpy(r, interfaces[i].name.data(), std::min<std::size_t>(interfaces[i].name.size(), 15));
    le_put16(r + 16, AF_INET);
    std::memcpy(r + 20, &interfaces[i].address, 4);
  }
  // A reply that does not fit fills the whole buffer, telling the caller to ask again.
  std::uint32_t used = interfaces.size() > fits ? length : static_cast<std::uint32_t>(n * MDI_IFREQ_SIZE);
  le_put32(call.block.data() + STRIOCTL_LENGTH, used);
  return 0;
}

}  // namespace tvk
