// What a device simulator sees, and the table of simulators. Adding a driver is a function
// answering its requests (a unit of its own, e.g. tcsm.cpp) and one row in drivers.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/dev/dev.h"
#include "platform/dev/state.h"

namespace tvk {

// One ioctl on a simulated device. The state was read from the device's state file for
// this call alone; the seam writes it back when the simulator changed it.
struct dev_call {
  std::string_view device;  // name under /dev as opened, e.g. "vrom0", "hba/hba1"
  unsigned long request;
  std::span<std::uint8_t> block;
  std::span<const dev_buffer> buffers;
  dev_state& state;
  int result = 0;  // what the ioctl returns on success
};

// The caller buffer of the slot, cut to want bytes; empty when the slot has none or the
// buffer is shorter than want.
std::span<std::uint8_t> dev_mapped(const dev_call& call, std::uint32_t slot, std::size_t want);

// A simulator's answer: 0 (the ioctl returns call.result) or an errno value.
using dev_ioctl_fn = int (*)(dev_call& call);

enum class dev_kind : std::uint8_t {
  state,  // text state file, answered by ioctl
  image,  // firmware image, read with pread
};

struct dev_driver {
  std::string_view name;  // path under /dev without unit digits ("vrom" serves /dev/vrom0);
                          // a name ending in '/' serves the directory ("hba/")
  dev_kind kind;
  bool simulated_only;    // a real device of this name is never opened
  dev_ioctl_fn ioctl;     // nullptr: no ioctl (ENOTTY)
};

// The driver that serves a system path, or nullptr.
const dev_driver* dev_find_driver(std::string_view path);

// The simulators (one unit each).
int vrom_ioctl(dev_call& call);
int vrid_ioctl(dev_call& call);
int xram_ioctl(dev_call& call);

}  // namespace tvk
