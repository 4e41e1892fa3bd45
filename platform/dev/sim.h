// What a device simulator sees, and the tables of simulators. Adding a driver is a function
// answering its requests (a unit of its own, e.g. tcsm.cpp) and one row in drivers.cpp
// (docs/devices.md, "Adding a driver").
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

// A device setting of the state: the key's value in the section "[device NAME]" of this
// device (NAME as opened, e.g. "tecc", "hba/hba0"), else in "[device]"; empty when neither
// has it. Keys the seam reads: fail, absent, driver.
std::string_view dev_setting(const dev_state& state, std::string_view device,
                             std::string_view key);

// A simulator's answer: 0 (the ioctl returns call.result) or an errno value; DEV_WAIT for a
// request that blocks until the device has something for it: the seam lets the state go
// (writing what the call changed), pauses briefly and asks again. A signal ends the wait
// with EINTR.
inline constexpr int DEV_WAIT = -1;
using dev_ioctl_fn = int (*)(dev_call& call);
// The simulator that answers a device in this state, or nullptr (ENXIO): for drivers whose
// state file names the simulator (the "hba/" row reads the device setting "driver").
using dev_select_fn = dev_ioctl_fn (*)(const dev_state& state, std::string_view device);

enum class dev_kind : std::uint8_t {
  state,  // text state file, answered by ioctl
  image,  // firmware image, read with pread
};

// Where a device finds its state when its path holds no file of its own. A file at the
// device's own path always comes first.
enum class dev_fallback : std::uint8_t {
  none,      // nowhere: no file, no device (ENOENT)
  shared,    // the state file `shared` names, which several devices share (a driver family
             // answering from one file); no file there either, no device
  defaults,  // an empty state: the device is always there and answers its defaults; what a
             // request changes is not kept
};

struct dev_driver {
  std::string_view name;  // path under /dev without unit digits ("vrom" serves /dev/vrom0);
                          // a name ending in '/' serves the directory ("hba/")
  dev_kind kind;
  bool simulated_only;    // a real device of this name is never opened
  dev_ioctl_fn ioctl;     // nullptr (and no select): no ioctl (ENOTTY)
  dev_select_fn select;   // nullptr: every request goes to ioctl
  dev_fallback fallback;
  std::string_view shared;  // with dev_fallback::shared, the system path of the state file
};

// One simulator of the "hba/" row: the driver name that a host adapter's state file gives
// ("[device]" "driver = qra") and the function answering it.
struct dev_hba_driver {
  std::string_view name;
  dev_ioctl_fn ioctl;
};

// A family of devices that no fixed name lists, such as the network adapters' devices
// ("/dev/net0", "/dev/eth0", "/dev/mdi/e1008gmgmt0"), which take the names the system gave
// its adapters: the row serves a device (the path after "/dev/") when `serves` says so.
// Searched after the rows of fixed names.
using dev_serves_fn = bool (*)(std::string_view device);
struct dev_named_driver {
  dev_serves_fn serves;
  dev_driver driver;
};

// The driver that serves a system path, or nullptr.
const dev_driver* dev_find_driver(std::string_view path);
// The simulator of a host adapter driver, or nullptr.
dev_ioctl_fn dev_find_hba_driver(std::string_view name);

// Adds simulators beside the built-in tables, searched before them: how a test brings a
// small simulator of its own. The rows must live as long as the process uses them; a row
// added twice counts once.
void dev_add_drivers(std::span<const dev_driver> drivers);
void dev_add_hba_drivers(std::span<const dev_hba_driver> drivers);

// The simulators (one unit each).
int vrom_ioctl(dev_call& call);
int vrid_ioctl(dev_call& call);
int xram_ioctl(dev_call& call);
dev_ioctl_fn hba_select(const dev_state& state, std::string_view device);
int sdi_ioctl(dev_call& call);
int scsi_hba_ioctl(dev_call& call);
int vled_ioctl(dev_call& call);
int vmca_ioctl(dev_call& call);
// The PCI BIOS behind the BIOS32 call thunk (bios32.h).
int pcibios_ioctl(dev_call& call);
// The fibre-channel host adapter drivers of the "hba/" row.
int vasa_ioctl(dev_call& call);
int vxis_ioctl(dev_call& call);
// The drive-array host adapter drivers of the "hba/" row (qra, qnsas).
int qra_ioctl(dev_call& call);
// The network adapters' management and own devices (platform/net's adapters), and "/dev/ip".
bool mdi_serves(std::string_view device);
int mdi_ioctl(dev_call& call);
int ip_ioctl(dev_call& call);
// The system-management family: tcsm's own file, which the others share.
int tcsm_ioctl(dev_call& call);
int tasr_ioctl(dev_call& call);
int tecc_ioctl(dev_call& call);
int tevt_ioctl(dev_call& call);
int vdt_ioctl(dev_call& call);   // mp.cpp
int vmqn_ioctl(dev_call& call);  // mp.cpp

// One array command as it reached a drive-array controller's driver: the controller's driver
// index, the command block's fields, and the data it reads into or sends (drive: the SAS
// drive number, -1 for the other forms).
struct dev_array_command {
  std::uint32_t index = 0;
  std::uint8_t code = 0;
  std::uint32_t unit = 0;
  std::uint32_t parameter = 0;
  bool sends = false;
  long drive = -1;
  std::span<std::uint8_t> data;
};
// The answer of the array controllers' simulator (qra.cpp) from the state's "[command
// I:0xCC]" sections; the VXIS host controllers' simulator hands it the array commands it
// carries. 0 or an errno value.
int qra_array_command(dev_call& call, const dev_array_command& command);

// A SCSI target's reply to the CDB from the keys of the state's section (scsi_target.cpp):
// 0, EIO for a command it has no key for, ENXIO without the section.
int scsi_target_reply(const dev_state& state, int section, std::span<const std::uint8_t> cdb,
                      std::span<std::uint8_t> data);
// The section "[scsi I:B:T]" of a target on the buses of the controller at driver index I,
// from the 8-byte LUN address of the pass-through (byte 6 the bus, byte 7 target + 1 in 6
// bits); -1 when none.
int scsi_address_section(const dev_state& state, std::uint32_t index,
                         std::span<const std::uint8_t> address);
// The tape nodes "/dev/rmt/cCbBtTl0" (rmt.cpp).
int rmt_ioctl(dev_call& call);

// One sysi86 request: the command and its argument, a number or an address.
struct si86_call {
  int command;
  long value;      // the argument as a number (0 when it is an address)
  void* address;   // the argument as an address (nullptr when it is a number)
  int result = 0;  // what sysi86 returns on success
};

// An SI86 request's handler: 0 (sysi86 returns call.result) or an errno value.
using si86_fn = int (*)(si86_call& call);

struct si86_request {
  int command;
  si86_fn handler;
};

// The handlers (sysi86.cpp holds their table).
int si86_iopl(si86_call& call);    // port.cpp
int si86_sdidev(si86_call& call);  // sdi.cpp

}  // namespace tvk
