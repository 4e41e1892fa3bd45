// The tables of device simulators: by device name, and the host adapter drivers that the
// "hba/" row chooses among by the driver its state file names.
#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "platform/dev/sim.h"

namespace tvk {

namespace {

constexpr std::array dev_drivers{
    dev_driver{.name = "vrom", .kind = dev_kind::state, .simulated_only = false,
               .ioctl = vrom_ioctl, .select = nullptr, .fallback = dev_fallback::none,
               .shared = {}},
    dev_driver{.name = "vrid", .kind = dev_kind::state, .simulated_only = false,
               .ioctl = vrid_ioctl, .select = nullptr, .fallback = dev_fallback::none,
               .shared = {}},
    // The SDI driver's equipped-device table.
    dev_driver{.name = "sdi", .kind = dev_kind::state, .simulated_only = false,
               .ioctl = sdi_ioctl, .select = nullptr, .fallback = dev_fallback::none,
               .shared = {}},
    // Storage-box enclosures of the LED driver, one state file each.
    dev_driver{.name = "vled/", .kind = dev_kind::state, .simulated_only = false,
               .ioctl = vled_ioctl, .select = nullptr, .fallback = dev_fallback::none,
               .shared = {}},
    // The system-management family: "/dev/tcsm" has the state file, which the others share
    // ("[device NAME]" settings tell them apart).
    dev_driver{.name = "tcsm", .kind = dev_kind::state, .simulated_only = false,
               .ioctl = tcsm_ioctl, .select = nullptr, .fallback = dev_fallback::none,
               .shared = {}},
    // The ECC driver edits the error logs in the ROM's own state file.
    dev_driver{.name = "tecc", .kind = dev_kind::state, .simulated_only = false,
               .ioctl = tecc_ioctl, .select = nullptr, .fallback = dev_fallback::shared,
               .shared = "/dev/tcsm"},
    dev_driver{.name = "tasr", .kind = dev_kind::state, .simulated_only = false,
               .ioctl = tasr_ioctl, .select = nullptr, .fallback = dev_fallback::shared,
               .shared = "/dev/tcsm"},
    dev_driver{.name = "tevt", .kind = dev_kind::state, .simulated_only = false,
               .ioctl = tevt_ioctl, .select = nullptr, .fallback = dev_fallback::shared,
               .shared = "/dev/tcsm"},
    dev_driver{.name = "vdt", .kind = dev_kind::state, .simulated_only = false,
               .ioctl = vdt_ioctl, .select = nullptr, .fallback = dev_fallback::shared,
               .shared = "/dev/tcsm"},
    dev_driver{.name = "vmqn", .kind = dev_kind::state, .simulated_only = false,
               .ioctl = vmqn_ioctl, .select = nullptr, .fallback = dev_fallback::shared,
               .shared = "/dev/tcsm"},
    dev_driver{.name = "xram", .kind = dev_kind::state, .simulated_only = false,
               .ioctl = xram_ioctl, .select = nullptr, .fallback = dev_fallback::none,
               .shared = {}},
    // Machine checks: the processors' corrected-error reporting.
    dev_driver{.name = "vmca", .kind = dev_kind::state, .simulated_only = false,
               .ioctl = vmca_ioctl, .select = nullptr, .fallback = dev_fallback::none,
               .shared = {}},
    // The PCI BIOS: no such driver exists on Linux, so a real node is never opened.
    dev_driver{.name = "pcibios", .kind = dev_kind::state, .simulated_only = true,
               .ioctl = pcibios_ioctl, .select = nullptr, .fallback = dev_fallback::none,
               .shared = {}},
    dev_driver{.name = "mem", .kind = dev_kind::image, .simulated_only = true,
               .ioctl = nullptr, .select = nullptr, .fallback = dev_fallback::none,
               .shared = {}},
    // Ports are reached through port_inb/port_outb; the row keeps the real one closed.
    dev_driver{.name = "port", .kind = dev_kind::state, .simulated_only = true,
               .ioctl = nullptr, .select = nullptr, .fallback = dev_fallback::none,
               .shared = {}},
    // SCSI adapters, fibre-channel hosts and drive-array controllers: one state file per
    // node, whose "driver" setting picks the simulator from hba_drivers.
    dev_driver{.name = "hba/", .kind = dev_kind::state, .simulated_only = false,
               .ioctl = nullptr, .select = hba_select, .fallback = dev_fallback::none,
               .shared = {}},
    // Tape nodes "/dev/rmt/cCbBtTl0": one state file per node.
    dev_driver{.name = "rmt/", .kind = dev_kind::state, .simulated_only = false,
               .ioctl = rmt_ioctl, .select = nullptr, .fallback = dev_fallback::none,
               .shared = {}},
    // The IP device: this machine's interface configuration, with no file of its own.
    dev_driver{.name = "ip", .kind = dev_kind::state, .simulated_only = false,
               .ioctl = ip_ioctl, .select = nullptr, .fallback = dev_fallback::defaults,
               .shared = {}},
};

// Devices named by the system: the network adapters' devices, answered from the adapters
// that exist at the time of the open (platform/net), with no file of their own.
constexpr std::array dev_named_drivers{
    dev_named_driver{.serves = mdi_serves,
                     .driver = {.name = "mdi", .kind = dev_kind::state, .simulated_only = false,
                                .ioctl = mdi_ioctl, .select = nullptr,
                                .fallback = dev_fallback::defaults, .shared = {}}},
};

// One row per host adapter driver.
constexpr std::array hba_drivers{
    // The SCSI adapters' two drivers answer alike.
    dev_hba_driver{.name = "tvksc", .ioctl = scsi_hba_ioctl},
    dev_hba_driver{.name = "adst70", .ioctl = scsi_hba_ioctl},
    dev_hba_driver{.name = "vasa", .ioctl = vasa_ioctl},
    dev_hba_driver{.name = "vxis", .ioctl = vxis_ioctl},
    // Drive-array controllers of the QRA and SAS families: one simulator for both.
    dev_hba_driver{.name = "qra", .ioctl = qra_ioctl},
    dev_hba_driver{.name = "qnsas", .ioctl = qra_ioctl},
};

constexpr std::string_view dev_prefix = "/dev/";

// Rows added at run time (dev_add_drivers), searched first.
std::mutex added_lock;
std::vector<const dev_driver*> added_drivers;
std::vector<const dev_hba_driver*> added_hba_drivers;

bool serves(const dev_driver& d, std::string_view name, std::string_view unit) {
  if (d.name.ends_with('/')) return name.starts_with(d.name) && name.size() > d.name.size();
  return unit == d.name;
}

template <typename Row>
void add_rows(std::vector<const Row*>& to, std::span<const Row> rows) {
  std::lock_guard lock(added_lock);
  for (const Row& row : rows)
    if (std::find(to.begin(), to.end(), &row) == to.end()) to.push_back(&row);
}

}  // namespace

const dev_driver* dev_find_driver(std::string_view path) {
  if (!path.starts_with(dev_prefix)) return nullptr;
  std::string_view name = path.substr(dev_prefix.size());
  std::string_view unit = name;
  while (!unit.empty() && unit.back() >= '0' && unit.back() <= '9') unit.remove_suffix(1);
  {
    std::lock_guard lock(added_lock);
    for (const dev_driver* d : added_drivers)
      if (serves(*d, name, unit)) return d;
  }
  for (const auto& d : dev_drivers)
    if (serves(d, name, unit)) return &d;
  for (const auto& d : dev_named_drivers)
    if (d.serves(name)) return &d.driver;
  return nullptr;
}

dev_ioctl_fn dev_find_hba_driver(std::string_view name) {
  if (name.empty()) return nullptr;
  {
    std::lock_guard lock(added_lock);
    for (const dev_hba_driver* d : added_hba_drivers)
      if (d->name == name) return d->ioctl;
  }
  for (const auto& d : hba_drivers)
    if (d.name == name) return d.ioctl;
  return nullptr;
}

void dev_add_drivers(std::span<const dev_driver> drivers) { add_rows(added_drivers, drivers); }

void dev_add_hba_drivers(std::span<const dev_hba_driver> drivers) {
  add_rows(added_hba_drivers, drivers);
}

}  // namespace tvk
