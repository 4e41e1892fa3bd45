// The table of device simulators, by device name.
#include <array>

#include "platform/dev/sim.h"

namespace tvk {

namespace {

constexpr std::array dev_drivers{
    dev_driver{.name = "vrom", .kind = dev_kind::state, .simulated_only = false,
               .ioctl = vrom_ioctl},
    dev_driver{.name = "vrid", .kind = dev_kind::state, .simulated_only = false,
               .ioctl = vrid_ioctl},
    dev_driver{.name = "xram", .kind = dev_kind::state, .simulated_only = false,
               .ioctl = xram_ioctl},
    dev_driver{.name = "mem", .kind = dev_kind::image, .simulated_only = true,
               .ioctl = nullptr},
    // Ports are reached through port_inb/port_outb; the row keeps the real one closed.
    dev_driver{.name = "port", .kind = dev_kind::state, .simulated_only = true,
               .ioctl = nullptr},
};

constexpr std::string_view dev_prefix = "/dev/";

}  // namespace

const dev_driver* dev_find_driver(std::string_view path) {
  if (!path.starts_with(dev_prefix)) return nullptr;
  std::string_view name = path.substr(dev_prefix.size());
  std::string_view unit = name;
  while (!unit.empty() && unit.back() >= '0' && unit.back() <= '9') unit.remove_suffix(1);
  for (const auto& d : dev_drivers) {
    bool directory = d.name.ends_with('/');
    if (directory ? name.starts_with(d.name) && name.size() > d.name.size() : unit == d.name)
      return &d;
  }
  return nullptr;
}

}  // namespace tvk
