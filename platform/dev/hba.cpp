// Host adapter nodes under "/dev/hba/": SCSI adapters, fibre-channel hosts and drive-array
// controllers share the directory, as on the platform, and each node's state file names
// the driver behind it ("[device]" "driver = qra"), which picks the simulator.
#include "platform/dev/sim.h"

namespace tvk {

dev_ioctl_fn hba_select(const dev_state& state, std::string_view device) {
  return dev_find_hba_driver(dev_setting(state, device, "driver"));
}

}  // namespace tvk
